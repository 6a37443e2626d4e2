/*
 * Has each medium's session build its listing on the worker thread, with one progress step per
 * medium. The listings stay in the sessions, so the window itself hands over nothing but a message
 * to its owner and a close code. A stop takes effect between media, not during a listing.
 */
#include "ui/tasks/search_process_wnd.h"

#include <QLabel>
#include <QProgressBar>

#include "shell/text_format.h"
#include "storage/error_codes.h"
#include "ui/tasks/task_texts.h"

namespace zelvo::ui {

CSearchProcessWnd::CSearchProcessWnd(std::vector<ScanMediaItem>* media)
    : CTaskWnd(QStringLiteral("SearchProcessWnd.xml"), QStringLiteral("UISearchProcessWnd"), "SearchProcessWnd",
               "MSG1205"),
      media_(media) {}

QString CSearchProcessWnd::StageText(const ScanMediaItem& item) const {
  if (item.isImage) return FillPlaceholders(Msg("MSG1203"), {FileNameOfPath(QString::fromStdString(item.target))});
  const bool alphabetic = (item.letter >= 'A' && item.letter <= 'Z') || (item.letter >= 'a' && item.letter <= 'z');
  if (alphabetic) return FillPlaceholders(Msg("MSG1201"), {QString(QChar(item.letter))});
  return FillPlaceholders(Msg("MSG1202"), {QString::number(item.letter)});
}

void CSearchProcessWnd::Work() {
  const size_t count = media_->size();
  for (size_t index = 0; index < count; ++index) {
    ScanMediaItem& item = (*media_)[index];
    // A scan stopped early can leave later media without a session, and Engine() is then null. The
    // listing ends at the first such medium.
    if (item.Engine() == nullptr) {
      FinishWith(kTaskFinished);
      return;
    }
    const QString stage = StageText(item);
    Task().Post([this, stage] {
      if (auto* label = FindControl<QLabel>(QStringLiteral("stage"))) label->setText(stage);
    });
    // This call reports no progress to the window, so the bar stands still until the medium is
    // listed.
    item.session->List();
    // Counts finished media: three of them give 33, 66 and 100.
    const int percent = static_cast<int>((index + 1) * 100 / count);
    const int32_t reported = Report([this, percent] {
      if (auto* bar = FindControl<QProgressBar>(QStringLiteral("progress"))) bar->setValue(percent);
      if (auto* label = FindControl<QLabel>(QStringLiteral("percent")))
        label->setText(PrefixPercent(Msg("MSG1204"), percent));
    });
    if (reported == kScanCancelled || Task().Cancelled()) {
      // The confirmed stop closes the window once the done flag is up.
      FinishQuietly();
      return;
    }
  }
  // Reached only when all media were listed; a stopped search returns earlier without this
  // message.
  PostToOwner(kMsgSearchFinished);
  FinishWith(kTaskFinished);
}

}  // namespace zelvo::ui
