// Base of the modal windows that run one long task on a worker thread:
// texts from a language section, the task protocol (progress shown on the
// user-interface thread, the stop question holding the task lock) and the
// close code the main window reads.
#pragma once

#include <QEvent>
#include <functional>
#include <string>

#include "ui/tasks/protocol/task_protocol.h"
#include "ui/tasks/task_texts.h"
#include "ui/toolkit/popup/popup_wnd.h"

namespace zelvo::ui {

// Close codes of task windows.
inline constexpr int kTaskFinished = 1;
inline constexpr int kTaskCancelled = 2;
inline constexpr int kTaskNoEngine = 3;  // scan: no engine for the medium; image: the copy failed
inline constexpr int kTaskScanFailed = 4;  // scan: the medium failed part way; what was found is listed

// Posted to the owner (the main window) when a scan or a search has ended.
inline constexpr QEvent::Type kMsgScanFinished = QEvent::Type(QEvent::User + 1);
inline constexpr QEvent::Type kMsgSearchFinished = QEvent::Type(QEvent::User + 2);

class CTaskWnd : public CPopUpWnd {
  Q_OBJECT

 public:
  // `className` names the window (its object name), `section` the language
  // section of its controls (with "askStop" and "askContinue", the captions
  // of its stop question's buttons), `stopKey` the stop question in "Messages".
  CTaskWnd(const QString& skinFile, const QString& className, std::string section, const char* stopKey);
  ~CTaskWnd() override;

  CTaskProtocol& Task() { return task_; }
  // The user said yes to the stop question; the window closes once the task has ended.
  bool StopWasConfirmed() const { return stopConfirmed_; }

 protected:
  void InitWindow() override;
  void Notify(const TNotifyUI& message) override;

  // On the user-interface thread, after the texts and before the worker.
  virtual void Begin() {}
  // The task itself, on the worker thread.
  virtual void Work() = 0;
  // Buttons that ask to stop.
  virtual bool IsStopButton(const QString& name) const;
  // Whether a stop button asks first (false: it closes with kTaskFinished).
  virtual bool StopAsks() const { return !task_.Done(); }
  // After a confirmed stop, once the done flag is up.
  virtual void StopConfirmed() {}

  // A progress report from the worker: kScanCancelled once the user stopped,
  // else `show` runs on the user-interface thread and 0 is returned.
  int32_t Report(std::function<void()> show) { return task_.Report(std::move(show)); }
  // From the worker: the done flag, then the window closes with `code`.
  void FinishWith(int code);
  // From the worker: only the done flag (a confirmed stop closes the window).
  void FinishQuietly() { task_.Finish({}); }
  // Posts a message to the owner window.
  void PostToOwner(QEvent::Type type);

  // A text of "Messages"; safe on the worker once the window started.
  QString Msg(const char* key) const;
  // A time left in the window's language; as safe on the worker as Msg.
  QString Duration(int64_t seconds) const { return DurationText(messages_, seconds); }
  // The question box (yes = 1) over this window, on the user-interface thread.
  int AskQuestion(const QString& text);

 private:
  void AskToStop();

  std::string section_;
  const char* stopKey_;
  bool stopConfirmed_ = false;
  SectionTexts own_;  // the window's section: its controls and its stop question's buttons
  SectionTexts messages_;
  CTaskProtocol task_;
};

}  // namespace zelvo::ui
