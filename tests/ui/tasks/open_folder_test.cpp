// "Open Folder" where the desktop has no file manager: a message names the
// folder instead of nothing happening.
#include <QLabel>
#include <QTest>

#include "shell/language_manager.h"
#include "tests/support/test_support.h"
#include "tests/ui/toolkit/gui_test_support.h"
#include "ui/tasks/open_folder.h"

using namespace zelvo::ui;

class OpenFolderTest : public QObject {
  Q_OBJECT

 private slots:
  void withoutAFileManagerTheMessageNamesTheFolder() {
    // No program on the search path can open anything.
    const QByteArray path = qgetenv("PATH");
    zelvo::test::TempDir empty;
    qputenv("PATH", QByteArray::fromStdString(empty.path().string()));
    // The name has a space, so the message must carry the path whole. The folder itself is never
    // made.
    const std::filesystem::path folder = empty.path() / "recovered files";
    QString shown;
    // Set up before the call below, which waits for the box to be closed. Return closes it after
    // the text is read.
    test::WhenModalShown([&shown](QWidget* box) {
      shown = box->findChild<QLabel*>(QStringLiteral("message"))->text();
      QVERIFY(test::SaveScreenshot(QStringLiteral("messagebox-no-file-manager"), box->grab().toImage()));
      QTest::keyClick(box, Qt::Key_Return);
    });
    const bool opened = OpenFolderOrSay(nullptr, folder);
    // Restored before the first check after the call, because a failed one returns at once.
    qputenv("PATH", path);
    QVERIFY(!opened);
    const QString format = QString::fromStdString(zelvo::GetLanguageManager().GetSection("Messages")["MSG1131"]);
    QVERIFY(!format.isEmpty());
    // Only the part before the placeholder is compared: for a format such as "Cannot open %s."
    // that is the first 12 characters, "Cannot open ". The folder's path is looked for separately.
    QVERIFY2(shown.startsWith(format.left(format.indexOf(QLatin1String("%s")))), qPrintable(shown));
    QVERIFY2(shown.contains(QString::fromStdString(folder.string())), qPrintable(shown));
  }
};

ZELVO_GUI_TEST(OpenFolderTest)
#include "open_folder_test.moc"
