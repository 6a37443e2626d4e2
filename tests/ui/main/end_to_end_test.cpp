// The desktop program against `zelvo recover` on FAT32, exFAT and NTFS cards
// made at test time with photos, videos, audio, documents, an archive, a
// fragmented clip and a clip the image was cut in: the results page shows
// every found file under its category, and ticking every category and
// recovering gives the same files, byte for byte, and the same counts as
// the command line, with the cut clip shown as a partial copy.
#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QStandardItem>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>

#include "shell/language_manager.h"
#include "shell/text_format.h"
#include "storage/error_codes.h"
#include "tests/support/fragmented_card.h"
#include "tests/support/image_tools.h"
#include "tests/support/media_samples.h"
#include "tests/support/test_support.h"
#include "tests/ui/tasks/recovery_media.h"
#include "tests/ui/toolkit/gui_test_support.h"
#include "ui/main/main_wnd.h"
#include "ui/tasks/recover_process_wnd.h"
#include "ui/tasks/task_texts.h"
#include "ui/toolkit/controls/file_tree.h"

using namespace zelvo;
using namespace zelvo::ui;
using namespace zelvo::ui::test;
namespace fs = std::filesystem;

namespace {

// Ticks a node as a user does: the tree scrolled to it, a mouse click on the
// place its style gives the tick box.
void ClickTickBox(CFileTreeUI* tree, QStandardItem* node) {
  const QModelIndex index = node->index();
  tree->scrollTo(index);
  QStyleOptionViewItem option;
  option.initFrom(tree->viewport());
  option.widget = tree;
  option.index = index;
  option.rect = tree->visualRect(index);
  option.features = QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
  if (!node->icon().isNull()) option.features |= QStyleOptionViewItem::HasDecoration;
  const QRect box = tree->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, tree);
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, box.center());
}

QString Msg(const char* key) { return QString::fromStdString(GetLanguageManager().GetSection("Messages")[key]); }

// The language and scale of this run, for the screenshots' names.
QString ShotName(const QString& name) {
  return name + (GetLanguageManager().GetCurrentLanguage() == "German" ? QStringLiteral("-de") : QStringLiteral("-en"));
}

// How a card's files are written: through mtools, or a mounted driver.
struct CardWriter {
  std::function<bool(const std::string& folder)> makeDir;
  std::function<bool(const std::string& path, const std::vector<uint8_t>& bytes)> write;
  std::function<bool(const std::string& path)> remove;
  std::function<bool()> finish;  // unmounts; the image can be read afterwards
};

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

std::vector<uint8_t> SampleBytes(const char* extension) {
  for (const zelvo::test::MediaSample& sample : zelvo::test::MediaSamples())
    if (sample.extension == extension) return sample.bytes;
  return {};
}

