#include "ui/tasks/task_wnd.h"

#include <QCoreApplication>
#include <QPointer>

#include "ui/tasks/task_texts.h"
#include "ui/toolkit/popup/message_box.h"

namespace zelvo::ui {

CTaskWnd::CTaskWnd(const QString& skinFile, const QString& className, std::string section, const char* stopKey)
    : CPopUpWnd(skinFile),
      section_(std::move(section)),
      stopKey_(stopKey),
      task_([this](std::function<void()> action) {
        // Dropped with the window if it is gone before the event loop runs it.
        QMetaObject::invokeMethod(this, std::move(action), Qt::QueuedConnection);
      }) {
  setObjectName(className);
}

// By now the subclass part is already destroyed, so a subclass whose Work may still run has to
// join in its own destructor first.
CTaskWnd::~CTaskWnd() { task_.Join(); }

void CTaskWnd::InitWindow() {
  const TextSource texts = LanguageTexts();
  messages_ = texts("Messages");
  own_ = texts(section_);
  ApplySectionTexts(own_);
  if (auto* title = FindControl(QStringLiteral("title"))) setAccessibleName(title->property("text").toString());
  Begin();
  task_.Start([this] { Work(); });
}

QString CTaskWnd::Msg(const char* key) const { return SectionText(messages_, key); }

int CTaskWnd::AskQuestion(const QString& text) { return ShowMessageBox(kMessageQuestion, this, text, LanguageTexts()); }

void CTaskWnd::FinishWith(int code) {
  task_.Finish([this, code] { Close(code); });
}

void CTaskWnd::PostToOwner(QEvent::Type type) {
  QPointer<QWidget> owner = Owner();
  // postEvent may be called from the worker thread, and Qt deletes the event after delivery.
  if (owner) QCoreApplication::postEvent(owner, new QEvent(type));
}

bool CTaskWnd::IsStopButton(const QString& name) const {
  return name == QLatin1String("closebtn") || name == QLatin1String("cancelbtn");
}

void CTaskWnd::Notify(const TNotifyUI& message) {
  if (message.type == QLatin1String("click") && IsStopButton(message.sender)) {
    if (!StopAsks()) Close(kTaskFinished);
    else AskToStop();
    return;
  }
  CPopUpWnd::Notify(message);
}

// The buttons say what they do ("Stop", "Continue scanning"); Enter keeps the task going.
void CTaskWnd::AskToStop() {
  const QString question = Msg(stopKey_);
  MessageBoxButtons buttons;
  buttons.ok = SectionText(own_, "askStop");
  buttons.cancel = SectionText(own_, "askContinue");
  buttons.cancelIsDefault = true;
  const auto ask = [&] { return ShowMessageBox(kMessageQuestion, this, question, LanguageTexts(), buttons) == kCloseOk; };
  const bool stopped = task_.AskToStop(ask,
                                       [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 20); });
  if (!stopped) return;
  stopConfirmed_ = true;
  StopConfirmed();
}

}  // namespace zelvo::ui
