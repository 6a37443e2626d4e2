/*
 * Drives the wizard: controls are looked up in the skin by name, and their clicks, ticks, tab
 * changes and timers reach Notify, which sorts them by type and then by sender. The four page
 * methods set page_, and Back, Next, Enter and a language change decide from it what to do. The
 * pages share toolbar controls, so what one page hides another has to show again. The ends of a
 * scan and a search come in as events, kept as flags while inTask_ is set and acted on at once
 * otherwise.
 */
#include "ui/main/main_wnd.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QStackedWidget>

#include "shell/language_manager.h"
#include "ui/main/device_monitor.h"
#include "ui/main/name_column_fit.h"
#include "ui/tasks/create_image_flow.h"
#include "ui/tasks/recover_process_wnd.h"
#include "ui/tasks/scan_process_wnd.h"
#include "ui/tasks/search_process_wnd.h"
#include "ui/tasks/task_texts.h"
#include "ui/toolkit/controls/disk_list.h"
#include "ui/toolkit/controls/file_tree.h"
#include "ui/toolkit/controls/pagination.h"
#include "ui/toolkit/popup/message_box.h"
#include "ui/toolkit/skin/skin_icons.h"

namespace zelvo::ui {

CMainWnd::CMainWnd(MainWndServices services, QWidget* parent)
    : CSkinWindow(parent), services_(std::move(services)) {
  setObjectName(QStringLiteral("FileRecoveryWnd"));
  // The skin is loaded before the lookups below, as the named controls come from it. A pointer may
  // stay null, so it is tested before use.
  LoadSkin(QStringLiteral("skin.xml"));
  diskList_ = FindControl<CDiskListUI>(QStringLiteral("DiskList"));
  typeTree_ = FindControl<CFileTreeUI>(QStringLiteral("TypeTree"));
  fileList_ = FindControl<QTreeWidget>(QStringLiteral("FileList"));
  pagination_ = FindControl<CPaginationUI>(QStringLiteral("Pagination"));
  if (diskList_ != nullptr) {
    diskList_->SetColumns({QStringLiteral("Media Name"), QStringLiteral("Type"), QStringLiteral("Size")}, {250, 170, 100});
    diskList_->setAccessibleName(QStringLiteral("Media"));
  }
  if (fileList_ != nullptr) {
    const int widths[] = {180, 80, 140, 140, 120, 50, 100};
    for (int i = 0; i < 7; ++i) fileList_->setColumnWidth(i, widths[i]);
    // The last column must not stretch, or it would take the free width meant for column 0.
    fileList_->header()->setStretchLastSection(false);
    fileList_->header()->setSectionsClickable(true);
    // Times and states are never cut; the name takes what the others leave.
    for (int column : {2, 3, 6}) fileList_->header()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    FitNameColumn(fileList_, kNameColumnMinWidth);
    connect(fileList_, &QTreeWidget::itemChanged, this, &CMainWnd::OnFileRowChanged);
    connect(fileList_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
      // Filling the list can also move the current item, and a list without a current item passes
      // null; neither should reach the preview.
      if (item == nullptr || fillingList_) return;
      // Column 0 carries the file's index into Rows() as user data. Sorting reorders the indexes
      // of a group, not the rows, so the index still names the same file. The range test covers an
      // index beyond the current rows, and preview_ is tested because calling an empty
      // std::function throws.
      const uint32_t row = item->data(0, Qt::UserRole).toUInt();
      if (row < results_.Rows().size() && preview_)
        preview_(FindControl(QStringLiteral("PreviewEdit")), EngineOfRow(row), results_.Rows()[row].record());
    });
  }
  if (typeTree_ != nullptr) {
    for (const char* node : {"NodePhoto", "NodeVideo", "NodeAudio", "NodeDocument", "NodeArchive", "NodeOther"})
      typeTree_->AddNode(nullptr, QString::fromLatin1(node), QString());
  }
  if (auto* minimise = FindControl<QAbstractButton>(QStringLiteral("minbtn")))
    connect(minimise, &QAbstractButton::clicked, this, &QWidget::showMinimized);
  devices_ = new CDeviceMonitor(this);
  // A device change only starts a timer; the list is read again in the timer branch of Notify,
  // after 5000 ms. Arrival and removal have separate ids, so that both can be pending.
  connect(devices_, &CDeviceMonitor::deviceArrived, this, [this] { SetTimer(kTimerDeviceArrived, kDeviceSettleMs); });
  connect(devices_, &CDeviceMonitor::deviceRemoved, this, [this] { SetTimer(kTimerDeviceRemoved, kDeviceSettleMs); });
  // page_ still has its initial value kStartPage here, so ApplyTexts sets texts but calls no page
  // method.
  ApplyTexts();
  RefreshDiskList(0);
  ShowStartPage();
}

