// The search window: lists what the scans of the media found, medium by
// medium, through each medium's scan session (numbered, duplicates dropped,
// files on an image's holes damaged), as `zelvo scan` lists them.
#pragma once

#include <vector>

#include "ui/tasks/scan_media_item.h"
#include "ui/tasks/task_wnd.h"

namespace zelvo::ui {

class CSearchProcessWnd : public CTaskWnd {
  Q_OBJECT

 public:
  // `media` must outlive the window; each session keeps its listing.
  explicit CSearchProcessWnd(std::vector<ScanMediaItem>* media);
  // The worker runs this class's Work: it must end before the class goes.
  ~CSearchProcessWnd() override { Task().Join(); }

 protected:
  void Work() override;
  void StopConfirmed() override { Close(kTaskCancelled); }

 private:
  QString StageText(const ScanMediaItem& item) const;

  std::vector<ScanMediaItem>* media_;
};

}  // namespace zelvo::ui
