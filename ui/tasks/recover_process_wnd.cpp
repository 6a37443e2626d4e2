#include "ui/tasks/recover_process_wnd.h"

#include <QAbstractButton>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QTreeWidget>

#include "app/recover_settings.h"
#include "engines/recovery/playable_check.h"
#include "shell/program_folders.h"
#include "shell/text_format.h"
#include "storage/error_codes.h"
#include "ui/tasks/open_folder.h"
#include "ui/tasks/task_texts.h"
#include "ui/toolkit/markup/markup_text.h"

namespace zelvo::ui {
namespace {

QString Size(uint64_t bytes) { return QString::fromStdString(FormatSize(static_cast<int64_t>(bytes))); }

}  // namespace

CRecoverProcessWnd::CRecoverProcessWnd(std::vector<RecoverJob> jobs, std::filesystem::path destination)
    : CTaskWnd(QStringLiteral("RecoverProcessWnd.xml"), QStringLiteral("UIRecoverProcessWnd"), "RecoverProcessWnd",
               "MSG1103"),
      jobs_(std::move(jobs)),
      destination_(std::move(destination)) {}

// Runs before the worker starts, so the size kept here is the one without the detail list.
void CRecoverProcessWnd::Begin() {
  initialSize_ = size();
  if (auto* list = FindControl<QTreeWidget>(QStringLiteral("DetailList"))) {
    // Eliding in the middle keeps both the start of a long path and its file name readable.
    list->setTextElideMode(Qt::ElideMiddle);
    list->setWordWrap(false);
    // Qt would give spare width to the last column; here the path takes it and the status column
    // fits its text.
    list->header()->setStretchLastSection(false);
    list->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    list->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
  }
  if (auto* label = FindControl<QLabel>(QStringLiteral("recovered"))) label->setText(SummaryText({}, jobs_.size()));
}

// The base class looks for "cancelbtn"; the comparison is case-sensitive, so this window's
// "CancelBtn" needs the override.
bool CRecoverProcessWnd::IsStopButton(const QString& name) const {
  return name == QLatin1String("closebtn") || name == QLatin1String("CancelBtn");
}

// A hidden FinishBtn marks a run still in progress, and Work's last action shows it. isHidden
// tests the button's own state, whereas isVisible would also be false while the window itself is
// not shown.
bool CRecoverProcessWnd::StopAsks() const {
  const auto* finish = FindControl(QStringLiteral("FinishBtn"));
  return finish != nullptr && finish->isHidden();
}

void CRecoverProcessWnd::Notify(const TNotifyUI& message) {
  if (message.type == QLatin1String("click")) {
    if (message.sender == QLatin1String("FinishBtn")) return Close(kTaskFinished);
    if (message.sender == QLatin1String("OpenBtn")) {
      OpenFolderOrSay(this, destination_);
      return;
    }
    if (message.sender == QLatin1String("DetailBtn")) return ToggleDetail();
    if (message.sender == QLatin1String("RepairBtn")) return RepairChosen();
  }
  CTaskWnd::Notify(message);
}

void CRecoverProcessWnd::ToggleDetail() {
  auto* list = FindControl(QStringLiteral("DetailList"));
  if (list == nullptr) return;
  detailShown_ = !detailShown_;
  // Both sizes derive from the initial one, not from the current one, so repeated toggling cannot
  // make the window drift.
  const QSize target = detailShown_ ? initialSize_ + QSize(kDetailGrowWidth, kDetailGrowHeight) : initialSize_;
  list->setVisible(detailShown_);
  setFixedSize(target);
  CentreOverOwner();
}

// The order of the arguments is fixed: recovered, partial, failed, planned, bytes.
// FillPlaceholders assigns them by position, so the message must use the same order.
QString CRecoverProcessWnd::SummaryText(const app::RecoverTotals& totals, size_t planned) const {
  return FillPlaceholders(Msg("MSG1104"), {QString::number(totals.recovered), QString::number(totals.partial),
                                           QString::number(totals.failed), QString::number(planned),
                                           Size(totals.bytes)});
}

QString CRecoverProcessWnd::PlayableText(const app::RecoverTotals& totals) const {
  if (totals.playable.empty()) return {};
  const auto count = [&](PlayableVerdict verdict) {
    const auto it = totals.playable.find(std::string(PlayableVerdictName(verdict)));
    return QString::number(it == totals.playable.end() ? 0 : it->second);
  };
  QString text = FillPlaceholders(Msg("MSG1120"), {count(PlayableVerdict::kIntact), count(PlayableVerdict::kDamaged),
                                                   count(PlayableVerdict::kUnchecked)});
  if (const size_t repairable = totals.repairable.size(); repairable == 1) {
    text += QLatin1Char('\n') + Msg("MSG1121");
  } else if (repairable > 1) {
    text += QLatin1Char('\n') + FillPlaceholders(Msg("MSG1122"), {QString::number(repairable)});
  }
  return text;
}

void CRecoverProcessWnd::RepairChosen() {
  if (totals_.repairable.empty()) return;
  std::filesystem::path broken = totals_.repairable.front();
  if (auto* list = FindControl<QTreeWidget>(QStringLiteral("DetailList")); list != nullptr && list->currentItem()) {
    const std::filesystem::path chosen = list->currentItem()->data(0, Qt::UserRole).toString().toStdString();
    for (const std::filesystem::path& file : totals_.repairable)
      if (file == chosen) broken = chosen;
  }
  std::vector<const app::OpenedTarget*> scanned;
  for (const RecoverJob& job : jobs_) scanned.push_back(job.target);
  if (std::optional<RepairDone> done = RunVideoRepair(this, broken, scanned, repairDialogs_)) {
    repairs_.push_back(std::move(*done));
  }
}

// The first case that matches wins. With 3 files failed and none recovered or partial, the error
// text shows; if even one of them came through, the later cases decide. An outcome without an
// error code is reported as a read fault.
QString CRecoverProcessWnd::StatusText(const app::ListedRecord& listed, const app::RecoverOutcome& outcome) const {
  if (outcome.filesFailed != 0 && outcome.filesRecovered + outcome.filesPartial == 0) {
    return QString::fromStdString(DescribeError(outcome.error != 0 ? outcome.error : kErrorReadFault));
  }
  // Recovered and expected bytes are compared for single files only; a partial folder goes on to
  // the cases below.
  if (outcome.status == app::RecoverStatus::kPartial && !listed.entry.record.folder()) {
    return FillPlaceholders(Msg("MSG1106"), {Size(outcome.bytes), Size(listed.entry.record.size)});
  }
  if (outcome.playable == "damaged") return Msg("MSG1107");
  return Msg("MSG1105");
}

void CRecoverProcessWnd::AddDetailRow(const app::ListedRecord& listed, const app::RecoverOutcome& outcome) {
  ++processed_;
  outcomes_.emplace_back(listed, outcome);
  auto* list = FindControl<QTreeWidget>(QStringLiteral("DetailList"));
  if (list == nullptr) return;
  const QString path = PathText(outcome.destination);
  // The row names the copy within the chosen folder ("video/clip.mp4"), so
  // the part that tells the copies apart is what shows; the tooltip and the
  // repair keep the whole path.
  const std::filesystem::path within = outcome.destination.lexically_relative(destination_);
  const bool inside = !within.empty() && *within.begin() != "..";
  auto* row = new QTreeWidgetItem({inside ? PathText(within) : path, StatusText(listed, outcome)});
  row->setData(0, Qt::UserRole, path);
  // Names come from the medium: tooltips are rich text unless escaped.
  row->setToolTip(0, PlainTextToolTip(path));
  row->setToolTip(1, PlainTextToolTip(row->text(1)));
  row->setTextAlignment(0, Qt::AlignLeft | Qt::AlignVCenter);
  row->setTextAlignment(1, Qt::AlignLeft | Qt::AlignVCenter);
  const bool failed = outcome.status == app::RecoverStatus::kFailed;
  const bool partial = outcome.status == app::RecoverStatus::kPartial || outcome.playable == "damaged";
  if (failed || partial) {
    const QColor colour = failed ? kFailedRowColour : kPartialRowColour;
    row->setForeground(0, colour);
    row->setForeground(1, colour);
  }
  if (failed) list->insertTopLevelItem(0, row);
  else list->addTopLevelItem(row);
}

void CRecoverProcessWnd::ShowProgress(const app::RecoverProgress& progress, const QString& current) {
  const int percent =
      progress.bytesTotal == 0 ? 0 : static_cast<int>(progress.bytesDone * 100 / progress.bytesTotal);
  if (auto* bar = FindControl<QProgressBar>(QStringLiteral("progress"))) bar->setValue(percent);
  if (auto* label = FindControl<QLabel>(QStringLiteral("current"))) {
    label->setText(QFontMetrics(label->font()).elidedText(current, Qt::ElideMiddle, label->width()));
    label->setToolTip(PlainTextToolTip(current));
  }
  if (auto* label = FindControl<QLabel>(QStringLiteral("percent"))) {
    QString text = PrefixPercent(Msg("MSG1101"), percent);
    if (progress.secondsLeft >= 0 && percent < 100) {
      text += QStringLiteral("    ") + PrefixText(Msg("MSG1108"), Duration(progress.secondsLeft));
    }
    label->setText(text);
  }
}

void CRecoverProcessWnd::Work() {
  app::RecoverRun run(destination_, Task().CancelFlag());
  run.SetVerifyDepth(app::ReadVerifySetting({UserConfigFolder() / "config.ini", ProgramDataFolder() / "config.ini"}));
  for (const RecoverJob& job : jobs_) run.Plan(job.listed);
  run.onProgress = [this](const app::RecoverProgress& progress) {
    const QString current =
        progress.current != nullptr ? QString::fromStdString(progress.current->entry.folderPath) +
                                          QString::fromStdString(std::string(progress.current->entry.record.Name()))
                                    : QString();
    Report([this, progress, current] { ShowProgress(progress, current); });
  };
  run.onOutcome = [this, &run](const app::ListedRecord& listed, const app::RecoverOutcome& outcome) {
    if (outcome.status == app::RecoverStatus::kCancelled) return;
    Task().Post([this, listed, outcome, totals = run.Totals(), planned = jobs_.size()] {
      AddDetailRow(listed, outcome);
      totals_ = totals;
      if (auto* label = FindControl<QLabel>(QStringLiteral("recovered"))) label->setText(SummaryText(totals, planned));
      if (auto* label = FindControl<QLabel>(QStringLiteral("playable"))) {
        label->setText(PlayableText(totals));
        label->setVisible(!label->text().isEmpty());
      }
    });
  };
  for (const RecoverJob& job : jobs_) {
    if (job.engine == nullptr) continue;
    if (!run.Recover(*job.engine, job.listed, job.guard) || Task().Cancelled()) {
      run.Finish();
      // The buttons stay as they are; the confirmed stop closes the window.
      FinishQuietly();
      return;
    }
  }
  run.Finish();
  Task().Finish([this] {
    if (auto* finish = FindControl(QStringLiteral("FinishBtn"))) finish->show();
    if (auto* cancel = FindControl(QStringLiteral("CancelBtn"))) cancel->hide();
    if (auto* repair = FindControl(QStringLiteral("RepairBtn"))) repair->setVisible(!totals_.repairable.empty());
    if (auto* finish = FindControl(QStringLiteral("FinishBtn"))) finish->setFocus();
  });
}

}  // namespace zelvo::ui
