// The main window end to end on FAT32 and NTFS images made at test time:
// start → disk page → scan → results → tick → recover, with the page rules,
// the type tree's counts, sorting, the selection label and devices that
// come and go while the disk page is shown.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStandardItem>
#include <QTest>
#include <QTimer>
#include <QTextDocument>
#include <QTreeWidget>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "engines/carving/signature_catalogue.h"
#include "engines/recovery/file_categories.h"
#include "shell/language_manager.h"
#include "shell/text_format.h"
#include "tests/support/camera_clips.h"
#include "tests/support/image_tools.h"
#include "tests/support/partitioned_disk.h"
#include "tests/ui/tasks/recovery_media.h"
#include "tests/ui/tasks/task_test_steps.h"
#include "tests/ui/toolkit/gui_test_support.h"
#include "ui/main/main_wnd.h"
#include "ui/tasks/recover_process_wnd.h"
#include "ui/tasks/repair_process_wnd.h"
#include "ui/tasks/task_texts.h"
#include "ui/toolkit/controls/disk_list.h"
#include "ui/toolkit/controls/file_tree.h"

using namespace zelvo;
using namespace zelvo::ui;
using namespace zelvo::ui::test;
namespace fs = std::filesystem;

namespace {

// How long a device may take to show or go while other devices keep coming
// and going: the settling wait after the first event of a burst, and one more
// for a burst that was already being waited on, with a margin.
constexpr int kDeviceBusyWaitMs = 3 * kDeviceSettleMs;

// Answers every message box that opens with "cancelbtn" (a resume question:
// start afresh) and lets a recover window finish, until stopped.
class CTaskDriver : public QObject {
 public:
  // Scans, message boxes and recoveries run modally inside a button's click(), so a test cannot
  // act on them from its own next line. The timer keeps firing in those nested event loops and
  // does the answering there, which is why a driver has to exist before the click that opens such
  // a window.
  CTaskDriver() {
    connect(&poll_, &QTimer::timeout, this, [this] {
      for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible()) continue;
        if (top->objectName() == QLatin1String("UIMessageBox")) {
          // The text is kept before the button is clicked, because the click ends the box.
          boxes << top->findChild<QLabel*>(QStringLiteral("message"))->text();
          // "cancelbtn" goes first so that a question is declined; a box without that button is
          // closed through "okbtn", otherwise the modal loop would never return to the test.
          if (auto* no = top->findChild<QAbstractButton*>(QStringLiteral("cancelbtn"))) no->click();
          else top->findChild<QAbstractButton*>(QStringLiteral("okbtn"))->click();
        } else if (auto* recover = qobject_cast<CRecoverProcessWnd*>(top)) {
          auto* finish = recover->FindControl<QAbstractButton>(QStringLiteral("FinishBtn"));
          // A FinishBtn that is no longer hidden is the sign that the recovery has ended. Until
          // then the window is left alone and looked at again on the next tick.
          if (finish != nullptr && !finish->isHidden()) {
            // Called before FinishBtn is clicked, while the window still holds its detail list for
            // the hook to read.
            if (onRecoverFinished) onRecoverFinished(*recover);
            SaveScreenshot(QStringLiteral("main-recover-window-%1").arg(shot_++), recover->Snapshot());
            finish->click();
          }
        }
      }
    });
    poll_.start(10);
  }
  // Texts of the answered boxes in the order they were met, so last() is the most recent one.
  QStringList boxes;
  // Optional: when empty, the recover window is only photographed and closed.
  std::function<void(CRecoverProcessWnd&)> onRecoverFinished;

 private:
  QTimer poll_;
  // Numbers the pictures, so that several recover windows met by one driver get names of their
  // own.
  int shot_ = 0;
};

// Neither name holds a slash, so each can also serve as one folder or file name on disk; both end
// in .mp4, so made-up rows with them land under the same type node.
const QString kHostileNames[] = {QStringLiteral("<font size=7 color=red>X.mp4"),
                                 QStringLiteral("<img src=x width=2000 height=2000>.mp4")};

// What a tooltip (or a label in automatic format) shows of `text`: Qt takes
// it for HTML when it looks like HTML.
QString ShownAs(const QString& text) {
  // Text that was not escaped loses its tags here and no longer equals the original:
  // "<b>DCIM</b>/" would come back as "DCIM/". Correctly escaped text comes back whole, so callers
  // compare the result with the raw name.
  QTextDocument document;
  if (Qt::mightBeRichText(text)) document.setHtml(text);
  else document.setPlainText(text);
  return document.toPlainText();
}

// Replaces the steps that would need a person: the permission check says yes and the folder choice
// returns `destination` at once. The path is captured by value, so the services do not depend on
// the caller's variable.
MainWndServices TestServices(const fs::path& destination) {
  MainWndServices services;
  services.recoveryAllowed = [](QWidget*) { return true; };
  services.chooseFolder = [destination](QWidget*) { return QString::fromStdString(destination.string()); };
  return services;
}

void Shot(CMainWnd& window, const QString& name) {
  // Lets the event loop run briefly so that pending layout and paint events are handled before the
  // picture is taken.
  QTest::qWait(20);
  SaveScreenshot(name, window.Snapshot());
}

