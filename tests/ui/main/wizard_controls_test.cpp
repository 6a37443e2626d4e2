// The main window's controls as its layout describes them, driven by name
// with real pointer and key events: the mode buttons and the line they set
// on hover and focus, the like-it pop-up, the double click on a medium,
// Enter, the first file previewed after a listing, and the per-file
// pictures with the damaged state. Screenshots in English and German.
#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <filesystem>

#include "shell/language_manager.h"
#include "tests/ui/tasks/recovery_media.h"
#include "tests/ui/toolkit/gui_test_support.h"
#include "ui/main/main_wnd.h"
#include "ui/tasks/like_it_wnd.h"
#include "ui/tasks/task_texts.h"
#include "ui/toolkit/controls/disk_list.h"
#include "ui/toolkit/controls/file_tree.h"
#include "ui/toolkit/skin/file_kind_icon.h"

using namespace zelvo;
using namespace zelvo::ui;
using namespace zelvo::ui::test;
namespace fs = std::filesystem;

namespace {

QString Msg(const char* key) { return QString::fromStdString(GetLanguageManager().GetSection("Messages")[key]); }

// The texts of `language` while the scope lasts, applied to `window`.
class CLanguageScope {
 public:
  CLanguageScope(CMainWnd& window, const QString& language) : window_(window) { Use(language); }
  ~CLanguageScope() { Use(QStringLiteral("English")); }

 private:
  void Use(const QString& language) {
    GetLanguageManager().SetLanguage(language.toStdString());
    QEvent changed(kMsgLanguageChanged);
    QCoreApplication::sendEvent(&window_, &changed);
  }
  CMainWnd& window_;
};

// The names of the windows that show; each message box is closed with OK.
struct CWindowWatch {
  QStringList shown;
  CShowWatch watch{[this](QWidget* window) {
    shown << window->objectName();
    if (window->objectName() == QLatin1String("UIMessageBox"))
      QTimer::singleShot(0, window, [window] {
        if (auto* ok = window->findChild<QAbstractButton*>(QStringLiteral("okbtn"))) ok->click();
      });
  }};
};

QAbstractButton* Button(CMainWnd& window, const char* name) { return window.FindControl<QAbstractButton>(name); }
QString LabelText(CMainWnd& window, const char* name) { return window.FindControl<QLabel>(name)->text(); }

void Shot(CMainWnd& window, const QString& name) {
  QTest::qWait(20);
  SaveScreenshot(name, window.Snapshot());
}

// Points at the middle of `widget` (the window gets the enter events the desktop would send).
void PointAt(QWidget* widget) {
  QWidget* window = widget->window();
  QTest::mouseMove(window->windowHandle(), widget->mapTo(window, widget->rect().center()));
  QTest::qWait(20);
}

// Two presses in a row through the window, as the desktop delivers a double click.
void DoubleClick(QAbstractItemView* view, const QModelIndex& index) {
  QWidget* window = view->window();
  const QPoint at = view->viewport()->mapTo(window, view->visualRect(index).center());
  QTest::mouseDClick(window->windowHandle(), Qt::LeftButton, {}, at);
}

FoundRow MadeUpRow(const char* name, uint32_t state, uint64_t id) {
  FoundRow row;
  row.listed.entry.record = EmptyRecord();
  row.listed.entry.record.SetName(name);
  row.listed.entry.record.size = 1000 * id;
  row.listed.entry.record.state = state;
  row.listed.entry.record.recordId = uint32_t(id);
  row.listed.id = id;
  return row;
}

QImage Drawn(const QIcon& icon) { return icon.pixmap(QSize(22, 22), 1.0).toImage().convertToFormat(QImage::Format_ARGB32); }

#define REQUIRE_MEDIUM(medium)                                                    \
  do {                                                                            \
    if (!(medium).unavailable.isEmpty()) QSKIP(qPrintable((medium).unavailable)); \
  } while (0)

}  // namespace

class WizardControlsTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { QVERIFY(!Msg("MSG0101").isEmpty()); }

  // The start page's line says what the way under the pointer (or with the
  // focus) does; each way opens the disk page in its mode.
  void modeButtonsTellWhatTheyDoAndOpenTheirMode() {
    CMainWnd window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();  // focus moves only inside the active window
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QAbstractButton* recoverMode = Button(window, "BtnRecoverMode");
    QAbstractButton* imageMode = Button(window, "BtnCreateImageMode");
    QVERIFY(recoverMode && imageMode && recoverMode->isVisible() && imageMode->isVisible());
    QCOMPARE(LabelText(window, "TxtMainInfo"), Msg("MSG0101"));
    PointAt(imageMode);
    QCOMPARE(LabelText(window, "TxtMainInfo"), Msg("MSG0102"));
    Shot(window, "main-start-image-mode-hot-en");
    PointAt(recoverMode);
    QCOMPARE(LabelText(window, "TxtMainInfo"), Msg("MSG0101"));
    PointAt(window.FindControl("LblProductName"));  // leaving keeps the line
    QCOMPARE(LabelText(window, "TxtMainInfo"), Msg("MSG0101"));
    imageMode->setFocus(Qt::TabFocusReason);
    QTRY_COMPARE(LabelText(window, "TxtMainInfo"), Msg("MSG0102"));
    QCOMPARE(imageMode->accessibleDescription(), Msg("MSG0102"));
    {
      // The line and the buttons follow the language, hot one included.
      CLanguageScope german(window, "German");
      QCOMPARE(LabelText(window, "TxtMainInfo"), Msg("MSG0102"));
      QCOMPARE(imageMode->text(), QString::fromStdString(GetLanguageManager().GetSection("MainWnd")["BtnCreateImageMode"]));
      PointAt(imageMode);
      Shot(window, "main-start-image-mode-hot-de");
    }

    QTest::mouseClick(imageMode, Qt::LeftButton);
    QCOMPARE(window.CurrentPage(), WizardPage::kDisk);
    QCOMPARE(Button(window, "TabScan")->text(), Msg("MSG0211"));
    QCOMPARE(LabelText(window, "Txt1"), Msg("MSG0212"));
    QCOMPARE(LabelText(window, "Txt2"), Msg("MSG0213"));
    QVERIFY(!Button(window, "BtnScan")->isVisible());
    QTest::mouseClick(Button(window, "BtnPrev"), Qt::LeftButton);
    QCOMPARE(window.CurrentPage(), WizardPage::kStart);
    QTest::mouseClick(recoverMode, Qt::LeftButton);
    QCOMPARE(window.CurrentPage(), WizardPage::kDisk);
    QCOMPARE(LabelText(window, "Txt1"), Msg("MSG0501"));
    QVERIFY(Button(window, "BtnScan")->isVisible());
  }

  void likeItOpensOverTheWindow() {
    CMainWnd window;
    window.setGeometry(0, 0, 1000, 650);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QWidget* owner = nullptr;
    QSize size;
    WhenModalShown([&](QWidget* modal) {
      auto* likeIt = qobject_cast<CLikeItWnd*>(modal);
      QVERIFY(likeIt != nullptr);
      owner = likeIt->Owner();
      size = likeIt->size();
      QTest::mouseClick(likeIt->FindControl<QAbstractButton>("okbtn"), Qt::LeftButton);
    });
    QTest::mouseClick(Button(window, "BtnLikeIt"), Qt::LeftButton);
    QCOMPARE(owner, &window);
    QCOMPARE(size, QSize(kLikeItWndWidth, kLikeItWndHeight));
    QCOMPARE(window.CurrentPage(), WizardPage::kStart);
  }

  // A double click on a medium scans it; on a row with rows under it, it
  // only opens or closes it. Enter never starts anything but the focused button.
  void doubleClickScansAMediumAndEnterPressesOnlyTheFocusedButton() {
    const RecoveryMedium& card = FatCardImage();
    REQUIRE_MEDIUM(card);
    CWindowWatch watch;
    CMainWnd window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTest::mouseClick(Button(window, "BtnStart"), Qt::LeftButton);
    const QString image = QString::fromStdString(card.image.string());
    window.DiskPage().AddImageFileEntry(image);
    QVERIFY(window.DiskPage().SelectRowOfTarget(image));
    window.DiskPage().SetDeepScan(false);
    auto* list = window.FindControl<CDiskListUI>("DiskList");
    ListNode* medium = list->SelectedNode();
    QVERIFY(medium != nullptr && medium->children.empty());
    ListNode* group = medium->parent;
    QVERIFY(group != nullptr && !group->IsRoot());

    // Enter with the list focused: the Scan button can be used, yet nothing starts.
    QVERIFY(Button(window, "BtnScan")->isEnabled());
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Return);
    QTest::keyClick(list, Qt::Key_Enter);
    QCOMPARE(window.CurrentPage(), WizardPage::kDisk);
    QVERIFY2(!watch.shown.contains("UIScanProcessWnd"), qPrintable(watch.shown.join(",")));

    // The group's row: opened and closed, no scan.
    const QModelIndex groupIndex = list->Model()->IndexOf(group);
    QVERIFY(list->isExpanded(groupIndex));
    DoubleClick(list, groupIndex);
    QVERIFY(!list->isExpanded(groupIndex));
    QCOMPARE(window.CurrentPage(), WizardPage::kDisk);
    QVERIFY(!watch.shown.contains("UIScanProcessWnd"));
    DoubleClick(list, groupIndex);
    QVERIFY(list->isExpanded(groupIndex));

    // The medium's row: scanned and listed, as by the Scan button.
    const QModelIndex mediumIndex = list->Model()->IndexOf(medium);
    DoubleClick(list, mediumIndex);
    QVERIFY(watch.shown.contains("UIScanProcessWnd"));
    QCOMPARE(window.CurrentPage(), WizardPage::kResults);
    QVERIFY(window.Results().Rows().size() > 0);

    // Enter in the file list with files ticked: no recovery starts.
    auto* tree = window.FindControl<CFileTreeUI>("TypeTree");
    tree->TickNode(tree->FindNode("NodeVideo"), true);
    QVERIFY(Button(window, "BtnRecover")->isEnabled());
    auto* files = window.FindControl<QTreeWidget>("FileList");
    files->setFocus();
    QTest::keyClick(files, Qt::Key_Return);
    QCOMPARE(window.CurrentPage(), WizardPage::kResults);
    QVERIFY(!watch.shown.contains("UIRecoverProcessWnd"));

    // Enter on a focused button presses it.
    QAbstractButton* back = Button(window, "BtnPrev");
    back->setFocus();
    QTest::keyClick(back, Qt::Key_Return);
    QCOMPARE(window.CurrentPage(), WizardPage::kDisk);
  }

  // After a listing its first file is previewed; each file shows its kind's
  // picture, a damaged one with a badge and its state in words.
  void firstFilePreviewedAndDamagedFilesMarked_data() {
    QTest::addColumn<QString>("language");
    QTest::newRow("English") << "English";
    QTest::newRow("German") << "German";
  }

  void firstFilePreviewedAndDamagedFilesMarked() {
    QFETCH(QString, language);
    CMainWnd window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    CLanguageScope scope(window, language);
    QStringList previewed;
    window.SetPreviewHandler([&](QWidget*, IFileRecoveryParse*, const FoundFileRecord& record) {
      previewed << QString::fromStdString(std::string(record.Name()));
    });
    QTest::mouseClick(Button(window, "BtnStart"), Qt::LeftButton);  // the bars of the wizard's later pages
    window.ShowListing({MadeUpRow("whole.mp4", kStateGood, 1), MadeUpRow("broken.mp4", kStateDamaged, 2),
                        MadeUpRow("song.mp3", kStateDamaged, 3)});
    QCOMPARE(window.CurrentPage(), WizardPage::kResults);
    QCOMPARE(previewed, QStringList{"whole.mp4"});  // videos come first in the tree, the first row once

    auto* files = window.FindControl<QTreeWidget>("FileList");
    QCOMPARE(files->topLevelItemCount(), 2);
    QTreeWidgetItem* whole = files->topLevelItem(0);
    QTreeWidgetItem* broken = files->topLevelItem(1);
    QCOMPARE(broken->text(0), QString("broken.mp4"));
    QCOMPARE(whole->text(6), Msg("MSG0813"));
    QCOMPARE(broken->text(6), Msg("MSG0814"));
    QCOMPARE(Drawn(whole->icon(0)), Drawn(FileKindIcon("FileIcon/video.png")));
    QCOMPARE(Drawn(broken->icon(0)), Drawn(FileKindIcon("FileIcon/video_error.png")));
    QVERIFY(Drawn(broken->icon(0)) != Drawn(whole->icon(0)));
    QVERIFY(!broken->icon(6).isNull());

    // Choosing another row previews it; the audio type shows the music picture.
    files->setCurrentItem(broken);
    QCOMPARE(previewed.last(), QString("broken.mp4"));
    auto* tree = window.FindControl<CFileTreeUI>("TypeTree");
    tree->setCurrentIndex(tree->FindNode("type:mp3")->index());
    QCOMPARE(Drawn(files->topLevelItem(0)->icon(0)), Drawn(FileKindIcon("FileIcon/music_error.png")));
    tree->setCurrentIndex(tree->FindNode("type:mp4")->index());
    Shot(window, QStringLiteral("main-results-damaged-%1").arg(language == "German" ? "de" : "en"));
  }
};

ZELVO_GUI_TEST(WizardControlsTest)
#include "wizard_controls_test.moc"
