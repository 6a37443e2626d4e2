#include "ui/main/main_wnd.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBoxLayout>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QTimer>

#include "shell/language_manager.h"
#include "ui/main/device_monitor.h"
#include "ui/tasks/scan_process_wnd.h"
#include "ui/tasks/search_process_wnd.h"
#include "ui/tasks/task_texts.h"
#include "ui/toolkit/controls/disk_list.h"
#include "ui/toolkit/menu/assist_keys.h"
#include "ui/toolkit/popup/message_box.h"
#include "ui/toolkit/skin/skin_icons.h"
#include "ui/toolkit/window/desktop_close.h"
#include "ui/toolkit/window/focus_order.h"

namespace zelvo::ui {
namespace {

void SetShown(QWidget* widget, bool shown) {
  if (widget != nullptr) widget->setVisible(shown);
}

}  // namespace

CMainWnd::CMainWnd(MainWndServices services, QWidget* parent)
    : CSkinWindow(parent), services_(std::move(services)) {
  setObjectName(QStringLiteral("FileRecoveryWnd"));
  LoadSkin(QStringLiteral("skin.xml"));
  pages_ = FindControl<QStackedWidget>(QStringLiteral("TabPage"));
  toolBar2_ = FindControl(QStringLiteral("ToolBar2"));
  toolBar3_ = FindControl(QStringLiteral("ToolBar3"));
  toolButtons_ = FindControl(QStringLiteral("ToolBtn"));
  subBar1_ = FindControl(QStringLiteral("SubBar1"));
  subBar2_ = FindControl(QStringLiteral("SubBar2"));
  tabScan_ = FindControl<QAbstractButton>(QStringLiteral("TabScan"));
  tabFileType_ = FindControl<QAbstractButton>(QStringLiteral("TabFileType"));
  tabRecover_ = FindControl<QAbstractButton>(QStringLiteral("TabRecover"));
  scan_ = FindControl<QAbstractButton>(QStringLiteral("BtnScan"));
  recover_ = FindControl<QAbstractButton>(QStringLiteral("BtnRecover"));
  selectionInfo_ = FindControl(QStringLiteral("SelectedFileInfo"));
  deepBox_ = FindControl(QStringLiteral("ChkDeepScan"));
  advanceScan_ = FindControl(QStringLiteral("BtnAdvanceScan"));
  bannerHeading_ = FindControl<QLabel>(QStringLiteral("Txt1"));
  bannerText_ = FindControl<QLabel>(QStringLiteral("Txt2"));
  bannerLogo_ = FindControl<QLabel>(QStringLiteral("ToolBar2Logo"));
  maximise_ = FindControl(QStringLiteral("maxbtn"));
  restore_ = FindControl(QStringLiteral("restorebtn"));
  // The banner's lines wrap rather than clip, whatever the language and the
  // selection beside them; its band grows to hold them.
  if (bannerHeading_ != nullptr) bannerHeading_->setWordWrap(true);
  if (toolBar2_ != nullptr) {
    toolBar2_->setMaximumHeight(QWIDGETSIZE_MAX);
    // The lines take the band's width before the gap beside the selection does.
    auto* row = qobject_cast<QBoxLayout*>(toolBar2_->layout());
    if (auto* lines = toolBar2_->findChild<QLayout*>(QStringLiteral("bannerTexts")); row != nullptr && lines != nullptr)
      row->setStretchFactor(lines, 1);
  }
  start_ = std::make_unique<CStartPage>(*this);
  disk_ = std::make_unique<CDiskPage>(*this, media_, services_.discovery, services_.chooseImage);
  fileType_ = std::make_unique<CFileTypePage>(*this);
  results_ = std::make_unique<CResultsPage>(*this, media_);
  results_->SetRepairDialogs(services_.repairDialogs);
  if (auto* minimise = FindControl<QAbstractButton>(QStringLiteral("minbtn")))
    connect(minimise, &QAbstractButton::clicked, this, &QWidget::showMinimized);
  if (services_.assistMenu)
    new CAssistKeys(this, FindControl<QAbstractButton>(QStringLiteral("BtnAssist")), services_.assistMenu);
  // The desktop's close asks the running task first, as the task window's own close does.
  RouteDesktopClose(this);
  devices_ = new CDeviceMonitor(this);
  // The list is read again once a burst of device events has had time to
  // settle. The wait starts at a burst's first event and later events do
  // not extend it: a machine whose devices keep coming and going (a flapping
  // reader, loop devices set up by other programs) would otherwise never
  // see its list refreshed. Events after the refresh start a new wait.
  const auto settleThenRefresh = [this](int timer) {
    if (!TimerPending(timer)) SetTimer(timer, kDeviceSettleMs);
  };
  connect(devices_, &CDeviceMonitor::deviceArrived, this, [settleThenRefresh] { settleThenRefresh(kTimerDeviceArrived); });
  connect(devices_, &CDeviceMonitor::deviceRemoved, this, [settleThenRefresh] { settleThenRefresh(kTimerDeviceRemoved); });
  ApplyTexts();
  disk_->Refresh(DiskRefresh::kFull, true);
  ShowStartPage();
}

CMainWnd::~CMainWnd() = default;

void CMainWnd::ApplyTexts() {
  const TextSource texts = LanguageTexts();
  ApplySectionTexts(texts("MainWnd"));
  const QString name = MessageText("MSG1209");
  if (auto* label = FindControl<QLabel>(QStringLiteral("LblProductName"))) {
    label->setText(name.isEmpty() ? QStringLiteral("Zelvo Video Recovery") : name);
    label->setAccessibleName(label->text());
    // The title line repeats nothing the product name says already.
    if (auto* title = FindControl<QLabel>(QStringLiteral("MainTitle"))) title->setVisible(title->text() != label->text());
  }
  for (CWizardPage* page : Pages()) page->ApplyTexts();
  // The banner and the panels carry texts of the page shown: set them again.
  switch (page_) {
    case WizardPage::kDisk: ShowDiskPage(); break;
    case WizardPage::kFileType: ShowFileTypePage(); break;
    case WizardPage::kResults: ShowResultsPage(); results_->RebuildTypeTree(); break;
    default: break;
  }
}

void CMainWnd::SelectTab(QAbstractButton* tab) {
  if (tab != nullptr && tab->isEnabled()) {
    if (tab->isChecked()) SendNotify({tab->objectName(), QStringLiteral("selectchanged"), tab, true});
    else tab->setChecked(true);
  }
}

void CMainWnd::SetBanner(const PageBanner& banner) {
  if (bannerHeading_ != nullptr) {
    bannerHeading_->setText(MessageText(banner.heading));
    bannerHeading_->setStyleSheet(QStringLiteral("color: %1; font-weight: bold;").arg(banner.colour));
    bannerHeading_->show();
  }
  if (bannerText_ != nullptr) {
    bannerText_->setText(banner.text);
    bannerText_->show();
  }
  if (bannerLogo_ != nullptr) bannerLogo_->setPixmap(SkinIcon(banner.icon, banner.picture).pixmap(40, 40));
}

// Each page change puts the keyboard on the page's first control.
void CMainWnd::ShowPageFrame(WizardPage page) {
  page_ = page;
  if (pages_ != nullptr) {
    pages_->setCurrentIndex(int(page));
    FocusFirstControl(pages_->currentWidget());
  }
}

void CMainWnd::ShowStartPage() {
  SetShown(toolBar2_, false);
  SetShown(toolBar3_, false);
  SetShown(toolButtons_, false);
  SetShown(subBar1_, true);
  SetShown(subBar2_, false);
  ShowPageFrame(WizardPage::kStart);
  start_->Enter();
}

void CMainWnd::ShowDiskPage() {
  const bool recover = disk_->Mode() == TaskMode::kRecover;
  SetShown(toolBar2_, true);
  SetShown(toolBar3_, true);
  SetShown(toolButtons_, true);
  SetShown(subBar1_, false);
  SetShown(subBar2_, true);
  SetShown(scan_, recover);
  SetShown(tabRecover_, recover);
  SetShown(tabFileType_, recover);
  SetShown(recover_, false);
  SetShown(selectionInfo_, false);
  SetShown(deepBox_, recover);
  SetShown(advanceScan_, recover);
  if (tabScan_ != nullptr) {
    const QSignalBlocker quiet(tabScan_);
    tabScan_->setChecked(true);
    tabScan_->setText(recover ? MessageText("MSG0503") : MessageText("MSG0211"));
  }
  SetBanner(disk_->Banner());
  ShowPageFrame(WizardPage::kDisk);
  disk_->Enter();
}

void CMainWnd::ShowFileTypePage() {
  if (tabFileType_ != nullptr) {
    const QSignalBlocker quiet(tabFileType_);
    tabFileType_->setChecked(true);
  }
  SetShown(scan_, true);
  SetShown(advanceScan_, false);
  SetShown(recover_, false);
  SetShown(selectionInfo_, false);
  SetBanner(fileType_->Banner());
  ShowPageFrame(WizardPage::kFileType);
}

void CMainWnd::ShowResultsPage() {
  SetShown(scan_, false);
  SetShown(advanceScan_, false);
  SetShown(recover_, true);
  SetShown(selectionInfo_, true);
  SetShown(deepBox_, false);
  SetBanner(results_->Banner());
  if (tabRecover_ != nullptr) {
    const QSignalBlocker quiet(tabRecover_);
    tabRecover_->setChecked(true);
  }
  ShowPageFrame(WizardPage::kResults);
  results_->UpdateSelectionLabel();
}

void CMainWnd::GoBack() {
  switch (page_) {
    case WizardPage::kDisk: ShowStartPage(); break;
    case WizardPage::kFileType: SelectTab(tabScan_); break;
    case WizardPage::kResults: SelectTab(scanFromFileTypePage_ ? tabFileType_ : tabScan_); break;
    default: break;
  }
}

void CMainWnd::GoNext() {
  switch (page_) {
    case WizardPage::kStart: OpenDiskPage(disk_->Mode()); break;
    case WizardPage::kDisk:
      if (scan_ != nullptr && scan_->isEnabled()) ShowFileTypePage();
      else ShowMessageBox(kMessageInformation, this, MessageText("MSG1309"), LanguageTexts());
      break;
    case WizardPage::kFileType: SelectTab(tabRecover_); break;
    default: ShowStartPage(); break;
  }
}

void CMainWnd::OpenDiskPage(TaskMode mode) {
  disk_->Prepare(mode);
  ShowDiskPage();
}

bool CMainWnd::OnClick(const QString& sender) {
  struct Click {
    const char* sender;
    void (*act)(CMainWnd& window);
  };
  static const Click kClicks[] = {
      {"BtnStart",
       [](CMainWnd& w) {
         w.disk_->SetDeepScan(true);
         w.OpenDiskPage(TaskMode::kRecover);
       }},
      {"BtnRecoverMode", [](CMainWnd& w) { w.OpenDiskPage(TaskMode::kRecover); }},
      {"BtnCreateImageMode", [](CMainWnd& w) { w.OpenDiskPage(TaskMode::kCreateImage); }},
      {"BtnScan", [](CMainWnd& w) { w.disk_->Mode() == TaskMode::kCreateImage ? w.StartImageCreation() : w.StartScan(); }},
      {"BtnRecover", [](CMainWnd& w) { w.StartRecovery(); }},
      {"BtnPrev", [](CMainWnd& w) { w.GoBack(); }},
      {"BtnNext", [](CMainWnd& w) { w.GoNext(); }},
      {"BtnCreateImage", [](CMainWnd& w) { w.StartImageCreation(); }},
      {"BtnAdvanceScan", [](CMainWnd& w) { w.SelectTab(w.tabFileType_); }},
      {"BtnDeepScanAgain",
       [](CMainWnd& w) {
         w.disk_->SetDeepScan(true);
         w.StartScan();
       }},
      {"BtnAssist",
       [](CMainWnd& w) {
         if (w.services_.assistMenu)
           OpenAssistMenu(w.FindControl<QAbstractButton>(QStringLiteral("BtnAssist")), w.services_.assistMenu());
       }},
      {"maxbtn", [](CMainWnd& w) { w.showMaximized(); }},
      {"restorebtn", [](CMainWnd& w) { w.showNormal(); }},
      {"closebtn", [](CMainWnd& w) { w.close(); }},
  };
  for (const Click& click : kClicks)
    if (sender == QLatin1String(click.sender)) {
      click.act(*this);
      return true;
    }
  return false;
}

void CMainWnd::Notify(const TNotifyUI& message) {
  const QString& s = message.sender;
  const QString& t = message.type;
  if (t == QLatin1String("timer")) {
    const int id = message.wParam.toInt();
    if (id != kTimerDeviceArrived && id != kTimerDeviceRemoved) return;
    KillTimer(id);
    const bool lost = disk_->Refresh(id == kTimerDeviceArrived ? DiskRefresh::kArrived : DiskRefresh::kRemoved, !scanRunning_);
    if (lost && page_ == WizardPage::kDisk) ShowDiskPage();
    return;
  }
  if (t == QLatin1String("click") && OnClick(s)) return;
  if (t == QLatin1String("list_item_dbclick") && s == QLatin1String("DiskList")) {
    // A medium's row scans it, as the Scan button does; a disk's row opens
    // or closes instead (the list's own rule).
    auto* list = FindControl<CDiskListUI>(s);
    const ListNode* node = list != nullptr ? list->NodeAt(message.wParam.toInt()) : nullptr;
    if (node != nullptr && node->children.empty() && disk_->Mode() == TaskMode::kRecover) StartScan();
    return;
  }
  if (t == QLatin1String("selectchanged") && message.wParam.toBool()) {
    if (s == QLatin1String("TabScan")) ShowDiskPage();
    else if (s == QLatin1String("TabFileType")) ShowFileTypePage();
    else if (s == QLatin1String("TabRecover")) ShowResultsPage();
    else return NotifyPages(message);
    return;
  }
  NotifyPages(message);
}

void CMainWnd::NotifyPages(const TNotifyUI& message) {
  for (CWizardPage* page : Pages())
    if (page->OnNotify(message)) return;
}

// The pages made so far: a page's controls may notify while the next one is made.
std::vector<CWizardPage*> CMainWnd::Pages() const {
  std::vector<CWizardPage*> pages;
  for (CWizardPage* page : std::initializer_list<CWizardPage*>{start_.get(), disk_.get(), fileType_.get(), results_.get()})
    if (page != nullptr) pages.push_back(page);
  return pages;
}

bool CMainWnd::event(QEvent* event) {
  if (event->type() == kMsgScanFinished) {
    // The listing uses the media that the open task window still holds, so only a flag is set
    // here; the step follows once that window has returned.
    if (inTask_) scanFinished_ = true;
    else StartListing();
    return true;
  }
  if (event->type() == kMsgSearchFinished) {
    if (inTask_) searchFinished_ = true;
    else ShowResults();
    return true;
  }
  if (event->type() == kMsgLanguageChanged) {
    ApplyTexts();
    return true;
  }
  return CSkinWindow::event(event);
}

// Enter and Escape do not close the window or start anything by themselves:
// Enter presses the button that has the focus, and nothing else.
void CMainWnd::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) return;
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    auto* focused = focusWidget();
    if ((qobject_cast<QPushButton*>(focused) != nullptr || qobject_cast<QToolButton*>(focused) != nullptr) &&
        focused->isVisible() && focused->isEnabled())
      static_cast<QAbstractButton*>(focused)->click();
    return;
  }
  CSkinWindow::keyPressEvent(event);
}

// While a task window runs, closing asks it to stop, with its own question;
// once stopped, the window closes when the task window has gone.
void CMainWnd::closeEvent(QCloseEvent* event) {
  auto* task = qobject_cast<CTaskWnd*>(QApplication::activeModalWidget());
  if (task == nullptr && !inTask_) return CSkinWindow::closeEvent(event);
  event->ignore();
  if (task == nullptr || closeAfterTask_) return;
  task->close();
  if (task->isVisible() && !task->StopWasConfirmed()) return;  // the user goes on
  closeAfterTask_ = true;
  connect(task, &QObject::destroyed, this, [this] { QTimer::singleShot(0, this, [this] { close(); }); });
}

void CMainWnd::changeEvent(QEvent* event) {
  if (event->type() == QEvent::WindowStateChange) {
    SetShown(maximise_, !isMaximized());
    SetShown(restore_, isMaximized());
  }
  CSkinWindow::changeEvent(event);
}

}  // namespace zelvo::ui