// Fills a card: most files deleted, a clip split around a kept file, and
// the last clip cut in half by shortening the image. "" or why it failed.
std::string FillCard(const fs::path& image, CardWriter& card, const fs::path& scratch) {
  std::vector<uint8_t> text;
  for (int line = 0; line < 400; ++line) {
    const std::string row = "line " + std::to_string(line) + " of the notes\n";
    text.insert(text.end(), row.begin(), row.end());
  }
  std::vector<uint8_t> zip = Bytes(std::string("PK\x03\x04", 4));
  const std::vector<uint8_t> zipTail = zelvo::test::PatternBytes(6000, 5);
  zip.insert(zip.end(), zipTail.begin(), zipTail.end());
  const std::vector<uint8_t> pdf = Bytes("%PDF-1.4\n1 0 obj << >> endobj\ntrailer << >>\n%%EOF\n");
  const std::vector<uint8_t> fragment = zelvo::test::MakeCameraClip(scratch, "frag.mp4", false, 1, 2);
  const std::vector<uint8_t> cut = zelvo::test::MakeCameraClip(scratch, "cut.mp4", false, 2, 3);
  if (fragment.empty() || cut.empty()) return "ffmpeg made no clip";
  const std::vector<uint8_t> gap(48 << 10, 0x5A);
  struct File {
    std::string path;
    std::vector<uint8_t> bytes;
    bool deleted = true;
  };
  const std::vector<File> files = {
      {"/DCIM/beach.jpg", SampleBytes("jpg")},  {"/DCIM/map.png", SampleBytes("png")},
      {"/Video/party.avi", SampleBytes("avi")}, {"/Video/trip.mp4", SampleBytes("mp4")},
      {"/Music/song.mp3", SampleBytes("mp3")},  {"/Music/tone.wav", SampleBytes("wav")},
      {"/Docs/notes.txt", text},                {"/Docs/form.pdf", pdf},
      {"/Docs/backup.zip", zip},                {"/Docs/settings.cfg", Bytes("volume=7\n")},
      {"/keep1.bin", gap, false},               {"/hole.bin", gap},
      {"/keep2.bin", gap, false},
  };
  for (const char* folder : {"/DCIM", "/Video", "/Music", "/Docs"})
    if (!card.makeDir(folder)) return std::string("mkdir ") + folder;
  for (const File& file : files)
    if (!card.write(file.path, file.bytes)) return "write " + file.path;
  // The hole left by hole.bin is smaller than the clip: it is split in two.
  if (!card.remove("/hole.bin")) return "remove hole";
  if (!card.write("/Video/fragmented.mp4", fragment) || !card.write("/Video/cut.mp4", cut)) return "write clips";
  for (const File& file : files)
    if (file.deleted && file.path != "/hole.bin" && !card.remove(file.path)) return "remove " + file.path;
  if (!card.remove("/Video/fragmented.mp4") || !card.remove("/Video/cut.mp4")) return "remove clips";
  if (!card.finish()) return "unmount";
  // Cut the image inside the last clip, as a card read only in part.
  std::vector<uint8_t> bytes = zelvo::test::ReadFileBytes(image);
  const auto at = std::search(bytes.begin(), bytes.end(), cut.begin(), cut.begin() + 2048);
  if (at == bytes.end()) return "the cut clip is not in the image";
  bytes.resize(static_cast<size_t>(at - bytes.begin()) + (cut.size() / 2) / 4096 * 4096);
  zelvo::test::WriteFileBytes(image, bytes);
  return "";
}

// Every file under `root`: its path below it and its bytes.
std::map<std::string, std::vector<uint8_t>> FilesUnder(const fs::path& root) {
  std::map<std::string, std::vector<uint8_t>> files;
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(root, ec))
    if (entry.is_regular_file()) files[fs::relative(entry.path(), root).string()] = zelvo::test::ReadFileBytes(entry.path());
  return files;
}

QStringList Names(const std::map<std::string, std::vector<uint8_t>>& files) {
  QStringList names;
  for (const auto& [name, bytes] : files) names << QString::fromStdString(name);
  return names;
}

struct CliSummary {
  uint64_t recovered = 0, partial = 0, failed = 0, bytes = 0, files = 0;
  bool found = false;
  std::string output;
};

CliSummary RunCliRecover(const fs::path& image, const fs::path& out, const fs::path& home) {
  const zelvo::test::ToolResult run =
      zelvo::test::RunTool({"env", "XDG_DATA_HOME=" + home.string(), ZELVO_CLI_PATH, "recover", image.string(), "--to",
                            out.string()});
  CliSummary summary;
  const std::regex line(R"(recovered (\d+), partial (\d+), failed (\d+), .*\((\d+) bytes\))");
  std::smatch match;
  if (std::regex_search(run.output, match, line)) {
    summary = {std::stoull(match[1]), std::stoull(match[2]), std::stoull(match[3]), std::stoull(match[4]), 0, true};
  }
  summary.output = run.output;
  const std::regex file(R"((^|\n)(recovered|partial|failed) +d?\d+  )");
  for (auto it = std::sregex_iterator(run.output.begin(), run.output.end(), file); it != std::sregex_iterator(); ++it)
    ++summary.files;
  return summary;
}

// What the recover window showed when it finished.
struct RecoverWindowSeen {
  QString summary;
  QStringList statuses;
  QList<QColor> colours;
  bool finished = false;
};

