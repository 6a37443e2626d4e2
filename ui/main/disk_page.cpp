/*
 * Lists volumes and image files in a tree, tracks which one is chosen for scanning and saves a
 * chosen medium as a new image. Refresh and AddImageFileEntry append an item to the shared
 * media_.items and then a row whose tag is that item's index; ItemOfNode leads back from row to
 * item. Heading rows use their tag differently, so tags should be resolved through ItemOfNode.
 * Selecting a row leads to ShowDiskInformation, which fills the side panel, sets mediumChosen_ and
 * enables scanning. SelectedItems then gives out the chosen indices. Items are dropped here just
 * in a full Refresh, together with all rows.
 */
#include "ui/main/disk_page.h"

#include <algorithm>

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>

#include "app/partition_targets.h"
#include "app/volume_type.h"
#include "shell/text_format.h"
#include "storage/disk_image.h"
#include "ui/tasks/create_image_flow.h"
#include "ui/tasks/task_texts.h"
#include "ui/toolkit/controls/disk_list.h"
#include "ui/toolkit/markup/markup_text.h"
#include "ui/toolkit/popup/message_box.h"

namespace zelvo::ui {
namespace {

// These names mark heading rows, which stand for no item of their own. CreateImageOfSelection
// compares with the literal "Disk", so the two have to stay equal.
const QString kDiskNode = QStringLiteral("Disk");
const QString kImageGroup = QStringLiteral("ImageFile");

QString Size(uint64_t bytes) { return QString::fromStdString(FormatSize(static_cast<int64_t>(bytes))); }
// The text goes in as it is, so anything read from a medium has to pass through EscapeMarkup first
// or its braces would act as markup.
QString Markup(const QString& text, int font = 5) { return QStringLiteral("{f %1}%2{/f}").arg(font).arg(text); }
// A volume's type as its row shows it: "unknown" where nothing recognised it.
QString TypeText(const std::string& type) {
  return type.empty() ? EscapeMarkup(MessageText("MSG0222")) : EscapeMarkup(QString::fromStdString(type));
}
// A letter field can also carry a plain number, so ShowDiskInformation asks here before showing it
// as a character.
bool Alphabetic(uint16_t letter) { return (letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z'); }

// "Disk 2" or "Removable Disk 2" in the current language, with its picture.
QString DiskCaption(bool removable, int32_t diskNumber) {
  // Disk numbers count from zero and captions from one: diskNumber 1 reads "Disk 2".
  return QStringLiteral("{f 5}{x 5}{i %1 1 0}{x 2}%2 %3{/5}")
      .arg(removable ? QStringLiteral("removable_drive.png") : QStringLiteral("physical_drive.png"),
           EscapeMarkup(MessageText(removable ? "MSG0202" : "MSG0201")))
      .arg(diskNumber + 1);
}

QString ImageGroupCaption() {
  return QStringLiteral("{f 7}{x 5}{i image_files.png 1 0}{x 2}%1{/f}").arg(EscapeMarkup(MessageText("MSG1304")));
}

}  // namespace

CDiskPage::CDiskPage(CSkinWindow& window, WizardMedia& media, DiscoverySources discovery,
                     std::function<QString(QWidget* owner)> chooseImage)
    : CWizardPage(window),
      media_(media),
      discovery_(std::move(discovery)),
      chooseImage_(std::move(chooseImage)),
      diskList_(Bind<CDiskListUI>("DiskList")),
      scan_(Bind("BtnScan")),
      deepBox_(Bind<QCheckBox>("ChkDeepScan")) {
  // A missing label still takes its slot as null, so index i keeps matching line i in
  // ShowDiskInformation.
  for (int i = 1; i <= 6; ++i) infoLabels_.push_back(window.FindControl<QLabel>(QStringLiteral("Label%1").arg(i)));
  // The titles and the list's name come from the language ("DiskList.columns").
  if (diskList_ != nullptr)
    for (const auto& [column, width] : {std::pair{0, 250}, std::pair{1, 170}, std::pair{2, 100}})
      diskList_->setColumnWidth(column, width);
}

// Rewrites the captions of the top-level rows in the current language, without rebuilding the
// tree, so the selection and the items stay.
void CDiskPage::ApplyTexts() {
  if (diskList_ == nullptr) return;
  for (const auto& child : diskList_->Root()->children) {
    ListNode* node = child.get();
    if (node->row.name == kDiskNode) {
      // The heading keeps just its disk number; whether the disk is removable is read from its
      // first volume. A disk without one is captioned as a fixed disk.
      const ScanMediaItem* first = node->children.empty() ? nullptr : ItemOfNode(node->children.front().get());
      node->row.texts[0] = DiskCaption(first != nullptr && first->hasEntry && first->entry.removable, node->row.tag.toInt());
    } else if (node->row.name == kImageGroup) {
      node->row.texts[0] = ImageGroupCaption();
    } else {
      continue;
    }
    diskList_->RowChanged(node);
  }
  // The side panel speaks the new language without waiting for a click.
  ShowDiskInformation();
}

// Returns true for the messages handled here and false for the rest.
bool CDiskPage::OnNotify(const TNotifyUI& message) {
  const QString& s = message.sender;
  const QString& t = message.type;
  if (t == QLatin1String("click") && s == QLatin1String("BtnLoadImage")) {
    // A chooser given to the constructor replaces the file dialog. An empty path, as the dialog
    // returns on cancel, leaves the list untouched.
    const QString path = chooseImage_ ? chooseImage_(&window_)
                                      : QFileDialog::getOpenFileName(&window_, QString(), QString(),
                                                                     MessageText("MSG1304") + QStringLiteral(" (*.img *.dd *.bin *.raw);;") +
                                                                         MessageText("MSG1305") + QStringLiteral(" (*)"));
    if (!path.isEmpty()) {
      AddImageFileEntry(path);
      // Adding a row does not select it; this step does, and through ShowDiskInformation it also
      // enables scanning.
      SelectRowOfTarget(path);
    }
    return true;
  }
  if (t == QLatin1String("selectchanged") && s == QLatin1String("ChkDeepScan")) {
    deepScan_ = message.wParam.toBool();
    return true;
  }
  if (t == QLatin1String("itemselect") && s == QLatin1String("DiskList")) {
    ShowDiskInformation();
    return true;
  }
  return false;
}

// Brings the scan button in line with the choice made so far; while it is disabled, its tooltip
// carries a message instead of being empty.
void CDiskPage::Enter() {
  if (scan_ != nullptr) {
    scan_->setEnabled(mediumChosen_);
    scan_->setToolTip(mediumChosen_ ? QString() : MessageText("MSG0505"));
  }
}

PageBanner CDiskPage::Banner() const {
  if (mode_ == TaskMode::kRecover)
    return {"MSG0501", MessageText("MSG0502"), QStringLiteral("#0089BE"), QStringLiteral("drive-harddisk"),
            QStringLiteral("drive.png")};
  return {"MSG0212", MessageText("MSG0213"), QStringLiteral("#0089BE"), QStringLiteral("drive-harddisk"),
          QStringLiteral("image_file.png")};
}

void CDiskPage::SetDeepScan(bool deep) {
  // Stored before the box is touched, so the setting holds even when the skin has no such
  // checkbox.
  deepScan_ = deep;
  if (deepBox_ != nullptr) deepBox_->setChecked(deep);
}

// Headings are ruled out by name before the tag is read: the heading of disk 0 has tag 0 and would
// otherwise pass for items[0]. A null node, an invalid tag or an index out of range gives null.
// The item stays owned by media_ and the pointer ends with the next full Refresh.
ScanMediaItem* CDiskPage::ItemOfNode(const ListNode* node) const {
  if (node == nullptr || !node->row.tag.isValid() || node->row.name == kDiskNode || node->row.name == kImageGroup)
    return nullptr;
  const int index = node->row.tag.toInt();
  return index >= 0 && index < int(media_.items.size()) ? media_.items[index].get() : nullptr;
}

namespace {

// A device name can be given to another medium later, so the sequence has to agree as well.
bool OnSameMedium(const VolumeEntry& a, const VolumeEntry& b) {
  return a.diskName == b.diskName && a.diskSequence == b.diskSequence;
}

bool SameVolume(const VolumeEntry& a, const VolumeEntry& b) { return OnSameMedium(a, b) && a.start == b.start; }

}  // namespace

// Finds the heading through the volumes below it and not by its disk number, so a heading without
// volume rows is not found.
ListNode* CDiskPage::DiskNodeOf(const VolumeEntry& entry) const {
  if (diskList_ == nullptr) return nullptr;
  for (const auto& child : const_cast<CDiskListUI*>(diskList_)->Root()->children) {
    if (child->row.name != kDiskNode) continue;
    for (const auto& volume : child->children) {
      const ScanMediaItem* item = ItemOfNode(volume.get());
      if (item != nullptr && item->hasEntry && OnSameMedium(item->entry, entry)) return child.get();
    }
  }
  return nullptr;
}

// Adds the item, then its row, creating the disk heading when this is the first volume of its
// medium. The file system is replaced in a copy, so the catalog entry that later refreshes compare
// with stays as listed.
ListNode* CDiskPage::AddVolumeRow(const VolumeEntry& listed) {
  VolumeEntry entry = listed;
  // The row and the side panel name what the engines will find there.
  entry.fileSystem = app::VolumeFileSystem(listed);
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
  media_.items.push_back(std::move(item));
  ListNode* disk = DiskNodeOf(entry);
  if (disk == nullptr) {
    CListImageTextNodeUI node;
    node.name = kDiskNode;
    node.tag = entry.diskNumber;
    node.texts = {DiskCaption(entry.removable, entry.diskNumber), QString(), QString()};
    disk = diskList_->AddNode(nullptr, node);
  }
  CListImageTextNodeUI row;
  // The item was appended just above, so its index is size - 1: the third item gets tag 2.
  // Appending the item after this line would make the tag point at its predecessor.
  row.tag = int(media_.items.size() - 1);
  row.picture = entry.removable ? QStringLiteral("drive_usb.png") : QStringLiteral("drive.png");
  const QString label = EscapeMarkup(QString::fromStdString(entry.label));
  // Volumes have no drive letters here: a row names its device node and label.
  const QString device = EscapeMarkup(QString::fromStdString(entry.devicePath.filename().string()));
  const QString place = label.isEmpty() ? device : QStringLiteral("%1  %2").arg(device, label);
  // Where no total is known, the size comes from the sectors: 204800 sectors of 512 bytes make
  // 104857600 bytes.
  row.texts = {Markup(QStringLiteral("{x 2}") + place), Markup(TypeText(entry.fileSystem)),
               Markup(Size(entry.totalBytes != 0 ? entry.totalBytes : entry.length * entry.bytesPerSector))};
  return diskList_->AddNode(disk, row);
}

// A full refresh rebuilds everything, an arrival adds missing rows, and the remaining case takes
// away rows of vanished media. The result is true just when a removal took the selected row with
// it; the other two return false.
bool CDiskPage::Refresh(DiskRefresh refresh, bool selectArrivals) {
  if (diskList_ == nullptr) return false;
  CVolumeCatalog catalog(discovery_);
  catalog.sectorSize = 512;
  catalog.RefreshVolumes();
  std::vector<VolumeEntry> now;
  catalog.ListVolumes(now);
  if (refresh == DiskRefresh::kFull) {
    // Image rows survive a full refresh: the user added them.
    std::vector<QString> images;
    // Image paths are copied out before the items holding them are cleared. Items for partitions
    // inside an image do not have imageRow set and are left out, since AddImageFileEntry creates
    // them again from the file.
    for (const auto& item : media_.items)
      if (item && item->isImage && item->imageRow) images.push_back(QString::fromStdString(item->target));
    diskList_->RemoveAll();
    // RemoveAll has taken the group's row away, so the pointer must be cleared for
    // AddImageFileEntry to create a new group instead of using a dead one.
    imageGroup_ = nullptr;
    media_.items.clear();
    media_.lastScanned.clear();
    media_.listed.clear();
    mediumChosen_ = false;
    // The listing is kept as the baseline against which the next arrival or removal is compared.
    lastCatalog_ = now;
    for (const VolumeEntry& entry : now) AddVolumeRow(entry);
    for (const QString& image : images) AddImageFileEntry(image);
    return false;
  }
  if (refresh == DiskRefresh::kArrived) {
    const std::vector<VolumeEntry> known = std::move(lastCatalog_);
    lastCatalog_ = now;
    for (const VolumeEntry& entry : now) {
      // A volume that has a row already is left as it is.
      const bool listed = std::any_of(known.begin(), known.end(), [&](const VolumeEntry& k) { return SameVolume(k, entry); });
      // Being known is not enough: if the medium's heading is gone from the list, the volume gets
      // a row again. A new partition on a listed disk is not known yet and joins the existing
      // heading.
      if (listed && DiskNodeOf(entry) != nullptr) continue;
      ListNode* row = AddVolumeRow(entry);
      if (entry.removable && selectArrivals) diskList_->SelectNode(row);
    }
    return false;
  }
  bool selectionLost = false;
  std::vector<VolumeEntry> vanished;
  catalog.FindVanishedVolumes(lastCatalog_, vanished);
  for (const VolumeEntry& entry : vanished) {
    if (ListNode* disk = DiskNodeOf(entry)) {
      // The selection may be the heading or a row below it, so its parents are walked upwards.
      // This has to happen before RemoveNode, after which the selected node may no longer exist.
      const bool selectedThere = [&] {
        for (ListNode* s = diskList_->SelectedNode(); s != nullptr; s = s->parent)
          if (s == disk) return true;
        return false;
      }();
      // The volume rows go with their heading, so a second vanished volume of the same disk finds
      // no node and is skipped. The items stay in media_.items, because erasing them would shift
      // the indices in the other rows' tags.
      diskList_->RemoveNode(disk);
      if (selectedThere) {
        mediumChosen_ = false;
        selectionLost = true;
      }
    }
  }
  catalog.ListVolumes(lastCatalog_);
  return selectionLost;
}

// Adds a row for the file and one below it for each partition found inside, and returns the file's
// row. An image that cannot be listed still gets a row, with an unknown type and the plain file
// size.
ListNode* CDiskPage::AddImageFileEntry(const QString& path) {
  if (diskList_ == nullptr) return nullptr;
  if (imageGroup_ == nullptr) {
    CListImageTextNodeUI group;
    group.name = kImageGroup;
    group.tag = -1;
    group.texts = {ImageGroupCaption(), QString(), QString()};
    imageGroup_ = diskList_->AddNode(nullptr, group);
  }
  app::ImageListing listing;
  const bool listed = app::ListImage(path.toStdString(), listing) == 0;
  auto item = std::make_unique<ScanMediaItem>();
  item->target = path.toStdString();
  item->isImage = true;
  item->imageRow = true;
  // Files and partitions draw from one counter: from a fresh start, an image with two partitions
  // takes 1, 2 and 3, and the next image 4. A full refresh does not set it back.
  item->letter = ++imageCounter_;
  media_.items.push_back(std::move(item));
  CListImageTextNodeUI row;
  row.tag = int(media_.items.size() - 1);
  row.picture = QStringLiteral("image_file.png");
  row.toolTip = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
  // A whole-disk image shows its table; its partitions show their file systems.
  const std::string type = !listed ? std::string() : listing.partitions.empty() ? listing.fileSystem
                                                                               : SchemeDisplayName(listing.table.scheme);
  row.texts = {Markup(EscapeMarkup(QFileInfo(path).fileName())), Markup(TypeText(type)),
               Markup(Size(listed ? listing.sizeBytes : uint64_t(QFileInfo(path).size())))};
  ListNode* node = diskList_->AddNode(imageGroup_, row);
  diskList_->ExpandNode(imageGroup_, true);
  // The partitions of a whole-disk image, each scanned as "IMAGE@N".
  for (const app::ImagePartitionRow& part : listing.partitions) {
    auto partItem = std::make_unique<ScanMediaItem>();
    partItem->target = part.target;
    partItem->isImage = true;
    partItem->letter = ++imageCounter_;
    media_.items.push_back(std::move(partItem));
    CListImageTextNodeUI partRow;
    partRow.tag = int(media_.items.size() - 1);
    partRow.picture = QStringLiteral("drive.png");
    const QString label = EscapeMarkup(QString::fromStdString(part.label));
    partRow.texts = {Markup(QStringLiteral("{x 2}%1 %2 %3").arg(EscapeMarkup(QFileInfo(path).fileName())).arg(part.entry.number).arg(label)),
                     Markup(TypeText(part.fileSystem)),
                     Markup(Size(part.entry.lengthBytes))};
    diskList_->AddNode(node, partRow);
  }
  if (!listing.partitions.empty()) diskList_->ExpandNode(node, true);
  return node;
}

// Compares the whole target string and takes the first match in row order, so the path must be
// spelled as it was when added. Returns false, with the selection unchanged, when no row matches.
bool CDiskPage::SelectRowOfTarget(const QString& target) {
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

// Sets the task and makes sure something useful is selected. An already selected item is kept;
// otherwise the first removable volume is taken, then the row after the first heading. The image
// group is shown just for recovery.
void CDiskPage::Prepare(TaskMode mode) {
  mode_ = mode;
  if (diskList_ == nullptr) return;
  if (imageGroup_ != nullptr) diskList_->SetRowVisible(imageGroup_, mode == TaskMode::kRecover);
  if (diskList_->SelectedNode() != nullptr && ItemOfNode(diskList_->SelectedNode()) != nullptr) return;
  for (int i = 0; i < diskList_->RowCount(); ++i) {
    ListNode* node = diskList_->NodeAt(i);
    const ScanMediaItem* item = ItemOfNode(node);
    if (node->children.empty() && item != nullptr && item->hasEntry && item->entry.removable) {
      diskList_->SelectNode(node);
      ShowDiskInformation();
      return;
    }
  }
  // Row 0 is a heading, so row 1 is the first that can be an item. It may be another heading when
  // the first has no visible rows below it, hence the check.
  if (diskList_->RowCount() > 1 && ItemOfNode(diskList_->NodeAt(1)) != nullptr) {
    diskList_->SelectNode(diskList_->NodeAt(1));
    ShowDiskInformation();
  }
}

// Builds six lines, one per label, for the selected item. With a heading or nothing selected it
// returns early and leaves the panel, mediumChosen_ and the scan button as they were.
void CDiskPage::ShowDiskInformation() {
  if (diskList_ == nullptr) return;
  ListNode* node = diskList_->SelectedNode();
  const ScanMediaItem* item = ItemOfNode(node);
  if (item == nullptr) return;
  mediumChosen_ = true;
  if (scan_ != nullptr) {
    scan_->setEnabled(true);
    scan_->setToolTip(QString());
  }
  QStringList lines;
  std::vector<bool> shown(6, true);
  if (item->hasEntry) {
    const VolumeEntry& e = item->entry;
    // A letter value of 69 is shown as "E", while 3 is shown as the number "3".
    lines << (Alphabetic(e.letter) ? PrefixText(MessageText("MSG0203"), QString(QChar(e.letter)))
                                   : PrefixText(MessageText("MSG0203"), QString::number(e.letter)))
          << (e.label.empty() ? MessageText("MSG0204") : PrefixText(MessageText("MSG0204"), QString::fromStdString(e.label)))
          << PrefixText(MessageText("MSG0205"), e.fileSystem.empty() ? MessageText("MSG0222") : QString::fromStdString(e.fileSystem))
          << PrefixText(MessageText("MSG0206"), Size(e.totalBytes))
          // Space is known only for a mounted volume, as `zelvo media` says.
          << PrefixText(MessageText("MSG0207"), e.rootPath.empty() ? MessageText("MSG0222") : Size(e.usedBytes))
          << PrefixText(MessageText("MSG0208"), e.rootPath.empty() ? MessageText("MSG0222") : Size(e.freeBytes));
  } else {
    const QString target = QString::fromStdString(item->target);
    // The item holds just the path, so the image is listed anew each time the panel is filled; the
    // file size stands in when that fails.
    app::ImageListing listing;
    const bool listed = app::ListImage(item->target, listing) == 0;
    // An image fills two lines, and the empty strings pad the list to six because the loop below
    // reads lines[0] to lines[5].
    lines << PrefixText(MessageText("MSG0209"), target)
          << PrefixText(MessageText("MSG0210"), Size(listed ? listing.sizeBytes : uint64_t(QFileInfo(target).size())))
          << QString() << QString() << QString() << QString();
    shown[2] = shown[3] = shown[4] = false;
  }
  for (int i = 0; i < 6; ++i) {
    if (QLabel* label = infoLabels_[i]) {
      // A label not laid out yet can be very narrow, so at least 260 px are assumed: a width of
      // 100 still leaves room for 260. The tooltip carries the uncut line.
      label->setText(label->fontMetrics().elidedText(lines[i], Qt::ElideRight, std::max(label->width(), 260)));
      // Labels and paths come from the medium: a tooltip would take them for rich text.
      label->setToolTip(PlainTextToolTip(lines[i]));
      label->setVisible(shown[i]);
    }
  }
}

// An item's row gives its own index, and a disk heading gives those of all its volumes. An image
// file's row counts as one item, so its partitions are not added. The result is empty until a
// medium has been chosen.
std::vector<int> CDiskPage::SelectedItems() const {
  ListNode* node = diskList_ != nullptr ? diskList_->SelectedNode() : nullptr;
  std::vector<int> which;
  if (node != nullptr && mediumChosen_) {
    if (ItemOfNode(node) != nullptr) which.push_back(node->row.tag.toInt());
    else
      for (const auto& child : node->children)
        if (ItemOfNode(child.get()) != nullptr) which.push_back(child->row.tag.toInt());
  }
  return which;
}

// Works out a source and a suggested file name from the selected row: a volume, an image or a
// whole disk. Returns true once the new image is written and listed; with nothing selected it
// shows a message and returns false.
bool CDiskPage::CreateImageOfSelection() {
  ListNode* node = diskList_ != nullptr ? diskList_->SelectedNode() : nullptr;
  const ScanMediaItem* item = ItemOfNode(node);
  if (node == nullptr) {
    ShowMessageBox(kMessageInformation, &window_, MessageText("MSG0216"), LanguageTexts());
    return false;
  }
  ImageSource source;
  QString name;
  if (item != nullptr && item->hasEntry) {
    const VolumeEntry& e = item->entry;
    source = {e.devicePath, 0, 0, e.bytesPerSector};
    if (DescribeImageSource(e.devicePath, source) != 0) return false;
    if (e.partitionNumber <= 0) {
      // The device path alone would mean the whole disk, so the range narrows it to this entry. It
      // is set after DescribeImageSource, which is handed the same struct to fill.
      source.firstSector = e.start;
      source.sectorCount = e.length;
    }
    name = QStringLiteral("%1 (%2, %3).img")
               .arg(e.letter)
               .arg(QString::fromStdString(e.fileSystem), QString::fromStdString(FormatSize(int64_t(e.totalBytes))));
  } else if (item != nullptr) {
    if (DescribeImageSource(item->target, source) != 0) return false;
    // The stem drops the last extension, so both "card.img" and its partition "card.img@1" give
    // "card".
    name = FillPlaceholders(MessageText("MSG1312"),
                            {QString::fromStdString(std::filesystem::path(item->target).stem().string())}) +
           QStringLiteral(".img");
  } else if (node->row.name == QLatin1String("Disk")) {
    const int disk = node->row.tag.toInt();
    const ScanMediaItem* first = node->children.empty() ? nullptr : ItemOfNode(node->children.front().get());
    if (first == nullptr || !first->hasEntry) return false;
    std::filesystem::path diskPath = first->entry.devicePath;
    // A partition's path is exchanged for its disk's: with the disk name "sdb", "/dev/sdb1"
    // becomes "/dev/sdb". An entry without a partition number already names the disk's device.
    if (first->entry.partitionNumber > 0) diskPath = std::filesystem::path("/dev") / first->entry.diskName;
    if (DescribeImageSource(diskPath, source) != 0) return false;
    name = QStringLiteral("%1 %2.img").arg(MessageText("MSG0201")).arg(disk + 1);
  } else {
    return false;
  }
  const auto image = RunCreateImage(&window_, source, name);
  if (!image) return false;
  // From here on the page shows the recovery banner, and the new image is listed and selected,
  // ready to be scanned.
  mode_ = TaskMode::kRecover;
  AddImageFileEntry(QString::fromStdString(image->string()));
  SelectRowOfTarget(QString::fromStdString(image->string()));
  return true;
}

}  // namespace zelvo::ui