QAbstractButton* Button(CMainWnd& window, const char* name) { return window.FindControl<QAbstractButton>(name); }

// Every sample file of `medium` that was deleted is somewhere in `folder` with the same bytes.
bool AllRecovered(const RecoveryMedium& medium, const fs::path& folder, std::string_view extension) {
  // Files are matched by content, not by name, so a recovered copy may be called anything. Only
  // the folder itself is searched, not its subfolders. The extension match is case-sensitive, and
  // when no deleted sample has that extension the answer is true.
  for (const SampleOnMedium& file : medium.files) {
    if (!file.deleted || !std::string_view(file.name).ends_with(extension)) continue;
    bool found = false;
    // With an error code, a folder that does not exist gives an empty loop instead of an
    // exception, and the sample then counts as not found.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
      found = found || SameBytes(entry.path(), file.copy);
    if (!found) return false;
  }
  return true;
}

// A macro and not a function, because QSKIP returns from the function it stands in: it has to be
// expanded in the test case itself to end that case.
#define REQUIRE_MEDIUM(medium)                                                    \
  do {                                                                            \
    if (!(medium).unavailable.isEmpty()) QSKIP(qPrintable((medium).unavailable)); \
  } while (0)

}  // namespace

class MainWindowTest : public QObject {
  Q_OBJECT

  // Start → disk page with `image` selected → scan → results page.
  void ScanToResults(CMainWnd& window, const fs::path& image, bool deep, const QString& shotPrefix) {
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(int(window.CurrentPage()), int(WizardPage::kStart));
    if (!shotPrefix.isEmpty()) Shot(window, shotPrefix + "-1-start");
    Button(window, "BtnStart")->click();
    QCOMPARE(int(window.CurrentPage()), int(WizardPage::kDisk));
    window.DiskPage().AddImageFileEntry(QString::fromStdString(image.string()));
    QVERIFY(window.DiskPage().SelectRowOfTarget(QString::fromStdString(image.string())));
    QVERIFY(Button(window, "BtnScan")->isEnabled());
    if (!shotPrefix.isEmpty()) Shot(window, shotPrefix + "-2-disk-page");
    window.DiskPage().SetDeepScan(deep);
    Button(window, "BtnScan")->click();  // scan and listing run modally
    QCOMPARE(int(window.CurrentPage()), int(WizardPage::kResults));
    if (!shotPrefix.isEmpty()) Shot(window, shotPrefix + "-3-results");
  }

 private slots:
  void fatDeepScanToRecoveredVideos() {
    const RecoveryMedium& card = FatCardImage();
    REQUIRE_MEDIUM(card);
    const fs::path dest = TestFolder() / "main-recovered-fat";
    // Declared before the window, so it is destroyed after it and can answer boxes for as long as
    // the window lives.
    CTaskDriver driver;
    CMainWnd window(TestServices(dest));
    ScanToResults(window, card.image, true, "main-fat");
    auto* tree = window.FindControl<CFileTreeUI>("TypeTree");
    QStandardItem* video = tree->FindNode("NodeVideo");
    QVERIFY(video);
    // The category counts the files of its types together: one MP4 and one AVI make 2.
    QCOMPARE(video->text(), Msg("MSG0809") + " (2)");
    QCOMPARE(tree->FindNode("type:mp4")->text(), QString("MP4 Files (1)"));
    QCOMPARE(tree->FindNode("type:avi")->text(), QString("AVI Files (1)"));
    QCOMPARE(tree->FindNode("type:jpg")->text(), QString("JPG Files (1)"));
    // A category's row is hidden when it has no files, but its node stays in the tree, so FindNode
    // can still be used for NodeArchive below.
    QVERIFY(!tree->isRowHidden(tree->FindNode("NodePhoto")->row(), QModelIndex()));
    QVERIFY(tree->isRowHidden(tree->FindNode("NodeArchive")->row(), QModelIndex()));  // no archive found
    // With nothing ticked there is nothing to recover: the button is off and the label shows its
    // text for an empty selection.
    QVERIFY(!Button(window, "BtnRecover")->isEnabled());
    QCOMPARE(window.FindControl<QLabel>("SelectedFileInfo")->text(), Msg("MSG0803"));

    // Ticking the category passes down to its types and their files, which gives the two checked
    // rows.
    tree->TickNode(video, true);
    QCOMPARE(window.Results().CheckedCount(), size_t(2));
    QVERIFY(Button(window, "BtnRecover")->isEnabled());
    // Relies on the first two samples of the card being its two videos; their original sizes must
    // add up to the size shown for the selection.
    const uint64_t bytes = fs::file_size(card.files[0].copy) + fs::file_size(card.files[1].copy);
    QCOMPARE(window.FindControl<QLabel>("SelectedFileInfo")->text(),
             FillPlaceholders(Msg("MSG0804"), {QString::fromStdString(FormatSize(int64_t(bytes))), "2"}));
    Shot(window, "main-fat-4-ticked");
    // Returns once the driver has closed the recover window, so the recovered files can be checked
    // straight away.
    Button(window, "BtnRecover")->click();
    QVERIFY(AllRecovered(card, dest / "video", ".mp4"));
    QVERIFY(AllRecovered(card, dest / "video", ".avi"));
    // The JPG was found but not ticked, so no photo folder may appear.
    QVERIFY(!fs::exists(dest / "photo"));
    Shot(window, "main-fat-5-after-recovery");
  }

