// The wizard's disk page: the media list from the volume catalogue and the
// image files, its refreshes after devices came or went, its side panel,
// the deep-scan box and the image of a medium.
#pragma once

#include <QString>

#include <functional>
#include <vector>

#include "storage/volume_catalog.h"
#include "ui/main/wizard_media.h"
#include "ui/main/wizard_page.h"

class QCheckBox;
class QLabel;

namespace zelvo::ui {

class CDiskListUI;
struct ListNode;

// What the disk page is opened for: a medium to recover from or to image.
enum class TaskMode { kRecover, kCreateImage };

// A refresh of the media list: all of it, or after devices arrived or were removed.
enum class DiskRefresh { kFull, kArrived, kRemoved };

class CDiskPage : public CWizardPage {
 public:
  CDiskPage(CSkinWindow& window, WizardMedia& media, DiscoverySources discovery,
            std::function<QString(QWidget* owner)> chooseImage);

  bool OnNotify(const TNotifyUI& message) override;
  // The disk and image-group captions and the side panel in the current language.
  void ApplyTexts() override;

  // Readies the list for `mode`: the image rows only when recovering, a
  // medium selected when none is.
  void Prepare(TaskMode mode);
  TaskMode Mode() const { return mode_; }
  // The Scan button's state, as the page is shown.
  void Enter();
  PageBanner Banner() const;

  // Returns whether the selected medium went away with it.
  bool Refresh(DiskRefresh refresh, bool selectArrivals);
  // Adds an image row (with its partitions under it); returns its list node.
  ListNode* AddImageFileEntry(const QString& path);
  bool SelectRowOfTarget(const QString& target);
  void ShowDiskInformation();

  bool MediumChosen() const { return mediumChosen_; }
  void SetDeepScan(bool deep);
  bool DeepScan() const { return deepScan_; }
  // The items the selected row stands for: the medium, or a disk's media.
  std::vector<int> SelectedItems() const;
  // Images the selected row to a file the user chooses and adds that image;
  // returns whether it did.
  bool CreateImageOfSelection();

 private:
  ScanMediaItem* ItemOfNode(const ListNode* node) const;
  ListNode* AddVolumeRow(const VolumeEntry& entry);
  // The disk node of the medium that holds `entry`. Disks are told apart by
  // the kernel's name and medium sequence: disk numbers move as other disks
  // come and go.
  ListNode* DiskNodeOf(const VolumeEntry& entry) const;

  WizardMedia& media_;
  DiscoverySources discovery_;
  std::function<QString(QWidget* owner)> chooseImage_;
  CDiskListUI* diskList_ = nullptr;
  QWidget* scan_ = nullptr;
  QCheckBox* deepBox_ = nullptr;
  std::vector<QLabel*> infoLabels_;

  TaskMode mode_ = TaskMode::kRecover;
  bool deepScan_ = true;
  bool mediumChosen_ = false;
  std::vector<VolumeEntry> lastCatalog_;
  ListNode* imageGroup_ = nullptr;
  uint16_t imageCounter_ = 1000;
};

}  // namespace zelvo::ui
