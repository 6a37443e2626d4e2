// A skin folder from the settings replaces pictures and layouts.
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

#include "tests/ui/toolkit/gui_test_support.h"
#include "ui/toolkit/skin/layout_loader.h"
#include "ui/toolkit/skin/skin_files.h"
#include "ui/toolkit/skin/skin_icons.h"
#include "ui/toolkit/skin/skin_theme.h"
#include "ui/toolkit/window/skin_window.h"

using namespace zelvo::ui;

// The skin folder is one static setting shared by the whole process. Each test writes files to a
// temporary folder, points the setting at it, then loads through the ordinary calls to see which
// source wins.
class SkinFolderTest : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test runs this after each test function, also after a failed one. Without it the next test
  // would look for its skin in a temporary folder that has been deleted.
  void cleanup() { CSkinFiles::SetSkinFolder({}); }

  void builtInSkinHoldsEveryLayout() {
    for (const char* name : {"MessageBox_Error.xml", "MessageBox_Confirm.xml", "MessageBox_Information.xml",
                             "MessageBox_Warning.xml", "MessageBox_Question.xml", "menu_assist.xml"})
      QVERIFY2(!CSkinFiles::Resolve(LayoutPath(name)).isEmpty(), name);
    // Old style names are translated: the backslash becomes a slash and .xml becomes .ui.
    QCOMPARE(LayoutPath("xml\\ScanProcessWnd.xml"), QStringLiteral("xml/ScanProcessWnd.ui"));
  }

  void aFolderReplacesAPictureAndALayout() {
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QImage red(24, 24, QImage::Format_ARGB32);
    red.fill(Qt::red);
    QVERIFY(red.save(folder.filePath("drive.png")));
    // No folder is set yet, so this reads the built-in layout. Changing only its title keeps the
    // rest loadable.
    QByteArray layout = CSkinFiles::Read("xml/MessageBox_Error.ui");
    layout.replace("<string>Error</string>", "<string>Something went wrong</string>");
    QVERIFY(QDir(folder.path()).mkdir("xml"));
    QFile file(folder.filePath("xml/MessageBox_Error.ui"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(layout);
    file.close();

    // The same arguments are used before and after the switch, so a picture cached from the first
    // call and handed out again would fail the test.
    const QImage before = SkinPictureImage("drive.png", 1, 0, QSize(24, 24), 1.0);
    CSkinFiles::SetSkinFolder(folder.path());
    const QImage after = SkinPictureImage("drive.png", 1, 0, QSize(24, 24), 1.0);
    QCOMPARE(after.pixelColor(12, 12), QColor(Qt::red));
    // Guards the check above: it would prove nothing if the built-in picture were red there too.
    QVERIFY(before.pixelColor(12, 12) != QColor(Qt::red));

    CSkinWindow window;
    QVERIFY(window.LoadSkin("MessageBox_Error.xml"));
    QCOMPARE(window.FindControl<QLabel>("title")->text(), QStringLiteral("Something went wrong"));
    CSkinWindow untouched;
    QVERIFY(untouched.LoadSkin("MessageBox_Warning.xml"));  // files the folder lacks come from the built-in skin
    QCOMPARE(untouched.FindControl<QLabel>("title")->text(), QStringLiteral("Warning"));
  }

  void aBrokenLayoutGivesWayToTheBuiltInOne() {
    QTemporaryDir folder;
    QVERIFY(QDir(folder.path()).mkdir("xml"));
    QFile file(folder.filePath("xml/MessageBox_Confirm.ui"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The markup stops inside a tag, so it cannot be parsed. The window must still load, with the
    // buttons of the built-in layout.
    file.write("<ui version=\"4.0\"><widget class=\"QWidget\"");  // cut off
    file.close();
    CSkinFiles::SetSkinFolder(folder.path());
    CSkinWindow window;
    QVERIFY(window.LoadSkin("MessageBox_Confirm.xml"));
    QVERIFY(window.FindControl("okbtn") != nullptr);
    QVERIFY(window.FindControl("cancelbtn") != nullptr);
  }

  void aFolderReplacesTheFontTable() {
    QTemporaryDir folder;
    QFile theme(folder.filePath("theme.json"));
    QVERIFY(theme.open(QIODevice::WriteOnly));
    // Only font 5 and the accent are given. The named size "title" comes out as 15 points for a
    // base font of 10.
    theme.write("{\"fonts\": {\"5\": {\"size\": \"title\", \"bold\": true}}, \"colours\": {\"accent\": \"#8A2BE2\"}}");
    theme.close();
    const QFont base(QStringLiteral("DejaVu Sans"), 10);
    // Shows that font 5 is not bold by default, so the change below must come from the folder. No
    // reload call is needed after the switch.
    QCOMPARE(CSkinTheme::Current().Font(5, base).bold(), false);
    CSkinFiles::SetSkinFolder(folder.path());
    QCOMPARE(CSkinTheme::Current().Font(5, base).bold(), true);
    QCOMPARE(CSkinTheme::Current().Font(5, base).pointSizeF(), 15.0);
    QCOMPARE(CSkinTheme::Current().Accent(), QColor("#8A2BE2"));
    QCOMPARE(CSkinTheme::Current().Success(), QColor("#316D1E"));  // what the folder leaves out stays
  }

  void namesCannotLeaveTheSkin() {
    QTemporaryDir folder;
    // The file really exists, one level above the skin folder, so an empty result below means the
    // name was refused and not merely not found.
    QFile outside(QDir(folder.path()).filePath("secret.ui"));
    QVERIFY(outside.open(QIODevice::WriteOnly));
    outside.write("x");
    outside.close();
    QVERIFY(QDir(folder.path()).mkdir("skin"));
    CSkinFiles::SetSkinFolder(folder.filePath("skin"));
    // Three ways out are tried: a step up at the start, an absolute path, and two steps up after a
    // harmless first folder, which cancel "xml" and then leave "skin".
    QVERIFY(CSkinFiles::Resolve("../secret.ui").isEmpty());
    QVERIFY(CSkinFiles::Resolve(outside.fileName()).isEmpty());
    QVERIFY(CSkinFiles::Resolve("xml/../../secret.ui").isEmpty());
  }
};

ZELVO_GUI_TEST(SkinFolderTest)
#include "skin_folder_test.moc"