  void ntfsQuickScanToRecoveredVideo() {
    const RecoveryMedium& disk = NtfsDiskImage();
    REQUIRE_MEDIUM(disk);
    const fs::path dest = TestFolder() / "main-recovered-ntfs";
    CTaskDriver driver;
    CMainWnd window(TestServices(dest));
    ScanToResults(window, disk.image, false, "main-ntfs");
    auto* tree = window.FindControl<CFileTreeUI>("TypeTree");
    QStandardItem* mp4 = tree->FindNode("type:mp4");
    QVERIFY(mp4);
    // Ticks a single type rather than the whole category, the other way to choose files in the
    // tree.
    tree->TickNode(mp4, true);
    Button(window, "BtnRecover")->click();
    QVERIFY(AllRecovered(disk, dest / "video", ".mp4"));
  }

  // A recovered video that the playable check found damaged is repaired
  // from the file list's menu (a right click on its row): before the
  // recovery the entry says to recover it first; after it, the repair asks
  // for a reference clip and writes a copy beside the recovered one that
  // decodes whole.
  void damagedVideoIsRepairedFromTheResultsPage() {
    const DamagedCameraMedium& card = DamagedCameraCard();
    REQUIRE_MEDIUM(card);
    const fs::path dest = TestFolder() / "main-repaired";
    CTaskDriver driver;
    MainWndServices services = TestServices(dest);
    services.repairDialogs.chooseReference = [&card](QWidget*, const fs::path&) {
      return QString::fromStdString(card.reference.string());
    };
    CMainWnd window(services);
    ScanToResults(window, card.image, false, "");
    auto* tree = window.FindControl<CFileTreeUI>("TypeTree");
    tree->setCurrentIndex(tree->FindNode("type:mp4")->index());
    window.ResultsPage().ShowNodeFiles("mp4");
    auto* list = window.FindControl<QTreeWidget>("FileList");
    const auto rowOf = [list](const QString& name) -> QTreeWidgetItem* {
      for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (list->topLevelItem(i)->text(0).endsWith(name.mid(1))) return list->topLevelItem(i);
      return nullptr;
    };
    // A right click on the row opens its menu (the press, then the context
    // menu event the window system sends with it); the entry is clicked where it shows.
    const auto menuOf = [&](QTreeWidgetItem* item) -> QMenu* {
      const QPoint at = list->visualItemRect(item).center();
      QTest::mouseClick(list->viewport(), Qt::RightButton, {}, at);
      QContextMenuEvent event(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
      QApplication::sendEvent(list->viewport(), &event);
      for (int i = 0; i < 500; ++i, QTest::qWait(10))
        if (auto* menu = list->findChild<QMenu*>("FileMenu"); menu != nullptr && menu->isVisible()) return menu;
      return nullptr;
    };
    QTreeWidgetItem* clip = rowOf("clip0001.mp4");
    QVERIFY(clip);
    QMenu* menu = menuOf(clip);
    QVERIFY(menu);
    QAction* repair = menu->findChild<QAction*>("RepairAction");
    QVERIFY(repair && !repair->isEnabled());
    QCOMPARE(repair->text(), Msg("MSG1609"));
    menu->close();

    const fs::path recovered = dest / "video" / window.Results().Rows()[clip->data(0, Qt::UserRole).toUInt()].record().Name();
    tree->TickNode(tree->FindNode("type:mp4"), true);
    Button(window, "BtnRecover")->click();  // the list is shown again
    QVERIFY(fs::is_regular_file(recovered));
    clip = rowOf("clip0001.mp4");
    QVERIFY(clip);
    QCOMPARE(clip->text(6), Msg("MSG0814"));  // damaged
    // The whole clip plays: nothing to repair.
    QTreeWidgetItem* whole = rowOf("clip0002.mp4");
    QVERIFY(whole);
    menu = menuOf(whole);
    QVERIFY(menu);
    QVERIFY(!menu->findChild<QAction*>("RepairAction")->isEnabled());
    menu->close();
    menu = menuOf(clip);
    QVERIFY(menu);
    repair = menu->findChild<QAction*>("RepairAction");
    QVERIFY(repair && repair->isEnabled());
    QCOMPARE(repair->text(), Msg("MSG1608"));
    SaveScreenshot("main-results-damaged-after-recovery", window.Snapshot());
    SaveScreenshot("main-results-repair-menu", menu->grab().toImage());
    QString outcome;
    WhenWindowShows(QStringLiteral("UIRepairProcessWnd"), [&](QWidget& shown) {
      auto& window = static_cast<CRepairProcessWnd&>(shown);
      WhenControlShows(window, QStringLiteral("FinishBtn"), [&] {
        outcome = window.FindControl<QLabel>("outcome")->text();
        QTest::mouseClick(window.FindControl<QWidget>("FinishBtn"), Qt::LeftButton);
      });
    });
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(repair).center());
    QTRY_VERIFY_WITH_TIMEOUT(!outcome.isEmpty(), 60000);
    const fs::path repaired = recovered.parent_path() / (recovered.stem().string() + " (repaired).mp4");
    QVERIFY2(outcome.startsWith(Msg("MSG1610").section(' ', 0, 0) + ' ' + QString::fromStdString(repaired.filename().string()) +
                                ": 50 "),
             qPrintable(outcome));
    QCOMPARE(zelvo::test::ProbeClip(repaired).videoFrames, int64_t(50));
  }