// Answers message boxes with "cancelbtn" and, when the recover window has
// finished, opens its details, takes a picture and closes it.
class CWindowDriver : public QObject {
 public:
  CWindowDriver(RecoverWindowSeen* seen, QString shot) : seen_(seen), shot_(std::move(shot)) {
    connect(&poll_, &QTimer::timeout, this, [this] {
      for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible()) continue;
        if (top->objectName() == QLatin1String("UIMessageBox")) {
          boxes << top->findChild<QLabel*>(QStringLiteral("message"))->text();
          if (auto* no = top->findChild<QAbstractButton*>(QStringLiteral("cancelbtn"))) no->click();
          else top->findChild<QAbstractButton*>(QStringLiteral("okbtn"))->click();
        } else if (auto* recover = qobject_cast<CRecoverProcessWnd*>(top)) {
          auto* finish = recover->FindControl<QAbstractButton>(QStringLiteral("FinishBtn"));
          if (finish == nullptr || finish->isHidden() || seen_->finished) continue;
          seen_->finished = true;
          seen_->summary = recover->FindControl<QLabel>(QStringLiteral("recovered"))->text();
          recover->FindControl<QAbstractButton>(QStringLiteral("DetailBtn"))->click();
          auto* list = recover->FindControl<QTreeWidget>(QStringLiteral("DetailList"));
          for (int i = 0; i < list->topLevelItemCount(); ++i) {
            seen_->statuses << list->topLevelItem(i)->text(1);
            seen_->colours << list->topLevelItem(i)->foreground(1).color();
          }
          QTest::qWait(50);
          SaveScreenshot(shot_, recover->Snapshot());
          finish->click();
        }
      }
    });
    poll_.start(10);
  }
  QStringList boxes;

 private:
  RecoverWindowSeen* seen_;
  QString shot_;
  QTimer poll_;
};

MainWndServices Services(const fs::path& destination) {
  MainWndServices services;
  services.recoveryAllowed = [](QWidget*) { return true; };
  services.chooseFolder = [destination](QWidget*) { return QString::fromStdString(destination.string()); };
  return services;
}

}  // namespace

class EndToEndTest : public QObject {
  Q_OBJECT

  // Scans `image` quickly in the program, ticks every category, recovers,
  // and holds the result against `zelvo recover` of the same image.
  // `cutIsPartial`: the cut clip's copy ends early (else the engine fills it
  // up, and both faces name it damaged).
  void RecoverAllAndCompare(const fs::path& image, const QString& name, bool cutIsPartial) {
    const fs::path gui = TestFolder() / ("e2e-gui-" + name.toStdString());
    const fs::path cli = TestFolder() / ("e2e-cli-" + name.toStdString());
    const zelvo::test::TempDir home;
    const CliSummary expected = RunCliRecover(image, cli, home.path());
    QVERIFY2(expected.found, expected.output.c_str());

    RecoverWindowSeen seen;
    CWindowDriver driver(&seen, ShotName("e2e-" + name + "-recover-window"));
    CMainWnd window(Services(gui));
    window.resize(1100, 700);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTest::mouseClick(window.FindControl<QAbstractButton>("BtnStart"), Qt::LeftButton);
    window.DiskPage().AddImageFileEntry(QString::fromStdString(image.string()));
    QVERIFY(window.DiskPage().SelectRowOfTarget(QString::fromStdString(image.string())));
    window.DiskPage().SetDeepScan(false);
    QTest::mouseClick(window.FindControl<QAbstractButton>("BtnScan"), Qt::LeftButton);
    QCOMPARE(int(window.CurrentPage()), int(WizardPage::kResults));

    // Every found file is under one type node, and the counts add up.
    auto* tree = window.FindControl<CFileTreeUI>("TypeTree");
    size_t inTree = 0;
    QStringList categories;
    for (const char* node : {"NodePhoto", "NodeVideo", "NodeAudio", "NodeDocument", "NodeArchive", "NodeOther"}) {
      QStandardItem* category = tree->FindNode(node);
      QVERIFY(category);
      if (tree->isRowHidden(category->row(), QModelIndex())) continue;
      categories << node;
      for (int i = 0; i < category->rowCount(); ++i)
        inTree += window.Results().Groups().at(category->child(i)->data(CFileTreeUI::TagRole).toString().toStdString()).size();
    }
    QCOMPARE(categories, QStringList({"NodePhoto", "NodeVideo", "NodeAudio", "NodeDocument", "NodeArchive", "NodeOther"}));
    QCOMPARE(inTree, window.Results().Rows().size());
    QCOMPARE(uint64_t(window.Results().Rows().size()), expected.files);
    QTest::qWait(20);
    SaveScreenshot(ShotName("e2e-" + name + "-results"), window.Snapshot());

    for (const QString& node : categories) {
      ClickTickBox(tree, tree->FindNode(node));
      QVERIFY2(CFileTreeUI::IsTicked(tree->FindNode(node)), qPrintable(node));
    }
    QCOMPARE(window.Results().CheckedCount(), window.Results().Rows().size());
    QTest::mouseClick(window.FindControl<QAbstractButton>("BtnRecover"), Qt::LeftButton);
    QVERIFY(seen.finished);

    // The same files with the same bytes, and the same counts.
    const auto guiFiles = FilesUnder(gui);
    const auto cliFiles = FilesUnder(cli);
    QCOMPARE(Names(guiFiles), Names(cliFiles));
    QVERIFY(guiFiles == cliFiles);
    QCOMPARE(seen.summary, FillPlaceholders(Msg("MSG1104"),
                                            {QString::number(expected.recovered), QString::number(expected.partial),
                                             QString::number(expected.failed), QString::number(expected.files),
                                             QString::fromStdString(FormatSize(int64_t(expected.bytes)))}));
    // The cut clip: a partial copy in the warning colour, and so in the list.
    int partialRows = 0, damagedRows = 0;
    const QString partialPrefix = Msg("MSG1106").section(QLatin1Char('%'), 0, 0);
    for (int i = 0; i < seen.statuses.size(); ++i) {
      const bool partial = seen.statuses[i].startsWith(partialPrefix);
      const bool damaged = seen.statuses[i] == Msg("MSG1107");
      partialRows += partial;
      damagedRows += damaged;
      if (partial || damaged) QCOMPARE(seen.colours[i], kPartialRowColour);
    }
    QCOMPARE(uint64_t(partialRows), expected.partial);
    if (cutIsPartial) {
      QVERIFY(expected.partial >= 1);
      QVERIFY(guiFiles.count("video/cut (incomplete).mp4") == 1);
    } else {
      QVERIFY2(expected.output.find("[damaged]") != std::string::npos, expected.output.c_str());
      QVERIFY(damagedRows >= 1);
    }
    size_t partialState = 0;
    for (const FoundRow& row : window.Results().Rows()) partialState += RowStateName(row) == "partial";
    QCOMPARE(uint64_t(partialState), expected.partial);
    tree->setCurrentIndex(tree->FindNode("type:mp4")->index());
    window.ResultsPage().ShowNodeFiles("mp4");
    QTest::qWait(20);
    SaveScreenshot(ShotName("e2e-" + name + "-after-recovery"), window.Snapshot());
  }

