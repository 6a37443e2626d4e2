// The search window: gathers the found files whose extensions the search
// text names from the engines of the scanned media.
#pragma once

#include <string>
#include <vector>

#include "ui/tasks/scan_media_item.h"
#include "ui/tasks/task_wnd.h"

namespace zelvo::ui {

// A found file with the medium (index into the media list) whose engine owns it.
struct FoundRow {
  FoundFileRecord record;
  uint32_t media = 0;
};

class CSearchProcessWnd : public CTaskWnd {
  Q_OBJECT

 public:
  // `media` and `results` must outlive the window; `results` is emptied first.
  CSearchProcessWnd(std::vector<ScanMediaItem>* media, const std::string& searchText, std::vector<FoundRow>* results);
  // The worker runs this class's Work: it must end before the class goes.
  ~CSearchProcessWnd() override { Task().Join(); }

 protected:
  void Work() override;
  void StopConfirmed() override { Close(kTaskCancelled); }

 private:
  QString StageText(const ScanMediaItem& item) const;

  std::vector<ScanMediaItem>* media_;
  std::string pattern_;
  std::vector<FoundRow>* results_;
};

}  // namespace zelvo::ui
