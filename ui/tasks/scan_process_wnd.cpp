#include "ui/tasks/scan_process_wnd.h"

#include <QLabel>
#include <QProgressBar>

#include <filesystem>
#include <fstream>

#include "app/saved_scan_choice.h"
#include "engines/deep/saved_scans.h"
#include "storage/error_codes.h"
#include "ui/tasks/task_texts.h"
#include "ui/toolkit/popup/message_box.h"

namespace zelvo::ui {

// Nothing here reports a failure: the error_code overloads do not throw for file system errors,
// and a stream that cannot open stays silent. Append mode creates a missing file but does not
// empty one that has appeared since the check.
void EnsureUsedMarker() {
  const std::filesystem::path marker = ApplicationDataFolder() / "Used";
  std::error_code ec;
  if (std::filesystem::exists(marker, ec)) return;
  std::filesystem::create_directories(marker.parent_path(), ec);
  std::ofstream touch(marker, std::ios::app);
}

CScanProcessWnd::CScanProcessWnd(std::vector<ScanMediaItem>* media, ScanKind kind, std::filesystem::path stateFolder)
    : CTaskWnd(QStringLiteral("ScanProcessWnd.xml"), QStringLiteral("UIScanProcessWnd"), "ScanWnd", "MSG0709"),
      media_(media),
      kind_(kind),
      stateFolder_(std::move(stateFolder)) {}

// An image is named by its file name. Otherwise the value decides: 'C' is shown as a drive letter,
// 3 as a number.
QString CScanProcessWnd::StageText(const ScanMediaItem& item) const {
  if (item.isImage) return PrefixText(Msg("MSG0703"), FileNameOfPath(QString::fromStdString(item.target)));
  const bool alphabetic = (item.letter >= 'A' && item.letter <= 'Z') || (item.letter >= 'a' && item.letter <= 'z');
  if (alphabetic) return FillPlaceholders(Msg("MSG0701"), {QString(QChar(item.letter))});
  return FillPlaceholders(Msg("MSG0702"), {QString::number(item.letter)});
}

ScanProgressTexts CScanProcessWnd::TextsFor(const ScanProgress& p) const {
  ScanProgressTexts t;
  t.shownPercent = p.percent * p.weight / 100;
  if (p.secondsLeft < 0 && p.weight == kWeightWhole) t.time.clear();
  else if (p.secondsLeft < 0 || p.weight < kWeightDeepStage) t.time = Msg("MSG0705");
  else t.time = Msg("MSG0708") + Duration(p.secondsLeft);
  t.percent = PrefixPercent(Msg("MSG0704"), t.shownPercent);
  t.counts = p.totalSectors != 0;
  if (t.counts) {
    t.sectors = PrefixCountOfTotal(Msg("MSG0706"), p.sectorsDone, p.totalSectors);
    t.files = PrefixText(Msg("MSG0707"), QString::number(p.filesFound));
  }
  return t;
}

// The texts are captured by value, so the queued action does not depend on the engine's progress
// object. The result tells the caller whether the user has stopped.
int32_t CScanProcessWnd::OnProgress(const ScanProgress& progress) {
  return Report([this, t = TextsFor(progress)] {
    if (auto* bar = FindControl<QProgressBar>(QStringLiteral("progress"))) bar->setValue(t.shownPercent);
    if (auto* label = FindControl<QLabel>(QStringLiteral("percent"))) label->setText(t.percent);
    if (auto* label = FindControl<QLabel>(QStringLiteral("time"))) label->setText(t.time);
    auto* sectors = FindControl<QLabel>(QStringLiteral("sectors"));
    auto* files = FindControl<QLabel>(QStringLiteral("totalfile"));
    // The two count lines change together or not at all.
    if (sectors != nullptr && files != nullptr) {
      sectors->setText(t.sectors);
      files->setText(t.files);
      sectors->setVisible(t.counts);
      files->setVisible(t.counts);
    }
  });
}

QString CScanProcessWnd::SavedScanQuestion(const app::SavedScanFacts& facts) const {
  if (!facts.complete) return Msg("MSG1206");
  return FillPlaceholders(Msg("MSG1208"), {QString::fromStdString(facts.savedAt), QString::number(facts.filesFound)});
}

void CScanProcessWnd::Work() {
  bool failed = false;
  for (ScanMediaItem& item : *media_) {
    const QString stage = StageText(item);
    Task().Post([this, stage] {
      if (auto* label = FindControl<QLabel>(QStringLiteral("stage"))) label->setText(stage);
    });
    item.session = std::make_unique<app::ScanSession>();
    app::ScanSession& session = *item.session;
    bool ready = session.Open(item.target);
    if (ready && item.sectorCount != 0) session.SetWindow(item.firstSector, item.sectorCount);
    session.SetStateFolder(stateFolder_);
    ready = ready && session.CreateEngine(kind_);
    if (!ready) {
      // The done flag goes up too, so that a stop waiting for it returns.
      FinishWith(kTaskNoEngine);
      return;
    }
    // Only now is the data folder known to lie off the medium.
    EnsureUsedMarker();
    if (app::SavedScanFacts facts; session.SavedScan(facts)) {
      const QString question = SavedScanQuestion(facts);
      const int answer = Task().Ask([this, question] {
        hide();
        const int yes = AskQuestion(question);
        show();
        return yes;
      });
      if (answer != kCloseOk) session.StartAfresh();
    }
    // The confirmed stop's own flag: a read the device holds ends at once,
    // not at the next progress report.
    const int32_t result =
        session.Scan(Task().CancelFlag(), [this](const ScanProgress& progress) { OnProgress(progress); });
    if (result == kScanCancelled) break;
    // What the scan found before the medium failed is still listed.
    failed = failed || session.Problem().cause != app::SessionFailure::kNone;
  }
  PostToOwner(kMsgScanFinished);
  FinishWith(failed ? kTaskScanFailed : kTaskFinished);
}

}  // namespace zelvo::ui
