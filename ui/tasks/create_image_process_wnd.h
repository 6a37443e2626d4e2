// The disk image window: copies a disk, partition, stretch or image file
// sector by sector into an image file, with percent, sectors and time left.
#pragma once

#include <filesystem>

#include "storage/disk_image.h"
#include "ui/tasks/task_wnd.h"

namespace zelvo::ui {

class CCreateImageProcessWnd : public CTaskWnd {
  Q_OBJECT

 public:
  // `source.path` is a device node or a file; its window is copied.
  CCreateImageProcessWnd(ImageSource source, std::filesystem::path destination);
  // The worker runs this class's Work: it must end before the class goes.
  ~CCreateImageProcessWnd() override { Task().Join(); }

  int32_t Result() const { return result_; }

 protected:
  void Begin() override;
  void Work() override;

 private:
  ImageSource source_;
  std::filesystem::path destination_;
  int32_t result_ = 0;
};

}  // namespace zelvo::ui
