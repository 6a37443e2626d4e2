// The recover window: copies the chosen found files into category folders
// of the destination through a recovery run of the scan session, with the
// bar, the percent and the time left for the whole recovery in bytes. Its
// detail list shows failures in red at the top, partial copies with their
// byte counts in a warning colour, and the copies done below in the order
// they completed; the summary line counts as `zelvo recover` does, with the
// playable check's verdicts and the damaged videos it offers for repair
// (Repair: the selected one in the detail list, or the first of them).
#pragma once

#include <filesystem>
#include <vector>

#include "app/session.h"
#include "ui/tasks/repair_flow.h"
#include "ui/tasks/task_wnd.h"

namespace zelvo::ui {

// One file to recover and the engine that found it.
struct RecoverJob {
  IFileRecoveryParse* engine = nullptr;
  app::ListedRecord listed;
  // The reads of the medium, when they are guarded: copies go on past
  // unreadable sectors (see app::RecoverRun).
  CGuardedMedium* guard = nullptr;
  // The medium it was found on: no repaired copy goes there.
  const app::OpenedTarget* target = nullptr;
};

// How much the detail list grows the window when it shows.
inline constexpr int kDetailGrowWidth = 150;
inline constexpr int kDetailGrowHeight = 300;

// The colours of the detail list's failed and partial rows.
inline const QColor kFailedRowColour(0xD0, 0x00, 0x00);
inline const QColor kPartialRowColour(0xB3, 0x5C, 0x00);

class CRecoverProcessWnd : public CTaskWnd {
  Q_OBJECT

 public:
  // `jobs` are recovered in order into `destination`.
  CRecoverProcessWnd(std::vector<RecoverJob> jobs, std::filesystem::path destination);
  // The worker runs this class's Work: it must end before the class goes.
  ~CRecoverProcessWnd() override { Task().Join(); }

  int Processed() const { return processed_; }
  int Failed() const { return static_cast<int>(totals_.failed); }
  // The totals once the run has ended (on the user-interface thread).
  const app::RecoverTotals& Totals() const { return totals_; }
  // Each file's outcome by listing id and engine kind, as the results page marks them.
  const std::vector<std::pair<app::ListedRecord, app::RecoverOutcome>>& Outcomes() const { return outcomes_; }

  // The summary line for `totals` of `planned` files.
  QString SummaryText(const app::RecoverTotals& totals, size_t planned) const;
  // The status column of a file's outcome.
  QString StatusText(const app::ListedRecord& listed, const app::RecoverOutcome& outcome) const;
  // The line under the summary: the videos' and audio files' verdicts and
  // the offer to repair the damaged videos ("" before any was checked).
  QString PlayableText(const app::RecoverTotals& totals) const;

  // How a repair asks for its reference clip and folder (tests answer them).
  void SetRepairDialogs(RepairDialogs dialogs) { repairDialogs_ = std::move(dialogs); }
  // The repairs done from this window, in order.
  const std::vector<RepairDone>& Repairs() const { return repairs_; }

 protected:
  void Begin() override;
  void Work() override;
  void Notify(const TNotifyUI& message) override;
  bool IsStopButton(const QString& name) const override;
  bool StopAsks() const override;
  void StopConfirmed() override { Close(kTaskCancelled); }

 private:
  // On the user-interface thread: one finished file in the detail list.
  void AddDetailRow(const app::ListedRecord& listed, const app::RecoverOutcome& outcome);
  void ShowProgress(const app::RecoverProgress& progress, const QString& current);
  void ToggleDetail();
  // Repairs the damaged video selected in the detail list, or the first one.
  void RepairChosen();

  std::vector<RecoverJob> jobs_;
  std::filesystem::path destination_;
  // State of the user-interface thread.
  int processed_ = 0;
  app::RecoverTotals totals_;
  std::vector<std::pair<app::ListedRecord, app::RecoverOutcome>> outcomes_;
  std::vector<RepairDone> repairs_;
  RepairDialogs repairDialogs_;
  bool detailShown_ = false;
  QSize initialSize_;
};

}  // namespace zelvo::ui