 private slots:
  void initTestCase() {
    // It builds three cards and runs zelvo on each: only its own ctest entries run it.
    if (qEnvironmentVariableIsEmpty("ZELVO_E2E")) QSKIP("runs as ui_main_end_to_end_*");
    if (const QString language = qEnvironmentVariable("ZELVO_TEST_LANGUAGE"); !language.isEmpty())
      QVERIFY(GetLanguageManager().SetLanguage(language.toStdString()));
  }

  // Each cause of a failed scan has its own words: random bytes have no file
  // system (the box says to try a deep scan); a refused or unreadable device
  // is named with the system's own words.
  void messagesByCause() {
    const fs::path random = TestFolder() / "e2e-random.img";
    zelvo::test::WriteFileBytes(random, zelvo::test::PatternBytes(4 << 20, 3));
    CMainWnd window(Services(TestFolder() / "unused"));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QStringList shown;
    // The next message box that opens: its text and picture, then OK.
    const auto answerBox = [&](const QString& shot) {
      auto* poll = new QTimer(&window);
      QObject::connect(poll, &QTimer::timeout, [&shown, shot, poll] {
        for (QWidget* box : QApplication::topLevelWidgets()) {
          if (!box->isVisible() || box->objectName() != QLatin1String("UIMessageBox")) continue;
          poll->stop();
          poll->deleteLater();
          shown << box->findChild<QLabel*>(QStringLiteral("message"))->text();
          SaveScreenshot(ShotName(shot), box->grab().toImage());
          box->findChild<QAbstractButton*>(QStringLiteral("okbtn"))->click();
          return;
        }
      });
      poll->start(20);
    };
    window.FindControl<QAbstractButton>("BtnStart")->click();
    window.DiskPage().AddImageFileEntry(QString::fromStdString(random.string()));
    QVERIFY(window.DiskPage().SelectRowOfTarget(QString::fromStdString(random.string())));
    window.DiskPage().SetDeepScan(false);
    answerBox("e2e-message-no-file-system");
    window.FindControl<QAbstractButton>("BtnScan")->click();
    QTRY_COMPARE(shown.size(), 1);
    QCOMPARE(shown[0], Msg("MSG0506"));

    const std::string refused = DescribeError(kErrorPrivilegeNotHeld);
    answerBox("e2e-message-access-refused");
    window.ShowScanProblem({app::SessionFailure::kAccessRefused, kErrorPrivilegeNotHeld, refused});
    QTRY_COMPARE(shown.size(), 2);
    QCOMPARE(shown[1], FillPlaceholders(Msg("MSG0507"), {QString::fromStdString(refused)}));

    const std::string unreadable = DescribeError(kErrorIoDevice);
    answerBox("e2e-message-unreadable");
    window.ShowScanProblem({app::SessionFailure::kUnreadable, kErrorIoDevice, unreadable});
    QTRY_COMPARE(shown.size(), 3);
    QCOMPARE(shown[2], FillPlaceholders(Msg("MSG0508"), {QString::fromStdString(unreadable)}));
  }