  void pageRulesTicksAndSorting() {
    const RecoveryMedium& card = FatCardImage();
    REQUIRE_MEDIUM(card);
    CTaskDriver driver;
    CMainWnd window(TestServices(TestFolder() / "unused"));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Start page: no bottom bar; Escape does nothing.
    QVERIFY(!window.FindControl("ToolBar3")->isVisible());
    QTest::keyClick(&window, Qt::Key_Escape);
    QVERIFY(window.isVisible());
    Button(window, "BtnStart")->click();
    // Disk page without a chosen medium: scanning is refused with a message.
    window.DiskPage().Refresh(DiskRefresh::kFull, true);
    auto* list = window.FindControl<CDiskListUI>("DiskList");
    list->SelectNode(nullptr);
    if (!Button(window, "BtnScan")->isEnabled()) {
      Button(window, "BtnNext")->click();
      QCOMPARE(driver.boxes.last(), QString("Please select disk media for next step!"));
    }
    QVERIFY(Button(window, "BtnScan")->isVisible());
    QVERIFY(!Button(window, "BtnRecover")->isVisible());
    QVERIFY(!Button(window, "TabRecover")->isEnabled());
    Button(window, "BtnPrev")->click();
    QCOMPARE(int(window.CurrentPage()), int(WizardPage::kStart));
    Button(window, "BtnStart")->click();

    // A listing with a folder-less image: scan it quickly.
    window.DiskPage().AddImageFileEntry(QString::fromStdString(card.image.string()));
    QVERIFY(window.DiskPage().SelectRowOfTarget(QString::fromStdString(card.image.string())));
    const QString info = window.FindControl<QLabel>("Label1")->toolTip();
    QCOMPARE(ShownAs(info), Msg("MSG0209") + " " + QString::fromStdString(card.image.string()));
    window.DiskPage().SetDeepScan(false);
    Button(window, "BtnScan")->click();
    QCOMPARE(int(window.CurrentPage()), int(WizardPage::kResults));
    QVERIFY(Button(window, "TabRecover")->isEnabled());
    QVERIFY(!Button(window, "BtnScan")->isVisible());
    QVERIFY(Button(window, "BtnRecover")->isVisible());

    // Ticking the rows of the shown type one by one ticks the select-all box.
    auto* tree = window.FindControl<CFileTreeUI>("TypeTree");
    auto* files = window.FindControl<QTreeWidget>("FileList");
    auto* all = window.FindControl<QCheckBox>("ChkAllListSel");
    tree->setCurrentIndex(tree->FindNode("type:avi")->index());
    QCOMPARE(files->topLevelItemCount(), 1);
    // Every kind in the tree has its picture, drawn at twice the scale too,
    // whether or not the desktop has an icon theme.
    const QIcon kindIcon = tree->FindNode("type:avi")->icon();
    QVERIFY(!kindIcon.pixmap(QSize(16, 16), 2.0).isNull());
    // At the smallest window every column fits the list's width: no sideways scrolling.
    window.resize(window.minimumSize());
    QCoreApplication::processEvents();
    int rightEdge = 0;
    for (int i = 0; i < files->header()->count(); ++i)
      if (!files->header()->isSectionHidden(i))
        rightEdge = std::max(rightEdge, files->header()->sectionPosition(i) + files->header()->sectionSize(i));
    QVERIFY2(rightEdge <= files->viewport()->width(),
             qPrintable(QStringLiteral("%1 > %2").arg(rightEdge).arg(files->viewport()->width())));
    QCOMPARE(files->horizontalScrollBar()->maximum(), 0);
    files->topLevelItem(0)->setCheckState(0, Qt::Checked);
    QCOMPARE(all->checkState(), Qt::Checked);
    QVERIFY(CFileTreeUI::IsTicked(tree->FindNode("type:avi")));
    QVERIFY(CFileTreeUI::IsHalf(tree->FindNode("NodeVideo")));
    files->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
    QCOMPARE(all->checkState(), Qt::Unchecked);
    QVERIFY(!Button(window, "BtnRecover")->isEnabled());
    // Back goes to the disk page.
    Button(window, "BtnPrev")->click();
    QCOMPARE(int(window.CurrentPage()), int(WizardPage::kDisk));
  }

