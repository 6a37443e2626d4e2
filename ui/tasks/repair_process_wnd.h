// The repair window: rebuilds the lost index of one recovered video from a
// reference clip on a worker (engines/repair), with the bar, Stop, and at
// the end the outcome in the words of `zelvo repair`.
#pragma once

#include <QString>

#include "app/clip_repair.h"
#include "ui/tasks/task_wnd.h"

namespace zelvo::ui {

inline constexpr int kRepairWndWidth = 500;
inline constexpr int kRepairWndHeight = 290;

class CRepairProcessWnd : public CTaskWnd {
  Q_OBJECT

 public:
  // `request` names the broken copy, the reference clip and the new file;
  // the window supplies its progress and cancel.
  explicit CRepairProcessWnd(RepairRequest request);
  // The worker runs this class's Work: it must end before the class goes.
  ~CRepairProcessWnd() override { Task().Join(); }

  // Once the repair has ended (on the user-interface thread).
  const app::RepairSummary& Summary() const { return summary_; }
  const RepairRequest& Request() const { return request_; }
  // The outcome as the window says it: the `zelvo repair` line in the
  // current language (the repaired file by its name: Open Folder shows where
  // it is), or why nothing was repaired and what to do.
  QString OutcomeText(const app::RepairSummary& summary) const;

 protected:
  void Begin() override;
  void Work() override;
  void Notify(const TNotifyUI& message) override;
  bool IsStopButton(const QString& name) const override;
  bool StopAsks() const override;
  void StopConfirmed() override { Close(kTaskCancelled); }

 private:
  void ShowOutcome(const app::RepairSummary& summary);

  RepairRequest request_;
  app::RepairSummary summary_;  // user-interface thread
};

}  // namespace zelvo::ui
