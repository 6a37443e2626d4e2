// The disk page of the main window: the media list from the volume
// catalogue and the image files, its refreshes and its side panel.
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>

#include "app/partition_targets.h"
#include "shell/text_format.h"
#include "ui/main/main_wnd.h"
#include "ui/tasks/task_texts.h"
#include "ui/toolkit/controls/disk_list.h"
#include "ui/toolkit/markup/markup_text.h"

namespace zelvo::ui {
namespace {

// These names mark the heading rows. Their tags are not indexes into items_: a disk row carries
// its disk number and the image group -1, so ItemOfNode has to tell them apart by name.
const QString kDiskNode = QStringLiteral("Disk");
const QString kImageGroup = QStringLiteral("ImageFile");

QString Size(uint64_t bytes) { return QString::fromStdString(FormatSize(static_cast<int64_t>(bytes))); }
// The text goes in as it is, so anything from a medium must pass through EscapeMarkup first. It is
// filled in last, so a "%1" inside it is not taken for a placeholder.
QString Markup(const QString& text, int font = 5) { return QStringLiteral("{f %1}%2{/f}").arg(font).arg(text); }
bool Alphabetic(uint16_t letter) { return (letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z'); }

}  // namespace

// Leads from a row to its medium through the index in the tag. The result is null for headings,
// untagged rows and indexes out of range. items_ keeps ownership, so the pointer is good only
// until a full refresh clears the list.
ScanMediaItem* CMainWnd::ItemOfNode(const ListNode* node) const {
  if (node == nullptr || !node->row.tag.isValid() || node->row.name == kDiskNode || node->row.name == kImageGroup)
    return nullptr;
  const int index = node->row.tag.toInt();
  return index >= 0 && index < int(items_.size()) ? items_[index].get() : nullptr;
}

ListNode* CMainWnd::DiskNodeOf(int32_t diskNumber) const {
  if (diskList_ == nullptr) return nullptr;
  for (const auto& child : const_cast<CDiskListUI*>(diskList_)->Root()->children)
    if (child->row.name == kDiskNode && child->row.tag.toInt() == diskNumber) return child.get();
  return nullptr;
}

// Adds the medium to items_ and a row for it below its disk, making the disk row when the first
// volume of that disk arrives. The row refers to the medium by its position, so entries of items_
// must not be moved or erased while rows exist.
ListNode* CMainWnd::AddVolumeRow(const VolumeEntry& entry) {
  auto item = std::make_unique<ScanMediaItem>();
  item->target = entry.devicePath.string();
  item->letter = entry.letter;
  item->entry = entry;
  item->hasEntry = true;
  if (entry.partitionNumber <= 0) {
    // A stretch or a whole disk: its window of the disk node.
    item->firstSector = entry.start;
    item->sectorCount = entry.length;
  }
  items_.push_back(std::move(item));
  ListNode* disk = DiskNodeOf(entry.diskNumber);
  if (disk == nullptr) {
    CListImageTextNodeUI node;
    node.name = kDiskNode;
    node.tag = entry.diskNumber;
    const QString kind = Text(entry.removable ? "MSG0202" : "MSG0201");
    // Disks are counted from 0 inside and from 1 on screen: disk number 0 is shown as 1.
    node.texts = {QStringLiteral("{f 5}{x 5}{i %1 1 0}{x 2}%2 %3{/5}")
                      .arg(entry.removable ? QStringLiteral("removable_drive.png") : QStringLiteral("physical_drive.png"),
                           EscapeMarkup(kind))
                      .arg(entry.diskNumber + 1),
                  QString(), QString()};
    disk = diskList_->AddNode(nullptr, node);
  }
  CListImageTextNodeUI row;
  row.tag = int(items_.size() - 1);
  row.picture = entry.removable ? QStringLiteral("drive_usb.png") : QStringLiteral("drive.png");
  const QString label = EscapeMarkup(QString::fromStdString(entry.label));
  // Volumes have no drive letters here: a row names its device node and label.
  const QString device = EscapeMarkup(QString::fromStdString(entry.devicePath.filename().string()));
  const QString place = label.isEmpty() ? device : QStringLiteral("%1  %2").arg(device, label);
  row.texts = {Markup(QStringLiteral("{x 2}") + place), Markup(EscapeMarkup(QString::fromStdString(entry.fileSystem))),
               Markup(Size(entry.totalBytes != 0 ? entry.totalBytes : entry.length * entry.bytesPerSector))};
  return diskList_->AddNode(disk, row);
}

// Mode 0 rebuilds the whole list, mode 1 adds what has arrived, and other values remove disks that
// have gone. All three compare or replace lastCatalog_, the volumes seen at the previous refresh.
void CMainWnd::RefreshDiskList(int mode) {
  if (diskList_ == nullptr) return;
  CVolumeCatalog catalog(services_.discovery);
  catalog.sectorSize = 512;
  catalog.RefreshVolumes();
  std::vector<VolumeEntry> now;
  catalog.ListVolumes(now);
  if (mode == 0) {
    // Image rows survive a full refresh: the user added them.
    std::vector<QString> images;
    // The paths are copied out before items_ is cleared. Only rows for whole images are kept,
    // because adding an image again also brings back its partitions.
    for (const auto& item : items_)
      if (item && item->isImage && item->imageRow) images.push_back(QString::fromStdString(item->target));
    diskList_->RemoveAll();
    // RemoveAll has taken the group's row away, so the pointer must be dropped too;
    // AddImageFileEntry then makes a new group instead of adding below a removed row.
    imageGroup_ = nullptr;
    items_.clear();
    lastScanned_.clear();
    listedItems_.clear();
    mediumChosen_ = false;
    lastCatalog_ = now;
    for (const VolumeEntry& entry : now) AddVolumeRow(entry);
    for (const QString& image : images) AddImageFileEntry(image);
    return;
  }
  if (mode == 1) {
    // Taken from the old list before it is overwritten.
    std::vector<int32_t> known;
    for (const VolumeEntry& entry : lastCatalog_) known.push_back(entry.diskNumber);
    lastCatalog_ = now;
    // Both tests are needed. For a new disk with two partitions, the first one creates the disk
    // row; the second is still added because the disk number is not among the known ones.
    for (const VolumeEntry& entry : now) {
      // A disk that has a node already is left as it is.
      if (DiskNodeOf(entry.diskNumber) != nullptr && std::count(known.begin(), known.end(), entry.diskNumber) != 0) continue;
      ListNode* row = AddVolumeRow(entry);
      // A newly arrived removable volume is selected for the user, but not during a scan. With
      // several volumes the last one added stays selected.
      if (entry.removable && !scanRunning_) diskList_->SelectNode(row);
    }
    return;
  }
  std::vector<VolumeEntry> vanished;
  catalog.FindVanishedVolumes(lastCatalog_, vanished);
  for (const VolumeEntry& entry : vanished) {
    // A disk with several vanished volumes appears here more than once. The first pass removes its
    // row, and later passes find none and do nothing.
    if (ListNode* disk = DiskNodeOf(entry.diskNumber)) {
      // Climbs from the selected row through its parents to see whether the selection lies on this
      // disk. It has to run before RemoveNode, while the rows still exist.
      const bool selectedThere = [&] {
        for (ListNode* s = diskList_->SelectedNode(); s != nullptr; s = s->parent)
          if (s == disk) return true;
        return false;
      }();
      diskList_->RemoveNode(disk);
      if (selectedThere) {
        mediumChosen_ = false;
        if (page_ == kDiskPage) ShowDiskPage();
      }
    }
  }
  // Updated last, because the comparison above needs the previous list.
  catalog.ListVolumes(lastCatalog_);
}

// Adds an image below the image group, making the group on first use, and returns the image's own
// row. An image that cannot be listed still gets a row, with an empty file system and the size of
// the file on disk.
ListNode* CMainWnd::AddImageFileEntry(const QString& path) {
  if (diskList_ == nullptr) return nullptr;
  if (imageGroup_ == nullptr) {
    CListImageTextNodeUI group;
    group.name = kImageGroup;
    group.tag = -1;
    group.texts = {QStringLiteral("{f 7}{x 5}{i image_files.png 1 0}{x 2}Image File{/f}"), QString(), QString()};
    imageGroup_ = diskList_->AddNode(nullptr, group);
  }
  app::ImageListing listing;
  // ListImage returns 0 on success.
  const bool listed = app::ListImage(path.toStdString(), listing) == 0;
  auto item = std::make_unique<ScanMediaItem>();
  item->target = path.toStdString();
  item->isImage = true;
  item->imageRow = true;
  // Images have no drive letter and take a running number instead. Partitions draw from the same
  // counter, so starting from 0 an image with two partitions uses 1, then 2 and 3. A full refresh
  // does not reset it.
  item->letter = ++imageCounter_;
  items_.push_back(std::move(item));
  CListImageTextNodeUI row;
  row.tag = int(items_.size() - 1);
  row.picture = QStringLiteral("image_file.png");
  row.toolTip = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
  const QString fileSystem = listed ? QString::fromStdString(listing.fileSystem) : QString();
  row.texts = {Markup(EscapeMarkup(QFileInfo(path).fileName())), Markup(EscapeMarkup(fileSystem)),
               Markup(Size(listed ? listing.sizeBytes : uint64_t(QFileInfo(path).size())))};
  ListNode* node = diskList_->AddNode(imageGroup_, row);
  diskList_->ExpandNode(imageGroup_, true);
  // The partitions of a whole-disk image, each scanned as "IMAGE@N".
  for (const app::ImagePartitionRow& part : listing.partitions) {
    // imageRow is not set here, which keeps a full refresh from adding the partition again as an
    // image of its own.
    auto partItem = std::make_unique<ScanMediaItem>();
    partItem->target = part.target;
    partItem->isImage = true;
    partItem->letter = ++imageCounter_;
    items_.push_back(std::move(partItem));
    CListImageTextNodeUI partRow;
    partRow.tag = int(items_.size() - 1);
    partRow.picture = QStringLiteral("drive.png");
    const QString label = EscapeMarkup(QString::fromStdString(part.label));
    partRow.texts = {Markup(QStringLiteral("{x 2}%1 %2 %3").arg(EscapeMarkup(QFileInfo(path).fileName())).arg(part.entry.number).arg(label)),
                     Markup(EscapeMarkup(QString::fromStdString(part.fileSystem))),
                     Markup(Size(part.entry.lengthBytes))};
    diskList_->AddNode(node, partRow);
  }
  if (!listing.partitions.empty()) diskList_->ExpandNode(node, true);
  return node;
}

// Selects the first row whose target is exactly this text and updates the side panel. A different
// spelling of the same path does not match, and false means the selection was left alone.
bool CMainWnd::SelectRowOfTarget(const QString& target) {
  if (diskList_ == nullptr) return false;
  for (int i = 0; i < diskList_->RowCount(); ++i) {
    ListNode* node = diskList_->NodeAt(i);
    const ScanMediaItem* item = ItemOfNode(node);
    if (item != nullptr && QString::fromStdString(item->target) == target) {
      diskList_->SelectNode(node);
      ShowDiskInformation();
      return true;
    }
  }
  return false;
}

// Image files are offered only for task mode 0. A medium already selected is kept; otherwise the
// first removable volume is chosen, and failing that the second row of the list.
void CMainWnd::PrepareDiskPage(int taskMode) {
  taskMode_ = taskMode;
  if (diskList_ == nullptr) return;
  if (imageGroup_ != nullptr) diskList_->SetRowVisible(imageGroup_, taskMode == 0);
  if (diskList_->SelectedNode() != nullptr && ItemOfNode(diskList_->SelectedNode()) != nullptr) return;
  for (int i = 0; i < diskList_->RowCount(); ++i) {
    ListNode* node = diskList_->NodeAt(i);
    const ScanMediaItem* item = ItemOfNode(node);
    // hasEntry limits the choice to volumes from the catalogue, since image items carry no entry
    // to ask about being removable.
    if (node->children.empty() && item != nullptr && item->hasEntry && item->entry.removable) {
      diskList_->SelectNode(node);
      ShowDiskInformation();
      return;
    }
  }
  // Row 0 is a heading, as top-level rows are made only for disks and the image group. Row 1 is
  // taken if it stands for a medium and not for another heading.
  if (diskList_->RowCount() > 1 && ItemOfNode(diskList_->NodeAt(1)) != nullptr) {
    diskList_->SelectNode(diskList_->NodeAt(1));
    ShowDiskInformation();
  }
}

// Fills the side panel for the selected row and allows the scan to start. With no selection, or a
// heading selected, it returns early and leaves the panel and mediumChosen_ as they were.
void CMainWnd::ShowDiskInformation() {
  if (diskList_ == nullptr) return;
  ListNode* node = diskList_->SelectedNode();
  const ScanMediaItem* item = ItemOfNode(node);
  if (item == nullptr) return;
  mediumChosen_ = true;
  if (auto* scan = FindControl<QWidget>(QStringLiteral("BtnScan"))) {
    scan->setEnabled(true);
    scan->setToolTip(QString());
  }
  QStringList lines;
  // One flag and one line for each of Label1 to Label6. Both branches below must supply exactly
  // six lines, because the final loop reads all six; the image branch pads with empty ones.
  std::vector<bool> shown(6, true);
  if (item->hasEntry) {
    const VolumeEntry& e = item->entry;
    // The letter field holds either a real drive letter or a plain number: 'C' is shown as C,
    // while 3 is shown as the number 3.
    lines << (Alphabetic(e.letter) ? PrefixText(Text("MSG0203"), QString(QChar(e.letter)))
                                   : PrefixText(Text("MSG0203"), QString::number(e.letter)))
          << (e.label.empty() ? Text("MSG0204") : PrefixText(Text("MSG0204"), QString::fromStdString(e.label)))
          << PrefixText(Text("MSG0205"), QString::fromStdString(e.fileSystem))
          << PrefixText(Text("MSG0206"), Size(e.totalBytes))
          // Space is known only for a mounted volume, as `zelvo media` says.
          << PrefixText(Text("MSG0207"), e.rootPath.empty() ? Text("MSG0222") : Size(e.usedBytes))
          << PrefixText(Text("MSG0208"), e.rootPath.empty() ? Text("MSG0222") : Size(e.freeBytes));
  } else {
    const QString target = QString::fromStdString(item->target);
    app::ImageListing listing;
    const bool listed = app::ListImage(item->target, listing) == 0;
    lines << PrefixText(Text("MSG0209"), target)
          << PrefixText(Text("MSG0210"), Size(listed ? listing.sizeBytes : uint64_t(QFileInfo(target).size())))
          << QString() << QString() << QString() << QString();
    // An image fills only the first two lines, so the third to fifth labels are hidden.
    shown[2] = shown[3] = shown[4] = false;
  }
  for (int i = 0; i < 6; ++i) {
    if (auto* label = FindControl<QLabel>(QStringLiteral("Label%1").arg(i + 1))) {
      // Long text is shortened to fit the label. A width below 260 counts as 260, so a label still
      // narrow before layout does not cut its text to almost nothing. The tooltip keeps the full
      // line.
      label->setText(label->fontMetrics().elidedText(lines[i], Qt::ElideRight, std::max(label->width(), 260)));
      // Labels and paths come from the medium: a tooltip would take them for rich text.
      label->setToolTip(lines[i].toHtmlEscaped());
      label->setVisible(shown[i]);
    }
  }
}

}  // namespace zelvo::ui
