#include "ui/tasks/recover_process_wnd.h"

#include <QAbstractButton>
#include <QDesktopServices>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QTreeWidget>
#include <QUrl>

#include "engines/recovery/recover_naming.h"
#include "storage/error_codes.h"
#include "ui/tasks/task_texts.h"

namespace zelvo::ui {
namespace {

const QColor kFailedText(0xFF, 0x00, 0x00);

}  // namespace

CRecoverProcessWnd::CRecoverProcessWnd(std::vector<RecoverJob> jobs, std::filesystem::path destination)
    : CTaskWnd(QStringLiteral("RecoverProcessWnd.xml"), QStringLiteral("UIRecoverProcessWnd"), "RecoverProcessWnd",
               "MSG1103"),
      jobs_(std::move(jobs)),
      destination_(std::move(destination)) {}

void CRecoverProcessWnd::Begin() {
  total_ = static_cast<int>(jobs_.size());
  initialSize_ = size();
  if (auto* list = FindControl<QTreeWidget>(QStringLiteral("DetailList"))) {
    list->setTextElideMode(Qt::ElideRight);
    list->setWordWrap(false);
    list->header()->setStretchLastSection(false);
    list->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    list->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
  }
  ShowCounts();
}

bool CRecoverProcessWnd::IsStopButton(const QString& name) const {
  return name == QLatin1String("closebtn") || name == QLatin1String("CancelBtn");
}

bool CRecoverProcessWnd::StopAsks() const {
  const auto* finish = FindControl(QStringLiteral("FinishBtn"));
  return finish != nullptr && finish->isHidden();
}

void CRecoverProcessWnd::Notify(const TNotifyUI& message) {
  if (message.type == QLatin1String("click")) {
    if (message.sender == QLatin1String("FinishBtn")) return Close(kTaskFinished);
    if (message.sender == QLatin1String("OpenBtn")) {
      QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(destination_.string())));
      return;
    }
    if (message.sender == QLatin1String("DetailBtn")) return ToggleDetail();
  }
  CTaskWnd::Notify(message);
}

void CRecoverProcessWnd::ToggleDetail() {
  auto* list = FindControl(QStringLiteral("DetailList"));
  if (list == nullptr) return;
  detailShown_ = !detailShown_;
  const QSize target = detailShown_ ? initialSize_ + QSize(kDetailGrowWidth, kDetailGrowHeight) : initialSize_;
  list->setVisible(detailShown_);
  setFixedSize(target);
  CentreOverOwner();
}

void CRecoverProcessWnd::ShowCounts() {
  if (auto* label = FindControl<QLabel>(QStringLiteral("recovered")))
    label->setText(FillPlaceholders(Msg("MSG1102"), {QString::number(processed_), QString::number(total_),
                                                     QString::number(processed_ - failed_), QString::number(failed_)}));
}

void CRecoverProcessWnd::AddDetailRow(const QString& path, int32_t error) {
  auto* list = FindControl<QTreeWidget>(QStringLiteral("DetailList"));
  ++processed_;
  auto* row = new QTreeWidgetItem({path, error != 0 ? QString::fromStdString(DescribeError(error))
                                                    : QStringLiteral("Success")});
  row->setToolTip(0, path);
  row->setTextAlignment(0, Qt::AlignLeft | Qt::AlignVCenter);
  row->setTextAlignment(1, Qt::AlignCenter);
  if (error != 0) {
    ++failed_;
    row->setForeground(0, kFailedText);
    row->setForeground(1, kFailedText);
    if (list != nullptr) list->insertTopLevelItem(0, row);
  } else if (list != nullptr) {
    list->addTopLevelItem(row);
  }
  if (list == nullptr) delete row;
}

int32_t CRecoverProcessWnd::OnFileProgress(int32_t percent, int32_t weight, int32_t error,
                                           const std::filesystem::path& path) {
  const int shown = percent * weight / 100;
  if (shown == 100) jobReported_ = true;
  return Report([this, shown, error, path = QString::fromStdString(path.string())] {
    if (shown == 100) AddDetailRow(path, error);
    if (auto* bar = FindControl<QProgressBar>(QStringLiteral("progress"))) bar->setValue(shown);
    if (auto* label = FindControl<QLabel>(QStringLiteral("current"))) {
      label->setText(QFontMetrics(label->font()).elidedText(path, Qt::ElideMiddle, label->width()));
      label->setToolTip(path);
    }
    if (auto* label = FindControl<QLabel>(QStringLiteral("percent")))
      label->setText(PrefixPercent(Msg("MSG1101"), shown));
    ShowCounts();
  });
}

void CRecoverProcessWnd::Work() {
  const uint32_t depth = CountSeparators(destination_);
  for (const RecoverJob& job : jobs_) {
    const std::filesystem::path target = RecoverDestinationPath(destination_, job.record.Name());
    int32_t result = kErrorInvalidParameter;
    jobReported_ = false;
    if (job.engine != nullptr) {
      if (job.engine->SetCallbacks(nullptr,
                                   [this](int32_t p, int32_t w, int32_t e, const std::filesystem::path& path) {
                                     return OnFileProgress(p, w, e, path);
                                   },
                                   kWeightWhole) != 0)
        break;
      result = job.engine->RecoverFile(job.record, target, depth);
      job.engine->SetCallbacks(nullptr, nullptr, kWeightWhole);
    }
    if (result == kScanCancelled || Task().Cancelled()) {
      // The buttons stay as they are; the confirmed stop closes the window.
      FinishQuietly();
      return;
    }
    // A file that failed before it could report still counts, as failed.
    if (result != 0 && !jobReported_) OnFileProgress(100, 100, result, target);
  }
  Task().Finish([this] {
    if (auto* finish = FindControl(QStringLiteral("FinishBtn"))) finish->show();
    if (auto* cancel = FindControl(QStringLiteral("CancelBtn"))) cancel->hide();
    if (auto* finish = FindControl(QStringLiteral("FinishBtn"))) finish->setFocus();
  });
}

}  // namespace zelvo::ui
