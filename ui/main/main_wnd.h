// The program's only top-level window: a thin wizard that moves between its
// four pages (start, disk, file types, results), starts the scan, the
// listing, the recovery and the imaging in the task windows, and owns the
// media with their engines.
#pragma once

#include <QString>

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "storage/volume_catalog.h"
#include "ui/main/disk_page.h"
#include "ui/main/file_type_page.h"
#include "ui/main/results_page.h"
#include "ui/main/start_page.h"
#include "ui/main/wizard_media.h"
#include "ui/toolkit/menu/assist_menu.h"
#include "ui/toolkit/window/skin_window.h"

class QAbstractButton;
class QLabel;
class QStackedWidget;

namespace zelvo::ui {

class CDeviceMonitor;

// The wizard's pages, in the order of the layout's page stack.
enum class WizardPage { kStart = 0, kDisk = 1, kFileType = 2, kResults = 3 };

// The settling delay after a device came or went.
inline constexpr int kDeviceSettleMs = 5000;
inline constexpr int kTimerDeviceArrived = 0;
inline constexpr int kTimerDeviceRemoved = 1;

// What the window needs from the program around it.
struct MainWndServices {
  std::function<AssistMenuSetup()> assistMenu;         // the assist menu's entries
  std::function<bool(QWidget* owner)> recoveryAllowed;  // the kill switch
  std::function<QString(QWidget* owner)> chooseFolder;  // the recovery destination
  std::function<QString(QWidget* owner)> chooseImage;   // an image file to add
  DiscoverySources discovery = SystemDiscoverySources();
  std::filesystem::path stateFolder;  // the state-folder setting; empty: the usual one
  RepairDialogs repairDialogs;        // a repair's reference clip and folder; empty: the file dialogs
};

class CMainWnd : public CSkinWindow {
  Q_OBJECT

 public:
  explicit CMainWnd(MainWndServices services = {}, QWidget* parent = nullptr);
  ~CMainWnd() override;

  CStartPage& StartPage() { return *start_; }
  CDiskPage& DiskPage() { return *disk_; }
  CFileTypePage& FileTypePage() { return *fileType_; }
  CResultsPage& ResultsPage() { return *results_; }
  const CResultsModel& Results() const { return results_->Model(); }

  // The preview of the file selected on the results page; none by default.
  void SetPreviewHandler(PreviewHandler handler) { results_->SetPreviewHandler(std::move(handler)); }

  // Sets every text again from the current language.
  void ApplyTexts();

  WizardPage CurrentPage() const { return page_; }
  void ShowStartPage();
  void ShowDiskPage();
  void ShowFileTypePage();
  void ShowResultsPage();
  void GoBack();
  void GoNext();

  void StartScan();
  void StartListing();
  void ShowResults();
  void StartRecovery();
  void StartImageCreation();
  // Shows a listing made elsewhere (found by no medium of this window).
  void ShowListing(std::vector<FoundRow> rows);
  // Says why a scan failed, by its cause: no file system (try a deep scan),
  // access refused, unreadable, the state folder.
  void ShowScanProblem(const app::SessionProblem& problem);

 protected:
  void Notify(const TNotifyUI& message) override;
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  // The wizard's own buttons: page moves, the task buttons, the window's.
  bool OnClick(const QString& sender);
  // Offers a notification to the pages, until one takes it.
  void NotifyPages(const TNotifyUI& message);
  std::vector<CWizardPage*> Pages() const;
  void OpenDiskPage(TaskMode mode);
  void SelectTab(QAbstractButton* tab);
  void SetBanner(const PageBanner& banner);
  void ShowPageFrame(WizardPage page);

  MainWndServices services_;
  WizardMedia media_;
  std::unique_ptr<CStartPage> start_;
  std::unique_ptr<CDiskPage> disk_;
  std::unique_ptr<CFileTypePage> fileType_;
  std::unique_ptr<CResultsPage> results_;
  CDeviceMonitor* devices_ = nullptr;

  // The controls around the pages, bound once.
  QStackedWidget* pages_ = nullptr;
  QWidget* toolBar2_ = nullptr;
  QWidget* toolBar3_ = nullptr;
  QWidget* toolButtons_ = nullptr;
  QWidget* subBar1_ = nullptr;
  QWidget* subBar2_ = nullptr;
  QAbstractButton* tabScan_ = nullptr;
  QAbstractButton* tabFileType_ = nullptr;
  QAbstractButton* tabRecover_ = nullptr;
  QAbstractButton* scan_ = nullptr;
  QAbstractButton* recover_ = nullptr;
  QWidget* selectionInfo_ = nullptr;
  QWidget* deepBox_ = nullptr;
  QWidget* advanceScan_ = nullptr;
  QLabel* bannerHeading_ = nullptr;
  QLabel* bannerText_ = nullptr;
  QLabel* bannerLogo_ = nullptr;
  QWidget* maximise_ = nullptr;
  QWidget* restore_ = nullptr;

  WizardPage page_ = WizardPage::kStart;
  bool scanFromFileTypePage_ = false;
  bool lastScanDeep_ = true;
  bool scanRunning_ = false;
  // The task windows' finished messages arrive while their modal loop still
  // runs (and the media are lent to them): they are acted on once it returns.
  bool inTask_ = false;
  bool scanFinished_ = false;
  bool searchFinished_ = false;
  // The window was closed during a task and the task stopped: nothing more
  // starts, and the window closes once the task window has gone.
  bool closeAfterTask_ = false;
};

}  // namespace zelvo::ui
