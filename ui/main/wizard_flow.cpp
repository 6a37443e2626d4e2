// The long operations the main window starts: scan, listing, recovery and
// image creation, each in its task window.
#include <QFileDialog>

#include <algorithm>
#include <tuple>

#include "app/destination_check.h"
#include "shell/text_format.h"
#include "storage/disk_image.h"
#include "ui/main/main_wnd.h"
#include "ui/tasks/create_image_flow.h"
#include "ui/tasks/recover_process_wnd.h"
#include "ui/tasks/scan_process_wnd.h"
#include "ui/tasks/search_process_wnd.h"
#include "ui/tasks/task_texts.h"
#include "ui/toolkit/controls/disk_list.h"
#include "ui/toolkit/controls/pagination.h"
#include "ui/toolkit/popup/message_box.h"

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

// Scans the selected item or, when the selected node is not an item itself, every item directly
// below it. The items are lent to the scan window for its modal run and returned before their
// sessions are examined or the listing starts.
void CMainWnd::StartScan() {
  ListNode* node = diskList_ != nullptr ? diskList_->SelectedNode() : nullptr;
  std::vector<int> which;
  if (node != nullptr && mediumChosen_) {
    if (ItemOfNode(node) != nullptr) which.push_back(node->row.tag.toInt());
    else
      for (const auto& child : node->children)
        if (ItemOfNode(child.get()) != nullptr) which.push_back(child->row.tag.toInt());
  }
  if (which.empty()) {
    ShowMessageBox(kMessageInformation, this, Text("MSG0505"), LanguageTexts());
    return;
  }
  scanFromFileTypePage_ = page_ == kFileTypePage;
  // Sessions from the previous scan are dropped, also for items that are not scanned again. The
  // list may have become shorter since then, so each remembered index is checked first.
  for (int i : lastScanned_)
    if (i < int(items_.size())) items_[i]->session.reset();
  lastScanned_ = which;
  std::vector<ScanMediaItem> media = Borrow(items_, which);
  int code = 0;
  {
    // The window holds a pointer to media, so the enclosing block destroys it before GiveBack
    // moves the elements out.
    CScanProcessWnd window(&media, deepScan_ ? ScanKind::kDeep : ScanKind::kQuick, services_.stateFolder);
    window.Create(this, kScanWndWidth, kScanWndHeight);
    scanRunning_ = true;
    inTask_ = true;
    // Cleared before the modal run, so a true value afterwards can only have been set during it.
    scanFinished_ = false;
    code = window.ShowModal();
    inTask_ = false;
    scanRunning_ = false;
  }
  GiveBack(items_, which, media);
  if (code == kTaskNoEngine || code == kTaskScanFailed) {
    // Only the first item with a recorded problem is reported, so a failed scan of several items
    // shows one box.
    for (int i : which)
      if (items_[i]->session && items_[i]->session->Problem().cause != app::SessionFailure::kNone) {
        ShowScanProblem(items_[i]->session->Problem());
        break;
      }
  }
  // A scan that keeps its files off the usual folder says where, once.
  for (int i : which)
    if (items_[i]->session && !items_[i]->session->StateNote().empty()) {
      ShowMessageBox(kMessageInformation, this,
                     FillPlaceholders(Text("MSG0510"), {QString::fromStdString(items_[i]->session->StateNote())}),
                     LanguageTexts());
      break;
    }
  // Tested after GiveBack because StartListing borrows from items_ again and needs the sessions
  // back in place.
  if (scanFinished_) {
    scanFinished_ = false;
    StartListing();
  }
}

// Picks the text by cause. Apart from the missing file system, whose text stands alone, the
// system's own words fill the placeholder.
void CMainWnd::ShowScanProblem(const app::SessionProblem& problem) {
  const QString words = QString::fromStdString(problem.message);
  QString text;
  switch (problem.cause) {
    case app::SessionFailure::kNoFileSystem: text = Text("MSG0506"); break;
    case app::SessionFailure::kAccessRefused:
    case app::SessionFailure::kNoStorageService: text = FillPlaceholders(Text("MSG0507"), {words}); break;
    case app::SessionFailure::kStateFolder: text = FillPlaceholders(Text("MSG0509"), {words}); break;
    default: text = FillPlaceholders(Text("MSG0508"), {words}); break;
  }
  // The words come from the system and may carry a path: the box shows plain text.
  ShowMessageBox(kMessageWarning, this, text, LanguageTexts());
}