  void fat32Card() {
    if (const std::string why = zelvo::test::FragmentedCardUnavailable(); !why.empty()) QSKIP(why.c_str());
    const fs::path image = TestFolder() / "e2e-fat32.img";
    fs::remove(image);
    QVERIFY(zelvo::test::MakeFatImage(image, {.fatBits = 32, .volumeBytes = 40 << 20, .sectorsPerCluster = 1}));
    const zelvo::test::FatVolume volume{image};
    CardWriter card{[&](const std::string& f) { return bool(zelvo::test::FatMakeDir(volume, f)); },
                    [&](const std::string& p, const std::vector<uint8_t>& b) { return bool(zelvo::test::FatWriteFile(volume, p, b)); },
                    [&](const std::string& p) { return bool(zelvo::test::FatDelete(volume, p)); }, [] { return true; }};
    const std::string problem = FillCard(image, card, TestFolder());
    QVERIFY2(problem.empty(), problem.c_str());
    RecoverAllAndCompare(image, "fat32", false);
  }

  void exfatCard() {
    if (const std::string why = zelvo::test::ExfatCard::Unavailable(); !why.empty()) QSKIP(why.c_str());
    if (const std::string why = zelvo::test::MediaToolsUnavailable(); !why.empty()) QSKIP(why.c_str());
    const fs::path image = TestFolder() / "e2e-exfat.img";
    fs::remove(image);
    zelvo::test::ExfatCard exfat(image, {.volumeBytes = 32 << 20, .clusterBytes = 4096}, TestFolder() / "e2e-exfat-mnt");
    QVERIFY2(exfat.Mounted(), exfat.Error().c_str());
    CardWriter card = MountedWriter(exfat.Dir(), [&] {
      exfat.Detach();
      return true;
    });
    const std::string problem = FillCard(image, card, TestFolder());
    QVERIFY2(problem.empty(), problem.c_str());
    RecoverAllAndCompare(image, "exfat", true);
  }

  void ntfsVolume() {
    if (const std::string why = zelvo::test::NtfsMount::Unavailable(); !why.empty()) QSKIP(why.c_str());
    if (const std::string why = zelvo::test::MediaToolsUnavailable(); !why.empty()) QSKIP(why.c_str());
    const fs::path image = TestFolder() / "e2e-ntfs.img";
    fs::remove(image);
    QVERIFY(zelvo::test::MakeNtfsImage(image, {.volumeBytes = 32 << 20}));
    std::optional<zelvo::test::NtfsMount> mount;
    mount.emplace(image, TestFolder() / "e2e-ntfs-mnt");
    QVERIFY2(mount->Mounted(), mount->Error().c_str());
    CardWriter card = MountedWriter(mount->Dir(), [&] { return mount->Unmount(); });
    const std::string problem = FillCard(image, card, TestFolder());
    QVERIFY2(problem.empty(), problem.c_str());
    RecoverAllAndCompare(image, "ntfs", true);
  }

 private:
  static CardWriter MountedWriter(const fs::path& dir, std::function<bool()> finish) {
    return {[dir](const std::string& f) { return fs::create_directories(dir / f.substr(1)); },
            [dir](const std::string& p, const std::vector<uint8_t>& b) {
              zelvo::test::WriteFileBytes(dir / p.substr(1), b);
              return fs::file_size(dir / p.substr(1)) == b.size();
            },
            [dir](const std::string& p) { return fs::remove(dir / p.substr(1)); }, std::move(finish)};
  }
};

ZELVO_GUI_TEST(EndToEndTest)
#include "end_to_end_test.moc"
