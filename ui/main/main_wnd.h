// The program's only top-level window: a wizard of four pages (start, disk,
// file types, results) that starts the scan, the listing and the recovery
// in the task windows and owns the media with their engines.
#pragma once

#include <QTreeWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "storage/volume_catalog.h"
#include "ui/main/results_model.h"
#include "ui/tasks/scan_media_item.h"
#include "ui/toolkit/menu/assist_menu.h"
#include "ui/toolkit/window/skin_window.h"

class QStandardItem;

namespace zelvo::ui {

class CDeviceMonitor;
class CDiskListUI;
class CFileTreeUI;
class CPaginationUI;
struct ListNode;

enum WizardPage { kStartPage = 0, kDiskPage = 1, kFileTypePage = 2, kResultsPage = 3 };

// Files shown per page of the file list.
inline constexpr size_t kFileListPageSize = 200;
// The settling delay after a device came or went.
inline constexpr int kDeviceSettleMs = 5000;
inline constexpr int kTimerDeviceArrived = 0;
inline constexpr int kTimerDeviceRemoved = 1;

// Shows a found file of `engine` in the results page's preview pane.
using PreviewHandler = std::function<void(QWidget* pane, IFileRecoveryParse* engine, const FoundFileRecord& record)>;

// What the window needs from the program around it.
struct MainWndServices {
  std::function<AssistMenuSetup()> assistMenu;         // the assist menu's entries
  std::function<bool(QWidget* owner)> recoveryAllowed;  // the kill switch
  std::function<QString(QWidget* owner)> chooseFolder;  // the recovery destination
  std::function<QString(QWidget* owner)> chooseImage;   // an image file to add
  DiscoverySources discovery = SystemDiscoverySources();
  std::filesystem::path stateFolder;  // the state-folder setting; empty: the usual one
};

class CMainWnd : public CSkinWindow {
  Q_OBJECT

 public:
  explicit CMainWnd(MainWndServices services = {}, QWidget* parent = nullptr);
  ~CMainWnd() override;

  // The preview of the file selected on the results page; none by default.
  void SetPreviewHandler(PreviewHandler handler) { preview_ = std::move(handler); }

  // Sets every text again from the current language.
  void ApplyTexts();

  int CurrentPage() const;
  void ShowStartPage();
  void ShowDiskPage();
  void ShowFileTypePage();
  void ShowResultsPage();
  void GoBack();
  void GoNext();

  // 0 full, 1 devices arrived, 2 devices removed.
  void RefreshDiskList(int mode);
  // Adds an image row (with its partitions under it); returns its list node.
  ListNode* AddImageFileEntry(const QString& path);
  void PrepareDiskPage(int taskMode);
  void ShowDiskInformation();
  bool SelectRowOfTarget(const QString& target);

  void SetDeepScan(bool deep);
  void StartScan();
  void StartListing();
  void ShowResults();
  void StartRecovery();
  void StartImageCreation();

  // Results page.
  const CResultsModel& Results() const { return results_; }
  // Shows a listing made elsewhere (found by no medium of this window).
  void ShowListing(std::vector<FoundRow> rows);
  int FilePageCount() const;
  void ShowNodeFiles(const QString& extension);
  void ShowFilePage(int page);
  void SortFileList(int column);
  void UpdateSelectionLabel();
  // Says why a scan failed, by its cause: no file system (try a deep scan),
  // access refused, unreadable, the state folder.
  void ShowScanProblem(const app::SessionProblem& problem);
  // The engine that found row `row` of the results.
  IFileRecoveryParse* EngineOfRow(uint32_t row) const;

 protected:
  void Notify(const TNotifyUI& message) override;
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  ScanMediaItem* ItemOfNode(const ListNode* node) const;
  ListNode* AddVolumeRow(const VolumeEntry& entry);
  ListNode* DiskNodeOf(int32_t diskNumber) const;
  void SelectTab(const QString& name);
  void SetBanner(const char* txt1, const QString& txt2, const QString& colour, const QString& icon,
                 const QString& picture);
  void RebuildTypeTree();
  void OnFileRowChanged(QTreeWidgetItem* item, int column);
  void OnTreeTick(const QString& nodeName);
  void SyncListTicks();
  void UpdateTickBoxes();
  // The state column's text of a row, in the current language.
  QString StateText(const FoundRow& row) const;

  QString Text(const char* key) const;

  MainWndServices services_;
  PreviewHandler preview_;
  CDiskListUI* diskList_ = nullptr;
  CFileTreeUI* typeTree_ = nullptr;
  QTreeWidget* fileList_ = nullptr;
  CPaginationUI* pagination_ = nullptr;
  CDeviceMonitor* devices_ = nullptr;

  int taskMode_ = 0;
  bool deepScan_ = true;
  bool mediumChosen_ = false;
  bool scanFromFileTypePage_ = false;
  bool scanRunning_ = false;
  int page_ = kStartPage;
  // The task windows' finished messages arrive while their modal loop still
  // runs (and the media are lent to them): they are acted on once it returns.
  bool inTask_ = false;
  bool scanFinished_ = false;
  bool searchFinished_ = false;

  // The media rows' items, by the index their rows carry as tag.
  std::vector<std::unique_ptr<ScanMediaItem>> items_;
  std::vector<VolumeEntry> lastCatalog_;
  std::vector<int> lastScanned_;   // items handed to the last scan
  std::vector<int> listedItems_;   // items of the last listing, by FoundRow::media
  ListNode* imageGroup_ = nullptr;
  uint16_t imageCounter_ = 1000;

  CResultsModel results_;
  QString shownGroup_;
  std::vector<uint32_t>* shownRows_ = nullptr;
  bool fillingList_ = false;
  int sortColumn_ = -1;
  int sortDirection_ = 0;
};

}  // namespace zelvo::ui