// Lists the files of the last scan's items that still exist and have an engine, then turns them
// into rows for the results page.
void CMainWnd::StartListing() {
  std::vector<int> which;
  for (int i : lastScanned_)
    if (i < int(items_.size()) && items_[i]->Engine() != nullptr) which.push_back(i);
  if (which.empty()) return;
  // The old rows go first, and the label update then finds nothing ticked and disables the recover
  // button.
  results_.Reset({});
  UpdateSelectionLabel();
  std::vector<ScanMediaItem> media = Borrow(items_, which);
  {
    CSearchProcessWnd window(&media);
    window.Create(this, kScanWndWidth, 220);
    inTask_ = true;
    searchFinished_ = false;
    window.ShowModal();
    inTask_ = false;
  }
  GiveBack(items_, which, media);
  // A row's media number is a position in this list, not in items_. With which = {2, 5}, a row
  // with media 1 belongs to items_[5]. The list must therefore be replaced together with the rows,
  // and EngineOfRow does the same two steps back.
  listedItems_ = which;
  // The results page shows files; a folder's files are listed on their own.
  std::vector<FoundRow> rows;
  for (uint32_t m = 0; m < which.size(); ++m)
    for (const app::ListedRecord& listed : items_[which[m]]->session->Listed())
      if (!listed.entry.record.folder()) rows.push_back({listed, m, std::nullopt});
  // The rows are stored whether or not the search finished, but the results page opens only when
  // it did.
  results_.Reset(std::move(rows));
  if (searchFinished_) {
    searchFinished_ = false;
    ShowResults();
  }
}

void CMainWnd::ShowResults() {
  if (fileList_ != nullptr) fileList_->clear();
  if (auto* tab = FindControl<QWidget>(QStringLiteral("TabRecover"))) tab->setEnabled(true);
  shownGroup_.clear();
  // This pointer leads into the groups of results_, so it is dropped before the tree is rebuilt
  // and a group is chosen again.
  shownRows_ = nullptr;
  // No sort column is chosen yet, so ShowNodeFiles leaves the groups in the order results_ gives
  // them.
  sortColumn_ = -1;
  SelectTab(QStringLiteral("TabRecover"));
  RebuildTypeTree();
}

// Returns null for a row out of range, for rows without a listed item and for an item that is no
// longer in the list. The engine still belongs to the item.
IFileRecoveryParse* CMainWnd::EngineOfRow(uint32_t row) const {
  if (row >= results_.Rows().size()) return nullptr;
  const uint32_t media = results_.Rows()[row].media;
  if (media >= listedItems_.size() || listedItems_[media] >= int(items_.size())) return nullptr;
  return items_[listedItems_[media]]->Engine();
}

// Asks for a folder, checks it against the scanned media, asks for permission if such a hook is
// set, and copies the ticked files in a modal window. Leaving at any question ends it before a job
// is built.
void CMainWnd::StartRecovery() {
  if (results_.CheckedCount() == 0) return;
  QString folder = services_.chooseFolder
                       ? services_.chooseFolder(this)
                       : QFileDialog::getExistingDirectory(this, QStringLiteral("Select location for recovery"));
  if (folder.isEmpty()) return;
  // One trailing separator is removed, so "/mnt/out/" becomes "/mnt/out". The length test keeps
  // the root "/" from becoming an empty path.
  if (folder.size() > 1 && (folder.endsWith(QLatin1Char('/')) || folder.endsWith(QLatin1Char('\\')))) folder.chop(1);
  const std::filesystem::path destination = folder.toStdString();
  // A destination on a scanned medium could overwrite what is still to be recovered.
  for (int i : listedItems_) {
    const ScanMediaItem& item = *items_[i];
    if (item.Engine() == nullptr || !item.session->Target().medium) continue;
    if (!app::DestinationOnMedium(destination, item.session->Target()).empty()) {
      if (AskToContinueAnyway(this, Text("MSG0805"), LanguageTexts()) != kCloseOk) return;
      // One confirmation covers the whole recovery, even if the folder matches several media.
      break;
    }
  }
  if (services_.recoveryAllowed && !services_.recoveryAllowed(this)) return;
  std::vector<RecoverJob> jobs;
  // These row numbers are also needed after the run, because jobs is moved into the window.
  std::vector<uint32_t> checked = results_.CheckedRows();
  // In listing order, medium by medium, as `zelvo recover` copies them.
  std::sort(checked.begin(), checked.end(), [this](uint32_t a, uint32_t b) {
    // Medium first, then id: (0,7), (1,2), (0,3) are copied as (0,3), (0,7), (1,2).
    const FoundRow& x = results_.Rows()[a];
    const FoundRow& y = results_.Rows()[b];
    return std::tie(x.media, x.listed.id) < std::tie(y.media, y.listed.id);
  });
  for (uint32_t row : checked) {
    const uint32_t media = results_.Rows()[row].media;
    const ScanMediaItem* item = media < listedItems_.size() ? items_[listedItems_[media]].get() : nullptr;
    // Engine and guard are passed as plain pointers that the items' sessions keep alive, so those
    // sessions must not be reset while the window runs. The guard may be null.
    CGuardedMedium* guard = item != nullptr && item->session ? item->session->Target().guard.get() : nullptr;
    jobs.push_back({EngineOfRow(row), results_.Rows()[row].listed, guard});
  }
  CRecoverProcessWnd window(std::move(jobs), destination);
  window.Create(this, 500, 250);
  window.ShowModal();
  // Each copied row shows how its copy came out.
  for (uint32_t row : checked) {
    FoundRow& found = results_.Rows()[row];
    for (const auto& [listed, outcome] : window.Outcomes())
      if (listed.id == found.listed.id && EngineOfRow(row) != nullptr &&
          listed.entry.record.recordId == found.record().recordId && listed.scan == found.listed.scan)
        found.copied = outcome.status;
  }
  // Filling the page again is what brings the new outcomes into view, on the page the user was on.
  ShowFilePage(pagination_ != nullptr && pagination_->CurrentPage() > 0 ? pagination_->CurrentPage() : 1);
}

