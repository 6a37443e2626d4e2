// The scan window: scans each medium in turn, creating its engine, asking
// whether to resume a stopped deep scan, and showing percent, time left,
// sectors and files found.
#pragma once

#include <filesystem>
#include <vector>

#include "engines/api/recovery_engine.h"
#include "ui/tasks/scan_media_item.h"
#include "ui/tasks/task_wnd.h"

namespace zelvo::ui {

inline constexpr int kScanWndWidth = 450;
inline constexpr int kScanWndHeight = 250;

// What the scan window shows for one progress report.
struct ScanProgressTexts {
  int shownPercent = 0;
  QString percent;
  QString time;
  bool counts = false;  // the sectors and files lines show
  QString sectors;
  QString files;
};

class CScanProcessWnd : public CTaskWnd {
  Q_OBJECT

 public:
  // `media` must outlive the window; each item's session stays in it
  // afterwards. Closes with kTaskNoEngine when a medium cannot be opened or
  // has no engine, kTaskScanFailed when a scan failed part way (its session's
  // Problem() says why). `stateFolder` is the user's state-folder setting
  // (empty: the usual folder, or a fallback off the medium).
  CScanProcessWnd(std::vector<ScanMediaItem>* media, ScanKind kind, std::filesystem::path stateFolder = {});
  // The worker runs this class's Work: it must end before the class goes.
  ~CScanProcessWnd() override { Task().Join(); }

  // The texts of a report, with the window's "Messages" texts.
  ScanProgressTexts TextsFor(const ScanProgress& progress) const;

 protected:
  void Work() override;

 private:
  QString StageText(const ScanMediaItem& item) const;
  // Whether to go on with a saved deep scan: an interrupted one resumes, a
  // complete one loads its results.
  QString SavedScanQuestion(const app::SavedScanFacts& facts) const;
  int32_t OnProgress(const ScanProgress& progress);

  std::vector<ScanMediaItem>* media_;
  ScanKind kind_;
  std::filesystem::path stateFolder_;
};

// Makes sure the empty marker file "Used" exists in the application-data folder
// (once a scan has chosen that folder off its medium).
void EnsureUsedMarker();

}  // namespace zelvo::ui
