// The recover window: copies the chosen found files into category folders
// of the destination, listing failures in red at the top of its detail
// list and successes below in the order they completed.
#pragma once

#include <filesystem>
#include <vector>

#include "engines/api/recovery_engine.h"
#include "ui/tasks/task_wnd.h"

namespace zelvo::ui {

// One file to recover and the engine that found it.
struct RecoverJob {
  IFileRecoveryParse* engine = nullptr;
  FoundFileRecord record;
};

// How much the detail list grows the window when it shows.
inline constexpr int kDetailGrowWidth = 150;
inline constexpr int kDetailGrowHeight = 300;

class CRecoverProcessWnd : public CTaskWnd {
  Q_OBJECT

 public:
  // `jobs` are recovered in order into `destination`.
  CRecoverProcessWnd(std::vector<RecoverJob> jobs, std::filesystem::path destination);
  // The worker runs this class's Work: it must end before the class goes.
  ~CRecoverProcessWnd() override { Task().Join(); }

  int Processed() const { return processed_; }
  int Failed() const { return failed_; }

 protected:
  void Begin() override;
  void Work() override;
  void Notify(const TNotifyUI& message) override;
  bool IsStopButton(const QString& name) const override;
  bool StopAsks() const override;
  void StopConfirmed() override { Close(kTaskCancelled); }

 private:
  int32_t OnFileProgress(int32_t percent, int32_t weight, int32_t error, const std::filesystem::path& path);
  // On the user-interface thread: one finished file in the detail list.
  void AddDetailRow(const QString& path, int32_t error);
  void ShowCounts();
  void ToggleDetail();

  std::vector<RecoverJob> jobs_;
  std::filesystem::path destination_;
  // Counters of the user-interface thread.
  int processed_ = 0;
  int failed_ = 0;
  int total_ = 0;
  bool detailShown_ = false;
  QSize initialSize_;
  // Worker only: whether the current job reported a finished file.
  bool jobReported_ = false;
};

}  // namespace zelvo::ui
