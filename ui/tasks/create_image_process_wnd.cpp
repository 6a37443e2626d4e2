/*
 * Copies one medium to an image file behind a task window. Begin sets the opening texts; Work
 * opens the source, copies it while reporting progress, and turns the result code into the task
 * code that RunCreateImage tests.
 */
#include "ui/tasks/create_image_process_wnd.h"

#include <QLabel>
#include <QProgressBar>

#include "storage/error_codes.h"
#include "storage/medium.h"
#include "ui/tasks/task_texts.h"

namespace zelvo::ui {

CCreateImageProcessWnd::CCreateImageProcessWnd(ImageSource source, std::filesystem::path destination)
    : CTaskWnd(QStringLiteral("CreateImageProcessWnd.xml"), QStringLiteral("UIScanProcessWnd"), "CreateImageWnd",
               "MSG0306"),
      source_(std::move(source)),
      destination_(std::move(destination)) {}

void CCreateImageProcessWnd::Begin() {
  if (auto* label = FindControl<QLabel>(QStringLiteral("stage")))
    label->setText(PrefixText(Msg("MSG0302"), QString::fromStdString(destination_.string())));
  if (auto* label = FindControl<QLabel>(QStringLiteral("time"))) label->setText(Msg("MSG0304"));
}

void CCreateImageProcessWnd::Work() {
  const ImageProgressCallback progress = [this](int32_t percent, uint64_t done, uint64_t total, int32_t seconds) {
    // Report's return value goes back to the copy as the callback's answer. The numbers are
    // captured by value, so the update does not depend on this call's arguments still existing.
    return Report([this, percent, done, total, seconds] {
      if (auto* bar = FindControl<QProgressBar>(QStringLiteral("progress"))) bar->setValue(percent);
      if (auto* label = FindControl<QLabel>(QStringLiteral("percent")))
        label->setText(PrefixPercent(Msg("MSG0301"), percent));
      // With -1 for the seconds the label shows the same text as Begin set, in place of a
      // duration.
      if (auto* label = FindControl<QLabel>(QStringLiteral("time")))
        label->setText(seconds == -1 ? Msg("MSG0304")
                                     : PrefixText(Msg("MSG0305"), Duration(seconds)));
      if (auto* label = FindControl<QLabel>(QStringLiteral("sectors")))
        label->setText(PrefixCountOfTotal(Msg("MSG0303"), done, total));
    });
  };
  MediumPtr medium;
  result_ = OpenMediumReadOnly(source_.path, medium);
  // The medium is used only after a successful open; a failed open keeps its code for the mapping
  // below.
  if (result_ == 0) result_ = CopyMediumToImage(*medium, source_, destination_, progress);
  // Cancelling is tested first so that it does not count as a failure. Other codes but 0 become
  // kTaskNoEngine, for which RunCreateImage shows MSG0217.
  FinishWith(result_ == kScanCancelled ? kTaskCancelled : result_ != 0 ? kTaskNoEngine : kTaskFinished);
}

}  // namespace zelvo::ui