// Works out the source range and a suggested file name for the selected node: an item with a
// volume entry, an item known only by its target, or a whole disk. Other nodes do nothing, and so
// does a source that cannot be described.
void CMainWnd::StartImageCreation() {
  ListNode* node = diskList_ != nullptr ? diskList_->SelectedNode() : nullptr;
  const ScanMediaItem* item = ItemOfNode(node);
  if (node == nullptr) {
    ShowMessageBox(kMessageInformation, this, Text("MSG0216"), LanguageTexts());
    return;
  }
  ImageSource source;
  QString name;
  if (item != nullptr && item->hasEntry) {
    const VolumeEntry& e = item->entry;
    source = {e.devicePath, 0, 0, e.bytesPerSector};
    if (DescribeImageSource(e.devicePath, source) != 0) return;
    // Without a positive partition number the range is taken from the entry's own start and
    // length. It is set after DescribeImageSource, so these are the values RunCreateImage
    // receives.
    if (e.partitionNumber <= 0) {
      source.firstSector = e.start;
      source.sectorCount = e.length;
    }
    name = QStringLiteral("%1 (%2, %3).img")
               .arg(e.letter)
               .arg(QString::fromStdString(e.fileSystem), QString::fromStdString(FormatSize(int64_t(e.totalBytes))));
  } else if (item != nullptr) {
    if (DescribeImageSource(item->target, source) != 0) return;
    name = QString::fromStdString(std::filesystem::path(item->target).stem().string()) + QStringLiteral("-copy.img");
  } else if (node->row.name == QLatin1String("Disk")) {
    const int disk = node->row.tag.toInt();
    // The disk node has no path of its own, so it is derived from its first child. A disk without
    // children cannot be imaged here.
    const ScanMediaItem* first = node->children.empty() ? nullptr : ItemOfNode(node->children.front().get());
    if (first == nullptr || !first->hasEntry) return;
    std::filesystem::path diskPath = first->entry.devicePath;
    // A partition's path would cover only that partition. The disk's own name is used instead, so
    // "sdb" gives "/dev/sdb".
    if (first->entry.partitionNumber > 0) diskPath = std::filesystem::path("/dev") / first->entry.diskName;
    if (DescribeImageSource(diskPath, source) != 0) return;
    // Disks are counted from 0 in the tag and from 1 in the name.
    name = QStringLiteral("Physical Disk %1.img").arg(disk + 1);
  } else {
    return;
  }
  // A finished image joins the list as a new entry. It has to be added before its row can be
  // selected.
  if (const auto image = RunCreateImage(this, source, name)) {
    taskMode_ = 0;
    AddImageFileEntry(QString::fromStdString(image->string()));
    SelectRowOfTarget(QString::fromStdString(image->string()));
    ShowDiskPage();
  }
}

}  // namespace zelvo::ui
