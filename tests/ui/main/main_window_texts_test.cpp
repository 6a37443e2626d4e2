// The main window's pages in German, walked control by control against the
// same pages in English: start, disk page (a disk of the system and an
// image), file types, results with files ticked. The window is made in
// English and switched to German from the start page, as the language menu
// does, so rows made before the switch are checked too. No text may be left
// in English and none may need more room than it has.
#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QRegularExpression>
#include <QTest>

#include <filesystem>
#include <fstream>

#include "shell/language_manager.h"
#include "tests/support/test_support.h"
#include "tests/ui/tasks/recovery_media.h"
#include "tests/ui/toolkit/gui_test_support.h"
#include "tests/ui/toolkit/shown_texts.h"
#include "ui/main/main_wnd.h"
#include "ui/toolkit/controls/file_tree.h"

using namespace zelvo;
using namespace zelvo::ui;
using namespace zelvo::ui::test;
namespace fs = std::filesystem;

namespace {

void WriteText(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

// A system of one fixed disk with one FAT32 partition, under `root`.
DiscoverySources OneDiskSystem(const fs::path& root) {
  const fs::path disk = root / "sys/block/sda";
  WriteText(disk / "size", "2097152\n");
  WriteText(disk / "dev", "8:0\n");
  WriteText(disk / "removable", "0\n");
  WriteText(disk / "queue/logical_block_size", "512\n");
  WriteText(disk / "diskseq", "1\n");
  WriteText(disk / "sda1/partition", "1\n");
  WriteText(disk / "sda1/start", "2048\n");
  WriteText(disk / "sda1/size", "2095104\n");
  WriteText(disk / "sda1/dev", "8:1\n");
  WriteText(root / "proc/self/mountinfo", "");
  DiscoverySources sources;
  sources.root = root;
  sources.probeFileSystem = [](const fs::path& node, FileSystemProbe& out) {
    if (node.filename() != "sda1") return false;
    out = {"vfat", "FAT32", "CARD"};
    return true;
  };
  sources.probePartitionTypes = [](const fs::path&) { return std::vector<PartitionTypeInfo>{}; };
  sources.queryGeometry = [](const fs::path&, DiskGeometry&) { return false; };
  sources.querySpace = [](const fs::path&, uint64_t&, uint64_t&) { return false; };
  return sources;
}

QString Suffix() { return GetLanguageManager().GetCurrentLanguage() == "German" ? "-de" : "-en"; }

// Answers every message box (a saved-scan question: start afresh).
void AnswerBoxes(QObject* owner) {
  auto* poll = new QTimer(owner);
  QObject::connect(poll, &QTimer::timeout, [] {
    for (QWidget* top : QApplication::topLevelWidgets())
      if (top->isVisible() && top->objectName() == QLatin1String("UIMessageBox")) {
        if (auto* no = top->findChild<QAbstractButton*>(QStringLiteral("cancelbtn"))) no->click();
        else top->findChild<QAbstractButton*>(QStringLiteral("okbtn"))->click();
      }
  });
  poll->start(10);
}

// Start, disk, file-type and results pages of a window made in English;
// `language` is chosen on the start page as the menu would.
void WalkPages(const fs::path& image, const DiscoverySources& system, const std::string& language, TextWalk& walk) {
  QVERIFY(GetLanguageManager().SetLanguage("English"));
  MainWndServices services;
  services.recoveryAllowed = [](QWidget*) { return true; };
  services.discovery = system;
  CMainWnd window(services);
  AnswerBoxes(&window);
  window.resize(window.minimumSize());
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  QVERIFY(GetLanguageManager().SetLanguage(language));
  QCoreApplication::postEvent(&window, new QEvent(kMsgLanguageChanged));
  QCoreApplication::processEvents();
  const auto take = [&](const QString& page) {
    QTest::qWait(30);
    walk.windows[page] = ShownTexts(&window);
    for (const QString& text : ClippedTexts(&window)) walk.clipped << page + ": " + text;
    SaveScreenshot("texts-" + page + Suffix(), window.Snapshot());
  };
  take("start");
  window.FindControl<QAbstractButton>("BtnStart")->click();
  window.DiskPage().AddImageFileEntry(QString::fromStdString(image.string()));
  QVERIFY(window.DiskPage().SelectRowOfTarget(QString::fromStdString(image.string())));
  take("disk");
  window.ShowFileTypePage();
  take("file-types");
  window.ShowDiskPage();
  window.DiskPage().SetDeepScan(false);
  window.FindControl<QAbstractButton>("BtnScan")->click();  // scan and listing run modally
  QCOMPARE(int(window.CurrentPage()), int(WizardPage::kResults));
  auto* tree = window.FindControl<CFileTreeUI>("TypeTree");
  for (const char* node : {"NodePhoto", "NodeVideo"}) tree->TickNode(tree->FindNode(node), true);
  take("results");
}

// Texts that come from the medium or the system, not from the program: the
// found files' names, sizes, times, folders and extensions (all but the
// state column), and the rows of volumes and images under their nodes.
bool FromTheMedium(const QString& where) {
  static const QRegularExpression kFileCell(QStringLiteral("/FileList@row0\\.\\d+/[0-5](@|$)"));
  static const QRegularExpression kVolumeRow(QStringLiteral("/DiskList@row[1-3]\\."));
  return where.contains(kFileCell) || where.contains(kVolumeRow);
}

}  // namespace

class MainWindowTextsTest : public QObject {
  Q_OBJECT

 private slots:
  void cleanup() { GetLanguageManager().SetLanguage("English"); }

  void everyPageSpeaksGermanWithoutClipping() {
    const RecoveryMedium& card = FatCardImage();
    if (!card.unavailable.isEmpty()) QSKIP(qPrintable(card.unavailable));
    const fs::path root = TestFolder() / "one-disk-system";
    const DiscoverySources system = OneDiskSystem(root);
    TextWalk english, german;
    WalkPages(card.image, system, "English", english);
    WalkPages(card.image, system, "German", german);
    if (QTest::currentTestFailed()) return;
    QCOMPARE(german.windows.size(), size_t(4));
    for (const auto& [page, texts] : german.windows) QVERIFY2(texts.size() > 10, qPrintable(page));
    const QStringList untranslated = UntranslatedTexts(english, german, FromTheMedium);
    QVERIFY2(untranslated.isEmpty(), qPrintable(untranslated.join('\n')));
    QVERIFY2(english.clipped.isEmpty(), qPrintable(english.clipped.join('\n')));
    QVERIFY2(german.clipped.isEmpty(), qPrintable(german.clipped.join('\n')));
  }
};

ZELVO_GUI_TEST(MainWindowTextsTest)
#include "main_window_texts_test.moc"