CMainWnd::~CMainWnd() = default;

QString CMainWnd::Text(const char* key) const { return SectionText(LanguageTexts()("Messages"), key); }

// Runs from the constructor and again when the language changes. The skin's section is applied
// first, so that the labels set one by one afterwards keep their own texts.
void CMainWnd::ApplyTexts() {
  const TextSource texts = LanguageTexts();
  ApplySectionTexts(texts("MainWnd"));
  const QString name = Text("MSG1209");
  if (auto* label = FindControl<QLabel>(QStringLiteral("LblProductName"))) {
    // An empty message falls back to the fixed name, so the label and its accessible name are not
    // left blank.
    label->setText(name.isEmpty() ? QStringLiteral("Zelvo Video Recovery") : name);
    label->setAccessibleName(label->text());
    // The title line repeats nothing the product name says already.
    if (auto* title = FindControl<QLabel>(QStringLiteral("MainTitle"))) title->setVisible(title->text() != label->text());
  }
  if (auto* info = FindControl<QLabel>(QStringLiteral("StartInfo"))) info->setText(Text("MSG0101"));
  // The banner and the panels carry texts of the page shown: set them again.
  switch (page_) {
    // Calling the page method again keeps the user on the same page, since it sets page_ to the
    // value it already has.
    case kDiskPage: ShowDiskPage(); ShowDiskInformation(); break;
    case kFileTypePage: ShowFileTypePage(); break;
    case kResultsPage: ShowResultsPage(); RebuildTypeTree(); break;
    default: break;
  }
  UpdateSelectionLabel();
}

int CMainWnd::CurrentPage() const { return page_; }

// Goes to a page by way of its tab; a missing or disabled tab leaves the page as it is. Checking a
// tab that is already checked emits no signal, so the notification is then sent by hand. That case
// is real: Next on the disk page calls ShowFileTypePage without touching the tabs, so TabScan can
// still be checked when Back selects it.
void CMainWnd::SelectTab(const QString& name) {
  if (auto* tab = FindControl<QAbstractButton>(name); tab != nullptr && tab->isEnabled()) {
    if (tab->isChecked()) SendNotify({name, QStringLiteral("selectchanged"), tab, true});
    else tab->setChecked(true);
  }
}

// txt1 is a message key looked up here, while txt2 is finished text, so that a caller can fill in
// values first, as ShowResultsPage does with its count.
void CMainWnd::SetBanner(const char* txt1, const QString& txt2, const QString& colour, const QString& icon,
                         const QString& picture) {
  if (auto* label = FindControl<QLabel>(QStringLiteral("Txt1"))) {
    label->setText(Text(txt1));
    label->setStyleSheet(QStringLiteral("color: %1; font-weight: bold;").arg(colour));
    label->show();
  }
  if (auto* label = FindControl<QLabel>(QStringLiteral("Txt2"))) {
    label->setText(txt2);
    label->show();
  }
  if (auto* logo = FindControl<QLabel>(QStringLiteral("ToolBar2Logo")))
    logo->setPixmap(SkinIcon(icon, picture).pixmap(40, 40));
}

// Lets the page methods name controls without testing each lookup: a null widget is skipped.
static void SetShown(QWidget* widget, bool shown) {
  if (widget != nullptr) widget->setVisible(shown);
}

