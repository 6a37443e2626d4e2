// The preview window: copies one found file out for the preview pane (a
// picture into memory or a temporary file, audio and video into the
// temporary file the external player opens).
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "engines/api/recovery_engine.h"
#include "ui/tasks/task_wnd.h"

namespace zelvo::ui {

// The preview window's size, owned by the main window.
inline constexpr int kPreviewWndWidth = 450;
inline constexpr int kPreviewWndHeight = 250;

// What the preview pane hands in and gets back.
struct PreviewOutput {
  std::vector<uint8_t> buffer;  // its size on entry is the capacity
  int32_t size = 0;             // bytes put into the buffer (0 when a temporary file was written)
  std::filesystem::path tempPath;
  bool audio = false;
  bool media = false;  // audio or video: the external player shows it
  int32_t result = 0;
};

class CPreviewProcessWnd : public CTaskWnd {
  Q_OBJECT

 public:
  CPreviewProcessWnd(IFileRecoveryParse* engine, const FoundFileRecord& record, PreviewOutput* output);
  // The worker runs this class's Work: it must end before the class goes.
  ~CPreviewProcessWnd() override { Task().Join(); }

 protected:
  void Begin() override;
  void Work() override;
  bool IsStopButton(const QString& name) const override;

 private:
  IFileRecoveryParse* engine_;
  FoundFileRecord record_;
  PreviewOutput* output_;
};

// Copies `record` out in the preview window, shown modally over `owner`;
// returns its close code.
int RunPreviewWindow(QWidget* owner, IFileRecoveryParse* engine, const FoundFileRecord& record, PreviewOutput* output);

// Whether `extension` (lower case, no dot) is one of a category's filter text ("*.mp3|*.wav|...").
bool ExtensionInFilter(std::string_view filter, const std::string& extension);

}  // namespace zelvo::ui