  void aLanguageChangeRenewsTheTextsOfThePageShown() {
    CMainWnd window(TestServices(TestFolder() / "unused"));
    window.show();
    Button(window, "BtnStart")->click();
    // The pointer is kept across the change: the window has to renew the text of this same label,
    // not build another one.
    auto* txt1 = window.FindControl<QLabel>("Txt1");
    QCOMPARE(txt1->text(), Msg("MSG0501"));
    QVERIFY(GetLanguageManager().SetLanguage("German"));
    // SetLanguage alone does not reach the window in this test; the event tells it to reload its
    // texts. The event is created with new because the Qt event queue takes ownership of posted
    // events.
    QCoreApplication::postEvent(&window, new QEvent(kMsgLanguageChanged));
    QCoreApplication::processEvents();
    // Fetched while German is still current, as Msg would return English after the next line.
    const QString german = Msg("MSG0501");
    // English is restored before any comparison, because a failed check leaves the function at
    // once and later cases would run in German. No event is posted for this switch, so the window
    // keeps its German texts for the checks.
    QVERIFY(GetLanguageManager().SetLanguage("English"));
    QCOMPARE(txt1->text(), german);
    // Switches to German just long enough to copy the button's caption out, then back to English
    // before the comparison is made.
    QCOMPARE(Button(window, "BtnScan")->text(), QString::fromStdString(
        [] { GetLanguageManager().SetLanguage("German");
             std::string t = GetLanguageManager().GetSection("MainWnd")["BtnScan"];
             GetLanguageManager().SetLanguage("English");
             return t; }()));
    // If both languages had the same text, the label check above would pass even without any
    // renewal.
    QVERIFY(german != Msg("MSG0501"));
  }

  void sortingBySizeAndDate() {
    // Rows of a listing, made up: sizes and times to sort by.
    CResultsModel model;
    std::vector<FoundRow> rows;
    const auto add = [&](const char* name, uint64_t size, FileTime modified, bool folder = false) {
      FoundRow row;
      row.listed.entry.record = EmptyRecord();
      FoundFileRecord& record = row.listed.entry.record;
      record.SetName(name);
      record.size = size;
      record.modified = modified;
      record.isFolder = folder ? 1 : 0;
      record.recordId = uint32_t(rows.size() + 1);
      row.listed.id = rows.size() + 1;
      rows.push_back(row);
    };
    add("b.mp4", 300, 3);
    add("A.mp4", 100, 9);
    add("c.MP4", 200, 0);
    model.Reset(rows);
    std::vector<uint32_t> group = *model.Group("mp4");
    QCOMPARE(group.size(), size_t(3));
    const auto names = [&] {
      QStringList out;
      for (uint32_t i : group) out << QString::fromStdString(std::string(model.Rows()[i].record().Name()));
      return out;
    };
    int direction = NextSortDirection(SortColumn::kSize, 0);
    QCOMPARE(direction, -1);  // largest first
    model.Sort(group, SortColumn::kSize, direction == 1);
    QCOMPARE(names(), QStringList({"b.mp4", "c.MP4", "A.mp4"}));
    direction = NextSortDirection(SortColumn::kSize, direction);
    model.Sort(group, SortColumn::kSize, direction == 1);
    QCOMPARE(names(), QStringList({"A.mp4", "c.MP4", "b.mp4"}));
    model.Sort(group, SortColumn::kModified, false);  // latest first
    QCOMPARE(names(), QStringList({"A.mp4", "b.mp4", "c.MP4"}));
    QCOMPARE(NextSortDirection(SortColumn::kName, 0), 1);
    model.Sort(group, SortColumn::kName, true);
    QCOMPARE(names(), QStringList({"A.mp4", "b.mp4", "c.MP4"}));
    QVERIFY(FormatFileTime(0).isEmpty());
    QVERIFY(FormatFileTime(1).isEmpty());  // before 1970
    QCOMPARE(QString::fromStdString(GroupKeyOf("X.JPEG")), QString("jpg"));
    QCOMPARE(QString::fromStdString(GroupKeyOf("song.midi")), QString("mid"));
    QCOMPARE(TypeNodeCaption("mp3", 12, "%s Files (%d)", "Files (%d)"), QString("MP3 Files (12)"));
    QCOMPARE(TypeNodeCaption("", 2, "%s Files (%d)", "Files (%d)"), QString("Files (2)"));
    QCOMPARE(TypeNodeCaption("mp3", 1, "%s-Dateien (%d)", "Dateien (%d)"), QString("MP3-Dateien (1)"));
    // Ticks by key; the selection's size.
    model.SetChecked(0, true);
    model.SetChecked(2, true);
    model.SetChecked(2, true);
    QCOMPARE(model.CheckedCount(), size_t(2));
    QCOMPARE(model.CheckedBytes(), uint64_t(500));
  }

