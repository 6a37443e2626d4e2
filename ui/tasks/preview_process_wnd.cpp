#include "ui/tasks/preview_process_wnd.h"

#include <QLabel>
#include <QProgressBar>

#include <chrono>
#include <thread>

#include "engines/recovery/file_categories.h"
#include "shell/player_processes.h"
#include "storage/error_codes.h"
#include "ui/tasks/task_texts.h"
#include "ui/toolkit/markup/markup_text.h"

namespace zelvo::ui {

// The closing bar makes the match exact: mp3 is found in "*.mp3|*.wav|" but mp is not, since
// "*.mp|" does not occur. An entry without a bar after it is not found.
bool ExtensionInFilter(std::string_view filter, const std::string& extension) {
  return !extension.empty() && filter.find("*." + extension + "|") != std::string_view::npos;
}

int RunPreviewWindow(QWidget* owner, IFileRecoveryParse* engine, const FoundFileRecord& record, PreviewOutput* output) {
  CPreviewProcessWnd window(engine, record, output);
  window.Create(owner, kPreviewWndWidth, kPreviewWndHeight);
  return window.ShowModal();
}

CPreviewProcessWnd::CPreviewProcessWnd(IFileRecoveryParse* engine, const FoundFileRecord& record,
                                       PreviewOutput* output)
    : CTaskWnd(QStringLiteral("PreviewProcessWnd.xml"), QStringLiteral("UIPreviewProcessWnd"), "PreviewProcessWnd",
               "MSG0903"),
      engine_(engine),
      record_(record),
      output_(output) {}

bool CPreviewProcessWnd::IsStopButton(const QString& name) const {
  return CTaskWnd::IsStopButton(name) || name == QLatin1String("CancelBtn");
}

void CPreviewProcessWnd::Begin() {
  const QString name = QString::fromUtf8(record_.Name().data(), static_cast<int>(record_.Name().size()));
  if (auto* label = FindControl<QLabel>(QStringLiteral("FileName"))) {
    label->setText(name);
    label->setToolTip(PlainTextToolTip(name));  // a name read from the medium
  }
  if (auto* label = FindControl<QLabel>(QStringLiteral("stage"))) label->setText(PrefixText(Msg("MSG0902"), name));
}

void CPreviewProcessWnd::Work() {
  // With nothing to extract or nowhere to put it, the task still has to finish.
  if (output_ == nullptr || engine_ == nullptr) {
    FinishWith(kTaskFinished);
    return;
  }
  output_->audio = output_->media = false;
  // The buffer's length goes in as the capacity: MakePreviewHandler's 20u << 20 gives 20971520,
  // which fits an int32_t.
  output_->size = static_cast<int32_t>(output_->buffer.size());
  const std::string extension = LowercaseExtension(record_.Name());
  // Audio counts as media too, whereas video sets media alone.
  if (ExtensionInFilter(kAudioExtensions, extension)) output_->audio = output_->media = true;
  if (ExtensionInFilter(kVideoExtensions, extension)) output_->media = true;
  // A player still showing the last preview holds the temporary file: end
  // it and give it a moment to let go.
  if (EndPlayerProcesses() > 0 && output_->media) std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  output_->tempPath.clear();
  output_->result = engine_->ExtractPreview(
      record_, output_->tempPath, output_->buffer.data(), output_->size, [this](int32_t percent, int32_t) {
        return Report([this, percent] {
          if (auto* bar = FindControl<QProgressBar>(QStringLiteral("progress"))) bar->setValue(percent);
          if (auto* label = FindControl<QLabel>(QStringLiteral("percent")))
            label->setText(PrefixPercent(Msg("MSG0901"), percent));
        });
      });
  // Errors other than a cancel also finish as kTaskFinished; the code itself stays in
  // output_->result.
  FinishWith(output_->result == kScanCancelled ? kTaskCancelled : kTaskFinished);
}

}  // namespace zelvo::ui
