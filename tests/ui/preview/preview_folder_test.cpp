// The private folder of preview copies: names made from found files, and
// what is removed when.
#include <QTest>
#include <fstream>

#include "tests/support/test_support.h"
#include "tests/ui/toolkit/gui_test_support.h"
#include "ui/preview/preview_folder.h"

namespace zelvo::ui::test {
namespace fs = std::filesystem;

class PreviewFolderTest : public QObject {
  Q_OBJECT

 private slots:
  // Found names become one harmless file name each.
  void safeNames_data() {
    QTest::addColumn<QString>("found");
    QTest::addColumn<QString>("safe");
    QTest::newRow("plain") << "IMG_0001.JPG" << "IMG_0001.JPG";
    QTest::newRow("blanks and leading dash") << "-rf my clip.avi" << "-rf my clip.avi";
    QTest::newRow("slashes") << "../../etc/passwd" << ".._.._etc_passwd";
    QTest::newRow("dot dot") << ".." << "preview";
    QTest::newRow("empty") << "" << "preview";
    QTest::newRow("control characters") << "a\nb\tc.jpg" << "a_b_c.jpg";
    QTest::newRow("umlauts stay") << "Grüße.mp3" << "Grüße.mp3";
    QTest::newRow("long, extension kept") << QString(300, 'x') + ".mp4" << QString(196, 'x') + ".mp4";
  }
  void safeNames() {
    QFETCH(QString, found);
    QFETCH(QString, safe);
    QCOMPARE(QString::fromStdString(SafePreviewName(found.toStdString())), safe);
  }

  // Folders a crashed run left are removed, and nothing else: not a file
  // of that name, not what a link of that name points at.
  void staleFoldersRemoved() {
    zelvo::test::TempDir dir;
    fs::create_directories(dir.path() / "preview-old1" / "3");
    std::ofstream(dir.path() / "preview-old1" / "3" / "clip.avi") << "x";
    std::ofstream(dir.path() / "preview-file") << "kept";
    fs::create_directories(dir.path() / "elsewhere");
    std::ofstream(dir.path() / "elsewhere" / "keep.txt") << "kept";
    fs::create_directory_symlink(dir.path() / "elsewhere", dir.path() / "preview-link");
    fs::create_directories(dir.path() / "ScanLog");
    RemoveStalePreviewFolders(dir.path());
    QVERIFY(!fs::exists(dir.path() / "preview-old1"));
    QVERIFY(fs::exists(dir.path() / "preview-file"));
    QVERIFY(fs::exists(dir.path() / "elsewhere" / "keep.txt"));
    QVERIFY(fs::exists(dir.path() / "ScanLog"));
  }

  void invalidUtf8Name() {
    QCOMPARE(SafePreviewName(std::string("a\xff\xc3.png")), std::string("a__.png"));
  }
};

ZELVO_GUI_TEST(PreviewFolderTest)

}  // namespace zelvo::ui::test

#include "preview_folder_test.moc"