  // The file-type page is reached from the disk page; its ticks choose the
  // kinds the listing after the scan shows, and Back from the results goes
  // to it again.
  void fileTypePageChoosesWhatIsListed() {
    const RecoveryMedium& card = FatCardImage();
    REQUIRE_MEDIUM(card);
    CTaskDriver driver;
    CMainWnd window(TestServices(TestFolder() / "unused"));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    Button(window, "BtnStart")->click();
    window.DiskPage().AddImageFileEntry(QString::fromStdString(card.image.string()));
    QVERIFY(window.DiskPage().SelectRowOfTarget(QString::fromStdString(card.image.string())));
    QVERIFY(Button(window, "TabFileType")->isVisible());
    QTest::mouseClick(Button(window, "BtnAdvanceScan"), Qt::LeftButton);
    QCOMPARE(int(window.CurrentPage()), int(WizardPage::kFileType));
    QVERIFY(Button(window, "TabFileType")->isChecked());
    QVERIFY(Button(window, "BtnScan")->isVisible());
    CFileTypePage& page = window.FileTypePage();
    // A click on a tick box's own square.
    const auto tick = [&](const char* name) {
      auto* box = window.FindControl<QCheckBox>(name);
      QVERIFY2(box != nullptr && box->isVisible(), name);
      window.FindControl<QScrollArea>("FileTypeScroll")->ensureWidgetVisible(box);
      QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
    };
    // Untouched, every kind is listed, those of no list too.
    for (const char* name : {"a.jpg", "b.mp4", "c.ts", "d.xyz", "README", "e.exe"}) QVERIFY2(page.Wants(name), name);
    Shot(window, "main-file-type-page");
    // No photos, and no kinds outside the lists; one video kind off.
    tick("FileTypePhotoAll");
    QCOMPARE(window.FindControl<QCheckBox>("FileType_jpg")->checkState(), Qt::Unchecked);
    tick("FileType_AnyOther");
    tick("FileType_mts");
    QCOMPARE(window.FindControl<QCheckBox>("FileTypeVideoAll")->checkState(), Qt::PartiallyChecked);
    const struct {
      const char* name;
      bool listed;
    } cases[] = {{"a.JPG", false}, {"a.jpeg", false}, {"b.mp4", true}, {"c.ts", true}, {"c.mts", false},
                 {"d.xyz", false}, {"README", false}, {"e.exe", true}, {"f.pdf", true}};
    for (const auto& c : cases) QVERIFY2(page.Wants(c.name) == c.listed, c.name);
    QVERIFY(QString::fromStdString(page.SearchPattern()).contains("*.mp4|"));
    QVERIFY(!QString::fromStdString(page.SearchPattern()).contains("*.jpg|"));
    Shot(window, "main-file-type-page-no-photos");
    // Scanned from here, the card's photos are left out of the listing.
    window.DiskPage().SetDeepScan(false);
    Button(window, "BtnScan")->click();
    QCOMPARE(int(window.CurrentPage()), int(WizardPage::kResults));
    QVERIFY(!window.Results().Rows().empty());
    for (const FoundRow& row : window.Results().Rows())
      QVERIFY2(CategoryOfFileName(row.record().Name()) != "photo", std::string(row.record().Name()).c_str());
    QVERIFY(window.Results().Groups().count("mp4") != 0);
    Button(window, "BtnPrev")->click();
    QCOMPARE(int(window.CurrentPage()), int(WizardPage::kFileType));
  }

  // Every kind the catalogue carves and names a file system gives sit under
  // the category of their exact extension ("ts" is not "mts"), and the type
  // tree's counts add up to the files found.
  void everyKindHasItsCategoryInTheTree() {
    std::vector<std::string> names;
    for (const FileSignature& row : FileSignatures()) names.push_back(std::string("carved.") + row.extension);
    for (const char* name : {"CLIP.TS", "00001.MTS", "00002.m2ts", "MOVIE.MPG", "VTS_01_1.VOB", "IMG_0001.HEIC",
                             "DSC_0001.JPEG", "GOPR0001.LRV", "notes.odp", "app.apk", "a.p", "b.t", "README",
                             "data.json", "song.MIDI", "scan.TIFF"})
      names.push_back(name);
    std::vector<FoundRow> rows;
    for (const std::string& name : names) {
      FoundRow row;
      row.listed.entry.record = EmptyRecord();
      row.listed.entry.record.SetName(name);
      row.listed.entry.record.recordId = uint32_t(rows.size() + 1);
      row.listed.id = rows.size() + 1;
      rows.push_back(row);
    }
    CMainWnd window(TestServices(TestFolder() / "unused"));
    window.ShowListing(rows);
    const auto categoryOf = [&](const std::string& name) {
      return std::string(CategoryOfGroup(GroupKeyOf(name)));
    };
    for (const std::string& name : names) QCOMPARE(categoryOf(name), std::string(CategoryOfFileName(name)));
    QCOMPARE(categoryOf("CLIP.TS"), std::string("video"));
    QCOMPARE(categoryOf("a.p"), std::string("others"));
    QCOMPARE(categoryOf("b.t"), std::string("others"));
    auto* tree = window.FindControl<CFileTreeUI>("TypeTree");
    const char* const nodes[] = {"NodePhoto", "NodeVideo", "NodeAudio", "NodeDocument", "NodeArchive", "NodeOther"};
    size_t inTree = 0;
    for (size_t c = 0; c < std::size(nodes); ++c) {
      QStandardItem* category = tree->FindNode(nodes[c]);
      QVERIFY(category);
      for (int i = 0; i < category->rowCount(); ++i) {
        const std::string key = category->child(i)->data(CFileTreeUI::TagRole).toString().toStdString();
        QCOMPARE(std::string(CategoryOfGroup(key)), std::string(kTreeCategories[c]));
        inTree += window.Results().Groups().at(key).size();
      }
    }
    QCOMPARE(inTree, names.size());
  }