// Hides the toolbars of the later pages and swaps SubBar2 for SubBar1. Only ShowDiskPage turns
// this round; the file type and results pages leave these bars as they find them.
void CMainWnd::ShowStartPage() {
  page_ = kStartPage;
  SetShown(FindControl(QStringLiteral("ToolBar2")), false);
  SetShown(FindControl(QStringLiteral("ToolBar3")), false);
  SetShown(FindControl(QStringLiteral("ToolBtn")), false);
  SetShown(FindControl(QStringLiteral("SubBar1")), true);
  SetShown(FindControl(QStringLiteral("SubBar2")), false);
  if (auto* pages = FindControl<QStackedWidget>(QStringLiteral("TabPage"))) pages->setCurrentIndex(kStartPage);
  if (auto* start = FindControl(QStringLiteral("BtnStart"))) start->setFocus();
}

// Reads taskMode_, so callers set that first. Mode 0 is recovery, with the scan button, the
// recover tab and the deep-scan box; other values mean image creation, which hides all three and
// uses its own tab text and banner.
void CMainWnd::ShowDiskPage() {
  page_ = kDiskPage;
  SetShown(FindControl(QStringLiteral("ToolBar2")), true);
  SetShown(FindControl(QStringLiteral("ToolBar3")), true);
  SetShown(FindControl(QStringLiteral("ToolBtn")), true);
  SetShown(FindControl(QStringLiteral("SubBar1")), false);
  SetShown(FindControl(QStringLiteral("SubBar2")), true);
  SetShown(FindControl(QStringLiteral("BtnScan")), taskMode_ == 0);
  SetShown(FindControl(QStringLiteral("TabRecover")), taskMode_ == 0);
  SetShown(FindControl(QStringLiteral("BtnRecover")), false);
  SetShown(FindControl(QStringLiteral("SelectedFileInfo")), false);
  SetShown(FindControl(QStringLiteral("ChkDeepScan")), taskMode_ == 0);
  if (auto* tab = FindControl<QAbstractButton>(QStringLiteral("TabScan"))) {
    // Checking the tab would otherwise send selectchanged, and Notify would call this method
    // again.
    const QSignalBlocker quiet(tab);
    tab->setChecked(true);
    tab->setText(taskMode_ == 0 ? Text("MSG0503") : Text("MSG0211"));
  }
  if (taskMode_ == 0) SetBanner("MSG0501", Text("MSG0502"), QStringLiteral("#0089BE"), QStringLiteral("drive-harddisk"),
                                QStringLiteral("drive.png"));
  else SetBanner("MSG0212", Text("MSG0213"), QStringLiteral("#0089BE"), QStringLiteral("media-record"),
                     QStringLiteral("image_file.png"));
  if (auto* pages = FindControl<QStackedWidget>(QStringLiteral("TabPage"))) pages->setCurrentIndex(kDiskPage);
  if (auto* scan = FindControl<QWidget>(QStringLiteral("BtnScan"))) {
    // The button stays disabled until a medium is chosen, with the reason as its tooltip. GoNext
    // reads this enabled state to decide whether to move on, so a change here also changes what
    // Next does.
    scan->setEnabled(mediumChosen_);
    scan->setToolTip(mediumChosen_ ? QString() : Text("MSG0505"));
  }
}

void CMainWnd::ShowFileTypePage() {
  page_ = kFileTypePage;
  SetShown(FindControl(QStringLiteral("BtnScan")), true);
  SetShown(FindControl(QStringLiteral("BtnRecover")), false);
  SetShown(FindControl(QStringLiteral("SelectedFileInfo")), false);
  SetBanner("MSG0601", Text("MSG0602"), QStringLiteral("#E47100"), QStringLiteral("preferences-other"),
            QStringLiteral("photo.png"));
  if (auto* pages = FindControl<QStackedWidget>(QStringLiteral("TabPage"))) pages->setCurrentIndex(kFileTypePage);
}

void CMainWnd::ShowResultsPage() {
  page_ = kResultsPage;
  SetShown(FindControl(QStringLiteral("BtnScan")), false);
  SetShown(FindControl(QStringLiteral("BtnRecover")), true);
  SetShown(FindControl(QStringLiteral("SelectedFileInfo")), true);
  SetShown(FindControl(QStringLiteral("ChkDeepScan")), false);
  // The message is escaped before the count goes in, so that a "<" or "&" in a translation shows
  // as itself while the count keeps its bold tag.
  const QString count = QStringLiteral("<b style=\"color:#316D1E\">%1</b>").arg(results_.Rows().size());
  SetBanner("MSG0801", FillPlaceholders(Text("MSG0802").toHtmlEscaped(), {count}), QStringLiteral("#316D1E"),
            QStringLiteral("document-save"), QStringLiteral("video.png"));
  if (auto* tab = FindControl<QAbstractButton>(QStringLiteral("TabRecover"))) {
    // Blocked for the same reason as TabScan in ShowDiskPage.
    const QSignalBlocker quiet(tab);
    tab->setChecked(true);
  }
  if (auto* pages = FindControl<QStackedWidget>(QStringLiteral("TabPage"))) pages->setCurrentIndex(kResultsPage);
  UpdateSelectionLabel();
}

