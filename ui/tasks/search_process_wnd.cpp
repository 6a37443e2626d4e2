#include "ui/tasks/search_process_wnd.h"

#include <QLabel>
#include <QProgressBar>

#include "shell/text_format.h"
#include "storage/error_codes.h"
#include "ui/tasks/task_texts.h"

namespace zelvo::ui {

CSearchProcessWnd::CSearchProcessWnd(std::vector<ScanMediaItem>* media, const std::string& searchText,
                                     std::vector<FoundRow>* results)
    : CTaskWnd(QStringLiteral("SearchProcessWnd.xml"), QStringLiteral("UISearchProcessWnd"), "SearchProcessWnd",
               "MSG1205"),
      media_(media),
      pattern_(searchText.empty() ? std::string() : SearchTextToPattern(searchText)),
      results_(results) {}

QString CSearchProcessWnd::StageText(const ScanMediaItem& item) const {
  if (item.isImage) return FillPlaceholders(Msg("MSG1203"), {FileNameOfPath(QString::fromStdString(item.target))});
  const bool alphabetic = (item.letter >= 'A' && item.letter <= 'Z') || (item.letter >= 'a' && item.letter <= 'z');
  if (alphabetic) return FillPlaceholders(Msg("MSG1201"), {QString(QChar(item.letter))});
  return FillPlaceholders(Msg("MSG1202"), {QString::number(item.letter)});
}

void CSearchProcessWnd::Work() {
  results_->clear();
  std::vector<FoundFileRecord> found;
  for (uint32_t index = 0; index < media_->size(); ++index) {
    ScanMediaItem& item = (*media_)[index];
    if (!item.engine) {
      FinishWith(kTaskFinished);
      return;
    }
    const QString stage = StageText(item);
    Task().Post([this, stage] {
      if (auto* label = FindControl<QLabel>(QStringLiteral("stage"))) label->setText(stage);
    });
    item.engine->SetSearchCallback([this](int32_t percent) {
      return Report([this, percent] {
        if (auto* bar = FindControl<QProgressBar>(QStringLiteral("progress"))) bar->setValue(percent);
        if (auto* label = FindControl<QLabel>(QStringLiteral("percent")))
          label->setText(PrefixPercent(Msg("MSG1204"), percent));
      });
    });
    found.clear();
    item.engine->SearchFiles(pattern_, found);
    item.engine->SetSearchCallback(nullptr);
    if (Task().Cancelled()) {
      // The confirmed stop closes the window once the done flag is up.
      FinishQuietly();
      return;
    }
    for (const FoundFileRecord& record : found) results_->push_back({record, index});
  }
  PostToOwner(kMsgSearchFinished);
  FinishWith(kTaskFinished);
}

}  // namespace zelvo::ui