  // Names, folders and paths come from media and the user's disk: every
  // place that shows them shows the text itself, never markup.
  void textFromTheMediumIsPlainText() {
    const RecoveryMedium& card = FatCardImage();
    REQUIRE_MEDIUM(card);
    const fs::path dest = TestFolder() / kHostileNames[0].toStdString();
    CTaskDriver driver;
    QStringList recoverTexts;
    driver.onRecoverFinished = [&](CRecoverProcessWnd& recover) {
      auto* list = recover.FindControl<QTreeWidget>("DetailList");
      for (int i = 0; i < list->topLevelItemCount(); ++i)
        recoverTexts << list->topLevelItem(i)->toolTip(0) << list->topLevelItem(i)->toolTip(1);
    };
    CMainWnd window(TestServices(dest));
    window.show();
    Button(window, "BtnStart")->click();
    // The disk page: an image whose own name is markup.
    const fs::path image = TestFolder() / (kHostileNames[1].toStdString() + ".img");
    fs::copy_file(card.image, image, fs::copy_options::overwrite_existing);
    window.DiskPage().AddImageFileEntry(QString::fromStdString(image.string()));
    QVERIFY(window.DiskPage().SelectRowOfTarget(QString::fromStdString(image.string())));
    for (int i = 1; i <= 6; ++i) {
      auto* label = window.FindControl<QLabel>(QStringLiteral("Label%1").arg(i));
      QCOMPARE(label->textFormat(), Qt::PlainText);
    }
    QVERIFY2(ShownAs(window.FindControl<QLabel>("Label1")->toolTip()).contains(kHostileNames[1]),
             qPrintable(window.FindControl<QLabel>("Label1")->toolTip()));
    // The disk list's row: its tooltip is the image's whole path, as text.
    auto* disks = window.FindControl<CDiskListUI>("DiskList");
    const QString rowTip = disks->model()->data(disks->currentIndex(), Qt::ToolTipRole).toString();
    QCOMPARE(ShownAs(rowTip), QString::fromStdString(image.string()));
    Shot(window, "main-hostile-disk-page");

    // The results page: hostile names and folders in the list, its tooltips and the type tree.
    std::vector<FoundRow> rows;
    for (const QString& name : kHostileNames) {
      FoundRow row;
      row.listed.entry.record = EmptyRecord();
      row.listed.entry.record.SetName(name.toStdString());
      row.listed.entry.record.size = 1000;
      row.listed.entry.folderPath = "<b>DCIM</b>/";
      row.listed.id = rows.size() + 1;
      rows.push_back(row);
    }
    window.ShowListing(rows);
    auto* files = window.FindControl<QTreeWidget>("FileList");
    QCOMPARE(files->topLevelItemCount(), 2);
    for (int i = 0; i < files->topLevelItemCount(); ++i) {
      QTreeWidgetItem* item = files->topLevelItem(i);
      QVERIFY(item->text(0) == kHostileNames[0] || item->text(0) == kHostileNames[1]);  // shown as it is
      QCOMPARE(item->text(4), QString("<b>DCIM</b>/"));
      QVERIFY2(ShownAs(item->toolTip(0)) == "<b>DCIM</b>/" + item->text(0), qPrintable(item->toolTip(0)));
      QCOMPARE(ShownAs(item->toolTip(4)), QString("<b>DCIM</b>/"));
    }
    auto* tree = window.FindControl<CFileTreeUI>("TypeTree");
    QCOMPARE(ShownAs(tree->FindNode("type:mp4")->toolTip()), tree->FindNode("type:mp4")->text());
    Shot(window, "main-hostile-results");

    // The recover window: paths under a folder whose name is markup.
    Button(window, "BtnPrev")->click();
    QVERIFY(window.DiskPage().SelectRowOfTarget(QString::fromStdString(card.image.string())) ||
            (window.DiskPage().AddImageFileEntry(QString::fromStdString(card.image.string())),
             window.DiskPage().SelectRowOfTarget(QString::fromStdString(card.image.string()))));
    window.DiskPage().SetDeepScan(false);
    Button(window, "BtnScan")->click();
    QCOMPARE(int(window.CurrentPage()), int(WizardPage::kResults));
    tree->TickNode(tree->FindNode("NodeVideo"), true);
    Button(window, "BtnRecover")->click();
    QVERIFY(!recoverTexts.isEmpty());
    QVERIFY2(ShownAs(recoverTexts.first()).contains(kHostileNames[0] + "/video/"), qPrintable(recoverTexts.first()));
  }