// From the results, Back returns to the page that scanFromFileTypePage_ records. The steps through
// SelectTab do nothing when the tab is disabled.
void CMainWnd::GoBack() {
  switch (page_) {
    case kDiskPage: ShowStartPage(); break;
    case kFileTypePage: SelectTab(QStringLiteral("TabScan")); break;
    case kResultsPage: SelectTab(scanFromFileTypePage_ ? QStringLiteral("TabFileType") : QStringLiteral("TabScan")); break;
    default: break;
  }
}

void CMainWnd::GoNext() {
  switch (page_) {
    // Prepare first, then show, as for the start buttons in Notify: ShowDiskPage draws from the
    // state that the preparation leaves.
    case kStartPage: PrepareDiskPage(taskMode_); ShowDiskPage(); break;
    case kDiskPage:
      if (auto* scan = FindControl(QStringLiteral("BtnScan")); scan != nullptr && scan->isEnabled()) ShowFileTypePage();
      else ShowMessageBox(kMessageInformation, this, QStringLiteral("Please select disk media for next step!"), LanguageTexts());
      break;
    // Going through the tab means that Next stays on this page while TabRecover is disabled.
    case kFileTypePage: SelectTab(QStringLiteral("TabRecover")); break;
    default: ShowStartPage(); break;
  }
}

void CMainWnd::SetDeepScan(bool deep) {
  // Set directly as well as through the box, so that the choice holds even if the skin has no such
  // box.
  deepScan_ = deep;
  if (auto* box = FindControl<QCheckBox>(QStringLiteral("ChkDeepScan"))) box->setChecked(deep);
}

