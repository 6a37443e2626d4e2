#include "ui/tasks/repair_process_wnd.h"

#include <QLabel>
#include <QProgressBar>

#include "ui/tasks/open_folder.h"
#include "ui/tasks/task_texts.h"
#include "ui/toolkit/markup/markup_text.h"

namespace zelvo::ui {
namespace {

QString Number(uint64_t value) { return QString::number(value); }

// Why nothing was repaired, and what to do: one text of "Messages" per cause.
const char* FailureKey(RepairStatus status) {
  switch (status) {
    case RepairStatus::kRepaired: break;
    case RepairStatus::kBrokenUnreadable: return "MSG1621";
    case RepairStatus::kReferenceUnreadable: return "MSG1622";
    case RepairStatus::kReferenceMismatch: return "MSG1623";
    case RepairStatus::kNeedsReference: return "MSG1624";
    case RepairStatus::kNothingFound: return "MSG1625";
    case RepairStatus::kOutputFailed: return "MSG1626";
    case RepairStatus::kCancelled: return "MSG1627";
  }
  return "MSG1625";
}

}  // namespace

CRepairProcessWnd::CRepairProcessWnd(RepairRequest request)
    : CTaskWnd(QStringLiteral("RepairProcessWnd.xml"), QStringLiteral("UIRepairProcessWnd"), "RepairProcessWnd",
               "MSG1602"),
      request_(std::move(request)) {}

void CRepairProcessWnd::Begin() {
  // The copy's name came from the medium: plain text, escaped in tooltips.
  const QString name = QString::fromStdString(request_.broken.filename().string());
  if (auto* label = FindControl<QLabel>(QStringLiteral("FileName"))) {
    label->setText(QFontMetrics(label->font()).elidedText(name, Qt::ElideMiddle, label->width()));
    label->setToolTip(PlainTextToolTip(PathText(request_.broken)));
  }
  if (auto* label = FindControl<QLabel>(QStringLiteral("stage"))) {
    label->setText(PrefixText(Msg("MSG1603"), QString::fromStdString(request_.reference.filename().string())));
    label->setToolTip(PlainTextToolTip(PathText(request_.reference)));
  }
  if (auto* label = FindControl<QLabel>(QStringLiteral("percent"))) label->setText(PrefixPercent(Msg("MSG1601"), 0));
}

bool CRepairProcessWnd::IsStopButton(const QString& name) const {
  return name == QLatin1String("closebtn") || name == QLatin1String("CancelBtn");
}

bool CRepairProcessWnd::StopAsks() const {
  const auto* finish = FindControl(QStringLiteral("FinishBtn"));
  return finish != nullptr && finish->isHidden();
}

void CRepairProcessWnd::Notify(const TNotifyUI& message) {
  if (message.type == QLatin1String("click")) {
    if (message.sender == QLatin1String("FinishBtn")) return Close(kTaskFinished);
    if (message.sender == QLatin1String("OpenBtn")) {
      OpenFolderOrSay(this, request_.output.parent_path());
      return;
    }
  }
  CTaskWnd::Notify(message);
}

QString CRepairProcessWnd::OutcomeText(const app::RepairSummary& s) const {
  if (s.status != RepairStatus::kRepaired) {
    QString text = Msg(FailureKey(s.status));
    // The engine's own words, as `zelvo repair` prints them after the file's name.
    if (s.status != RepairStatus::kCancelled && !s.why.empty()) {
      text += QLatin1Char('\n') + QString::fromStdString(request_.broken.filename().string()) +
              QStringLiteral(": ") + QString::fromStdString(s.why);
    }
    return text;
  }
  QString text = FillPlaceholders(Msg(s.whole ? "MSG1610" : "MSG1611"),
                                  {QString::fromStdString(request_.output.filename().string()), Number(s.videoSamples), Number(s.audioSamples),
                                   Number(s.keyFrames)});
  text += QStringLiteral("; ");
  switch (s.check) {
    case app::RepairCheck::kNotAsked: text += Msg("MSG1616"); break;
    case app::RepairCheck::kNoDecoder: text += Msg("MSG1615"); break;
    case app::RepairCheck::kCounted:
      text += FillPlaceholders(Msg("MSG1612"), {Number(s.videoDecoded), Number(s.videoSamples)});
      if (s.audioSamples != 0) {
        text += QStringLiteral(", ") + (s.pcmAudio ? FillPlaceholders(Msg("MSG1613"), {Number(s.audioDecoded)})
                                                   : FillPlaceholders(Msg("MSG1614"), {Number(s.audioDecoded),
                                                                                       Number(s.audioSamples)}));
      }
      break;
  }
  if (s.audioLeftOut == app::AudioLeftOut::kNeedsReference) text += QStringLiteral("; ") + Msg("MSG1617");
  if (s.audioLeftOut == app::AudioLeftOut::kReferenceHasNone) text += QStringLiteral("; ") + Msg("MSG1618");
  return text;
}

void CRepairProcessWnd::ShowOutcome(const app::RepairSummary& summary) {
  summary_ = summary;
  if (auto* bar = FindControl<QProgressBar>(QStringLiteral("progress"))) {
    if (summary.status == RepairStatus::kRepaired) bar->setValue(100);
  }
  if (auto* label = FindControl<QLabel>(QStringLiteral("percent"))) {
    if (summary.status == RepairStatus::kRepaired) label->setText(PrefixPercent(Msg("MSG1601"), 100));
  }
  if (auto* label = FindControl<QLabel>(QStringLiteral("outcome"))) {
    label->setText(OutcomeText(summary));
    label->setToolTip(PlainTextToolTip(summary.status == RepairStatus::kRepaired ? PathText(request_.output) : label->text()));
    label->show();
  }
  if (auto* cancel = FindControl(QStringLiteral("CancelBtn"))) cancel->hide();
  if (auto* open = FindControl(QStringLiteral("OpenBtn"))) open->setVisible(summary.status == RepairStatus::kRepaired);
  if (auto* finish = FindControl(QStringLiteral("FinishBtn"))) {
    finish->show();
    finish->setFocus();
  }
}

void CRepairProcessWnd::Work() {
  RepairRequest request = request_;
  request.cancel = Task().CancelFlag();
  request.progress = [this, shown = -1](int percent) mutable {
    if (percent <= shown) return;  // a second walk of the clip starts again from 0
    shown = percent;
    // The report waits while the stop question is open.
    Report([this, percent] {
      if (auto* bar = FindControl<QProgressBar>(QStringLiteral("progress"))) bar->setValue(percent);
      if (auto* label = FindControl<QLabel>(QStringLiteral("percent")))
        label->setText(PrefixPercent(Msg("MSG1601"), percent));
    });
  };
  const RepairReport report = RepairVideo(request);
  const app::RepairSummary summary = app::SummariseRepair(request, report);
  if (summary.status == RepairStatus::kCancelled && Task().Cancelled()) {
    // The confirmed stop closes the window.
    FinishQuietly();
    return;
  }
  Task().Finish([this, summary] { ShowOutcome(summary); });
}

}  // namespace zelvo::ui