  // The Type column names what the engines will find: whole images of each
  // kind, the table of a disk image and the file system of each partition,
  // "unknown" where nothing is recognised.
  void diskPageTypesAreTheEnginesOwn() {
    namespace t = zelvo::test;
    const fs::path folder = TestFolder() / "disk-types";
    fs::remove_all(folder);
    fs::create_directories(folder);
    const std::pair<const char*, std::function<testing::AssertionResult(const fs::path&)>> makers[] = {
        {"card-exfat.img", [](const fs::path& p) { return t::MakeExfatImage(p, 16 << 20); }},
        {"linux-ext4.img", [](const fs::path& p) { return t::MakeExt4Image(p); }},
        {"card-fat16.img", [](const fs::path& p) { return t::MakeFatImage(p, {.fatBits = 16, .volumeBytes = 8 << 20, .sectorsPerCluster = 1}); }},
        {"disk-mbr.img", [](const fs::path& p) { return t::MakePartitionedDiskImage(p); }},
        {"noise.img", [](const fs::path& p) {
           std::ofstream(p, std::ios::binary) << std::string(1 << 20, '\x5a');
           return testing::AssertionSuccess();
         }},
    };
    CMainWnd window(TestServices(TestFolder() / "unused"));
    window.show();
    Button(window, "BtnStart")->click();
    for (const auto& [name, make] : makers) {
      const auto made = make(folder / name);
      QVERIFY2(bool(made), made.message());
      window.DiskPage().AddImageFileEntry(QString::fromStdString((folder / name).string()));
    }
    auto* list = window.FindControl<CDiskListUI>("DiskList");
    // Each row as "name | type", the markup stripped.
    QStringList rows;
    for (int i = 0; i < list->RowCount(); ++i) {
      const QStringList texts = list->NodeAt(i)->row.texts;
      if (texts.size() < 2) continue;
      const auto plain = [](QString text) { return text.remove(QRegularExpression(QStringLiteral("\\{[^}]*\\}"))).trimmed(); };
      rows << plain(texts[0]) + " | " + plain(texts[1]);
    }
    const QString listed = rows.join('\n');
    for (const char* expected : {"card-exfat.img | exFAT", "linux-ext4.img | ext4", "card-fat16.img | FAT16",
                                 "disk-mbr.img | MBR", "disk-mbr.img 1 ZFATVOL | FAT32", "disk-mbr.img 2 ZNTFSVOL | NTFS",
                                 "noise.img | unknown"})
      QVERIFY2(rows.contains(expected), qPrintable(expected + QStringLiteral(" not in:\n") + listed));
    Shot(window, "main-disk-page-types");
  }

  void devicesAppearAndDisappearOnTheDiskPage() {
    if (const std::string why = zelvo::test::LoopDevice::Unavailable(); !why.empty()) QSKIP(why.c_str());
    // Other tests' loop devices would come and go in the middle: this case
    // runs on its own (ctest entry ui_main_device_events, run serially).
    if (qEnvironmentVariableIsEmpty("ZELVO_DEVICE_EVENTS")) QSKIP("runs alone as ui_main_device_events");
    const fs::path image = TestFolder() / "hotplug.img";
    const auto made = zelvo::test::MakeFatImage(image, {.fatBits = 16, .volumeBytes = 16 << 20, .label = "HOTPLUG"});
    QVERIFY2(bool(made), made.message());
    // A second device comes and goes every second the whole time, more often
    // than the settling wait: the list must still follow the first one.
    const fs::path flapping = TestFolder() / "flapping.img";
    const auto madeFlapping =
        zelvo::test::MakeFatImage(flapping, {.fatBits = 12, .volumeBytes = 1 << 20, .label = "FLAPPING"});
    QVERIFY2(bool(madeFlapping), madeFlapping.message());
    std::optional<zelvo::test::LoopDevice> other;
    QTimer flap;
    connect(&flap, &QTimer::timeout, [&] {
      if (other) other.reset();
      else other.emplace(flapping);
    });
    flap.start(1000);
    CMainWnd window(TestServices(TestFolder() / "unused"));
    window.show();
    Button(window, "BtnStart")->click();
    auto* list = window.FindControl<CDiskListUI>("DiskList");
    const auto hasRowWith = [&](const QString& text) {
      for (int i = 0; i < list->RowCount(); ++i)
        if (list->NodeAt(i)->row.texts.join(' ').contains(text)) return true;
      return false;
    };
    QVERIFY(!hasRowWith("HOTPLUG"));
    std::optional<zelvo::test::LoopDevice> loop;
    loop.emplace(image);
    QVERIFY2(loop->Attached(), loop->Error().c_str());
    QTRY_VERIFY_WITH_TIMEOUT(hasRowWith("HOTPLUG"), kDeviceBusyWaitMs);
    // The device's row names its file system as the engines read it.
    QVERIFY(hasRowWith("FAT16"));
    Shot(window, "main-disk-page-device-added");
    loop.reset();
    QTRY_VERIFY_WITH_TIMEOUT(!hasRowWith("HOTPLUG"), kDeviceBusyWaitMs);
  }
};

// The class with Q_OBJECT is defined in this .cpp, so its generated meta-object code has to be
// included here, after the class.
ZELVO_GUI_TEST(MainWindowTest)
#include "main_window_test.moc"