// What wParam holds depends on the type: a timer id, the new check state, a tree node's name, a
// column or a page number. A type and sender that match no branch are ignored.
void CMainWnd::Notify(const TNotifyUI& message) {
  const QString& s = message.sender;
  const QString& t = message.type;
  if (t == QLatin1String("timer")) {
    const int id = message.wParam.toInt();
    if (id == kTimerDeviceArrived || id == kTimerDeviceRemoved) {
      // Stopped before the refresh, so that one device change does not go on refreshing the list.
      // Id 0 (arrived) becomes mode 1 and id 1 (removed) mode 2, as mode 0 is the full refresh.
      KillTimer(id);
      RefreshDiskList(id == kTimerDeviceArrived ? 1 : 2);
    }
    return;
  }
  if (t == QLatin1String("click")) {
    if (s == QLatin1String("BtnStart")) {
      taskMode_ = 0;
      // The start button resets the task to recovery with a deep scan; the two mode buttons below
      // leave deepScan_ as it was.
      SetDeepScan(true);
      PrepareDiskPage(0);
      ShowDiskPage();
    } else if (s == QLatin1String("BtnRecoverMode") || s == QLatin1String("BtnCreateImageMode")) {
      taskMode_ = s == QLatin1String("BtnCreateImageMode") ? 1 : 0;
      PrepareDiskPage(taskMode_);
      ShowDiskPage();
    } else if (s == QLatin1String("BtnScan")) {
      if (taskMode_ == 1) StartImageCreation();
      else StartScan();
    } else if (s == QLatin1String("BtnRecover")) {
      StartRecovery();
    } else if (s == QLatin1String("BtnPrev")) {
      if (page_ != kStartPage) GoBack();
    } else if (s == QLatin1String("BtnNext")) {
      GoNext();
    } else if (s == QLatin1String("BtnLoadImage")) {
      const QString path = services_.chooseImage
                               ? services_.chooseImage(this)
                               : QFileDialog::getOpenFileName(this, QString(), QString(),
                                                              QStringLiteral("Image Files (*.img *.dd *.bin *.raw);;All Files (*)"));
      // An empty path means that no file was chosen, and nothing changes. The row has to be added
      // before it can be selected.
      if (!path.isEmpty()) {
        AddImageFileEntry(path);
        SelectRowOfTarget(path);
      }
    } else if (s == QLatin1String("BtnCreateImage")) {
      StartImageCreation();
    } else if (s == QLatin1String("BtnAssist")) {
      if (services_.assistMenu) OpenAssistMenu(FindControl<QAbstractButton>(s), services_.assistMenu());
    } else if (s == QLatin1String("maxbtn")) {
      showMaximized();
    } else if (s == QLatin1String("restorebtn")) {
      showNormal();
    } else if (s == QLatin1String("closebtn")) {
      close();
    } else if (s == QLatin1String("ChkAllListSel")) {
      auto* box = FindControl<QCheckBox>(s);
      // The box acts on the whole group shown, not just the visible page, by ticking the group's
      // tree node. Before any group is shown, the lookup may find no node and the click does
      // nothing.
      QStandardItem* node = typeTree_ != nullptr ? typeTree_->FindNode(QStringLiteral("type:") + shownGroup_) : nullptr;
      if (box != nullptr && node != nullptr) typeTree_->TickNode(node, box->checkState() != Qt::Unchecked);
    }
    return;
  }
  if (t == QLatin1String("selectchanged")) {
    // Stored before the test below, because unticking this box matters too.
    if (s == QLatin1String("ChkDeepScan")) deepScan_ = message.wParam.toBool();
    // When the user changes tabs, the tab losing its check may notify as well; without this return
    // it would bring its own page back.
    if (!message.wParam.toBool()) return;
    if (s == QLatin1String("TabScan")) ShowDiskPage();
    else if (s == QLatin1String("TabFileType")) ShowFileTypePage();
    else if (s == QLatin1String("TabRecover")) ShowResultsPage();
    return;
  }
  if (t == QLatin1String("itemselect")) {
    if (s == QLatin1String("DiskList")) ShowDiskInformation();
    else if (s == QLatin1String("TypeTree")) {
      const QString name = message.wParam.toString();
      // Only nodes of a file type list files: "type:jpg" gives the group "jpg", as the prefix is
      // five characters long. Category nodes such as "NodePhoto" are passed over.
      if (name.startsWith(QLatin1String("type:"))) ShowNodeFiles(name.mid(5));
    }
    return;
  }
  if (t == QLatin1String("checkboxselectchanged") && s == QLatin1String("TypeTree")) {
    OnTreeTick(message.wParam.toString());
    return;
  }
  if (t == QLatin1String("headerclick") && s == QLatin1String("FileList")) {
    SortFileList(message.wParam.toInt());
    return;
  }
  if (t == QLatin1String("updatepage") && s == QLatin1String("Pagination")) {
    ShowFilePage(message.wParam.toInt());
    return;
  }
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

// Enter and Escape do not close the window or start anything by themselves.
void CMainWnd::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) return;
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    // Enter triggers the primary action of the page, when it can be used.
    const QString primary = page_ == kResultsPage ? QStringLiteral("BtnRecover")
                            : page_ == kStartPage ? QStringLiteral("BtnStart")
                                                  : QStringLiteral("BtnScan");
    // A real click takes the same way through Notify as the mouse does. Where the button is
    // hidden, as BtnScan is on the disk page in image mode, Enter does nothing.
    if (auto* button = FindControl<QAbstractButton>(primary); button && button->isVisible() && button->isEnabled())
      button->click();
    return;
  }
  CSkinWindow::keyPressEvent(event);
}

void CMainWnd::changeEvent(QEvent* event) {
  // Follows the window state instead of the two buttons' clicks, so that maximising by other
  // means, such as the desktop's own controls, swaps them too.
  if (event->type() == QEvent::WindowStateChange) {
    SetShown(FindControl(QStringLiteral("maxbtn")), !isMaximized());
    SetShown(FindControl(QStringLiteral("restorebtn")), isMaximized());
  }
  CSkinWindow::changeEvent(event);
}

}  // namespace zelvo::ui
