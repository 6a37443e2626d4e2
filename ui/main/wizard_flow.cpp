// The long operations the main window starts: scan, listing, recovery and
// image creation, each in its task window.
#include <QAbstractButton>
#include <QFileDialog>
#include <QStackedWidget>

#include <algorithm>
#include <tuple>

#include "app/destination_check.h"
#include "shell/text_format.h"
#include "ui/main/main_wnd.h"
#include "ui/tasks/recover_process_wnd.h"
#include "ui/tasks/scan_process_wnd.h"
#include "ui/tasks/search_process_wnd.h"
#include "ui/tasks/task_texts.h"
#include "ui/toolkit/popup/message_box.h"
#include "ui/toolkit/window/focus_order.h"

namespace zelvo::ui {
namespace {

// Items go into a task window's list and come back afterwards.
std::vector<ScanMediaItem> Borrow(std::vector<std::unique_ptr<ScanMediaItem>>& items, const std::vector<int>& which) {
  // The pointers in items stay valid, but what they point at is moved out. Until GiveBack runs,
  // code must not rely on these entries, and an index must not occur twice in which.
  std::vector<ScanMediaItem> out;
  for (int i : which) out.push_back(std::move(*items[i]));
  return out;
}

// Needs the same which, in the same order, as the Borrow call: borrowed[k] returns to
// items[which[k]]. The task window must not have added, removed or reordered elements.
void GiveBack(std::vector<std::unique_ptr<ScanMediaItem>>& items, const std::vector<int>& which,
              std::vector<ScanMediaItem>& borrowed) {
  for (size_t k = 0; k < which.size(); ++k) *items[which[k]] = std::move(borrowed[k]);
}

}  // namespace

void CMainWnd::StartScan() {
  const std::vector<int> which = disk_->SelectedItems();
  if (which.empty()) {
    ShowMessageBox(kMessageInformation, this, MessageText("MSG0505"), LanguageTexts());
    return;
  }
  scanFromFileTypePage_ = page_ == WizardPage::kFileType;
  for (int i : media_.lastScanned)
    if (i < int(media_.items.size())) media_.items[i]->session.reset();
  media_.lastScanned = which;
  std::vector<ScanMediaItem> media = Borrow(media_.items, which);
  int code = 0;
  lastScanDeep_ = disk_->DeepScan();
  {
    CScanProcessWnd window(&media, lastScanDeep_ ? ScanKind::kDeep : ScanKind::kQuick, services_.stateFolder);
    window.Create(this, kScanWndWidth, kScanWndHeight);
    scanRunning_ = true;
    inTask_ = true;
    scanFinished_ = false;
    code = window.ShowModal();
    inTask_ = false;
    scanRunning_ = false;
  }
  GiveBack(media_.items, which, media);
  if (closeAfterTask_) return;
  if (code == kTaskNoEngine || code == kTaskScanFailed) {
    for (int i : which)
      if (media_.items[i]->session && media_.items[i]->session->Problem().cause != app::SessionFailure::kNone) {
        ShowScanProblem(media_.items[i]->session->Problem());
        break;
      }
  }
  // A scan that keeps its files off the usual folder says where, once.
  for (int i : which)
    if (media_.items[i]->session && !media_.items[i]->session->StateNote().empty()) {
      ShowMessageBox(kMessageInformation, this,
                     FillPlaceholders(MessageText("MSG0510"), {QString::fromStdString(media_.items[i]->session->StateNote())}),
                     LanguageTexts());
      break;
    }
  if (scanFinished_) {
    scanFinished_ = false;
    StartListing();
  }
}

void CMainWnd::ShowScanProblem(const app::SessionProblem& problem) {
  const QString words = QString::fromStdString(problem.message);
  QString text;
  switch (problem.cause) {
    case app::SessionFailure::kNoFileSystem: text = MessageText("MSG0506"); break;
    case app::SessionFailure::kAccessRefused:
    case app::SessionFailure::kNoStorageService: text = FillPlaceholders(MessageText("MSG0507"), {words}); break;
    case app::SessionFailure::kStateFolder: text = FillPlaceholders(MessageText("MSG0509"), {words}); break;
    default: text = FillPlaceholders(MessageText("MSG0508"), {words}); break;
  }
  // The words come from the system and may carry a path: the box shows plain text.
  ShowMessageBox(kMessageWarning, this, text, LanguageTexts());
}

void CMainWnd::StartListing() {
  if (closeAfterTask_) return;
  std::vector<int> which;
  for (int i : media_.lastScanned)
    if (i < int(media_.items.size()) && media_.items[i]->Engine() != nullptr) which.push_back(i);
  if (which.empty()) return;
  results_->Reset({});
  std::vector<ScanMediaItem> media = Borrow(media_.items, which);
  {
    CSearchProcessWnd window(&media);
    window.Create(this, kScanWndWidth, 220);
    inTask_ = true;
    searchFinished_ = false;
    window.ShowModal();
    inTask_ = false;
  }
  GiveBack(media_.items, which, media);
  media_.listed = which;
  if (closeAfterTask_) return;
  // The results page shows files; a folder's files are listed on their own.
  std::vector<FoundRow> rows;
  for (uint32_t m = 0; m < which.size(); ++m)
    for (const app::ListedRecord& listed : media_.items[which[m]]->session->Listed())
      // The kinds ticked on the file-type page (every kind when it was never opened).
      if (!listed.entry.record.folder() && fileType_->Wants(listed.entry.record.Name()))
        rows.push_back({listed, m, std::nullopt});
  results_->Reset(std::move(rows));
  if (searchFinished_) {
    searchFinished_ = false;
    ShowResults();
  }
}

void CMainWnd::ShowResults() {
  if (closeAfterTask_) return;
  results_->Show();
  if (tabRecover_ != nullptr) tabRecover_->setEnabled(true);
  results_->OfferDeepScan(!lastScanDeep_);
  SelectTab(tabRecover_);
  results_->RebuildTypeTree();
  // The first file of a new listing is shown at once.
  results_->PreviewCurrentRow();
  // An empty listing has its own first control (the deep-scan offer).
  if (pages_ != nullptr) FocusFirstControl(pages_->currentWidget());
}

void CMainWnd::ShowListing(std::vector<FoundRow> rows) {
  media_.listed.clear();
  results_->Model().Reset(std::move(rows));
  ShowResults();
}

void CMainWnd::StartRecovery() {
  CResultsModel& model = results_->Model();
  if (model.CheckedCount() == 0) return;
  QString folder = services_.chooseFolder
                       ? services_.chooseFolder(this)
                       : QFileDialog::getExistingDirectory(this, MessageText("MSG1310"));
  if (folder.isEmpty()) return;
  if (folder.size() > 1 && (folder.endsWith(QLatin1Char('/')) || folder.endsWith(QLatin1Char('\\')))) folder.chop(1);
  const std::filesystem::path destination = folder.toStdString();
  // A destination on a scanned medium could overwrite what is still to be recovered.
  for (int i : media_.listed) {
    const ScanMediaItem& item = *media_.items[i];
    if (item.Engine() == nullptr || !item.session->Target().medium) continue;
    if (!app::DestinationOnMedium(destination, item.session->Target()).empty()) {
      if (AskToContinueAnyway(this, MessageText("MSG0805"), LanguageTexts()) != kCloseOk) return;
      break;
    }
  }
  if (services_.recoveryAllowed && !services_.recoveryAllowed(this)) return;
  std::vector<RecoverJob> jobs;
  std::vector<uint32_t> checked = model.CheckedRows();
  // In listing order, medium by medium, as `zelvo recover` copies them.
  std::sort(checked.begin(), checked.end(), [&model](uint32_t a, uint32_t b) {
    const FoundRow& x = model.Rows()[a];
    const FoundRow& y = model.Rows()[b];
    return std::tie(x.media, x.listed.id) < std::tie(y.media, y.listed.id);
  });
  for (uint32_t row : checked) {
    const uint32_t media = model.Rows()[row].media;
    const ScanMediaItem* item = media_.ListedItem(media);
    CGuardedMedium* guard = item != nullptr && item->session ? item->session->Target().guard.get() : nullptr;
    const app::OpenedTarget* target = item != nullptr && item->session ? &item->session->Target() : nullptr;
    jobs.push_back({results_->EngineOfRow(row), model.Rows()[row].listed, guard, target});
  }
  CRecoverProcessWnd window(std::move(jobs), destination);
  window.SetRepairDialogs(services_.repairDialogs);
  window.Create(this, 500, 250);
  window.ShowModal();
  // Each copied row shows how its copy came out.
  for (uint32_t row : checked) {
    FoundRow& found = model.Rows()[row];
    for (const auto& [listed, outcome] : window.Outcomes())
      if (listed.id == found.listed.id && results_->EngineOfRow(row) != nullptr &&
          listed.entry.record.recordId == found.record().recordId && listed.scan == found.listed.scan) {
        found.copied = outcome.status;
        found.copy = outcome.destination;
        found.playable = outcome.playable;
      }
  }
  results_->ShowCurrentPage();
}

void CMainWnd::StartImageCreation() {
  if (disk_->CreateImageOfSelection()) ShowDiskPage();
}

}  // namespace zelvo::ui
