// The task windows against the real engines on FAT32 and NTFS images made
// at test time: what they show, how they stop, their close codes, and the
// files and images they write.
#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QPointer>
#include <QTimer>
#include <QTreeWidget>

#include <filesystem>
#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>
#include <functional>

#include "app/scan_session.h"
#include "shell/language_manager.h"
#include "shell/text_format.h"
#include "storage/error_codes.h"
#include "tests/ui/tasks/recovery_media.h"
#include "tests/ui/tasks/task_test_steps.h"
#include "tests/support/failing_medium.h"
#include "tests/support/test_support.h"
#include "tests/ui/toolkit/gui_test_support.h"
#include "ui/tasks/create_image_flow.h"
#include "ui/tasks/create_image_process_wnd.h"
#include "ui/tasks/preview_process_wnd.h"
#include "ui/tasks/recover_process_wnd.h"
#include "ui/tasks/scan_process_wnd.h"
#include "ui/tasks/search_process_wnd.h"
#include "ui/tasks/state_folder_setting.h"
#include "ui/tasks/task_texts.h"

using namespace zelvo;
using namespace zelvo::ui;
using namespace zelvo::ui::test;
namespace fs = std::filesystem;

namespace {

// The progress values a window showed, in order.
std::shared_ptr<QList<int>> RecordProgress(CTaskWnd& window) {
  // The list is shared so that it can be read after the window is gone. QProgressBar signals only
  // changes, so a repeated value is recorded once and the list stays empty if the bar never moves.
  auto values = std::make_shared<QList<int>>();
  auto* bar = window.FindControl<QProgressBar>(QStringLiteral("progress"));
  QObject::connect(bar, &QProgressBar::valueChanged, &window, [values](int v) { values->append(v); });
  return values;
}

// Equal neighbours are accepted, and a list with no or one value passes, so callers that need
// progress must also check that the list is not empty.
bool NonDecreasing(const QList<int>& values) {
  for (int i = 1; i < values.size(); ++i)
    if (values[i] < values[i - 1]) return false;
  return true;
}

// Runs `action` once the recover window shows its finish button.
void WhenFinishShows(CRecoverProcessWnd& window, std::function<void()> action) {
  WhenControlShows(window, QStringLiteral("FinishBtn"), std::move(action));
}

// Runs `action` on the image window once it shows.
void WhenImageWindowShows(std::function<void(CTaskWnd&)> action) {
  // The image window is created inside RunCreateImage, out of the test's reach, so it is looked
  // for by type among the top-level widgets.
  auto* poll = new QTimer;
  QObject::connect(poll, &QTimer::timeout, [poll, action] {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      auto* window = qobject_cast<CCreateImageProcessWnd*>(top);
      if (window == nullptr || !window->isVisible()) continue;
      poll->stop();
      poll->deleteLater();
      action(*window);
      return;
    }
  });
  poll->start(5);
}

// A macro and not a function because QSKIP returns from the function it stands in, which has to be
// the test slot itself. The do-while makes it a single statement.
#define REQUIRE_MEDIUM(medium)                                                         \
  do {                                                                                 \
    if (!(medium).unavailable.isEmpty()) QSKIP(qPrintable((medium).unavailable));      \
  } while (0)

}  // namespace

class TaskWindowsTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    // Each test program has its own data folders (set by its test entry).
    QVERIFY(!Msg("MSG0705").isEmpty());
  }

  // Arguments are taken in order whatever the conversion letter, and %% becomes a single percent
  // sign. In the last case "x" fills the first %s, the second %s and %I64u find no argument and
  // become empty, and %n stays as it is, giving "x", two spaces, "%n" and a space.
  void placeholdersAreFilledNotFormatted() {
    QCOMPARE(FillPlaceholders("Scanning drive %c:", {"E"}), QString("Scanning drive E:"));
    QCOMPARE(FillPlaceholders("%d of %d: %d ok, %d failed (100%%)", {"1", "2", "1", "0"}),
             QString("1 of 2: 1 ok, 0 failed (100%)"));
    // A language file with the wrong conversions cannot crash or read past its arguments.
    QCOMPARE(FillPlaceholders("%s %s %n %I64u", {"x"}), QString("x  %n "));
  }

  void scanTextsFollowWeightAndEstimate() {
    // No media are needed, because the window is only shown and asked for texts. It is created as
    // a quick scan although some cases describe deep stages: the texts depend on the weight in
    // each progress value.
    std::vector<ScanMediaItem> none;
    CScanProcessWnd window(&none, ScanKind::kQuick);
    window.Create(nullptr, kScanWndWidth, kScanWndHeight);
    struct Case {
      ScanProgress progress;
      int shown;
      QString time;
      bool counts;
    };
    const QString estimating = Msg("MSG0705");
    // The expected percentage is the first number times the second over 100, rounded down: 60 at
    // weight 9 gives 5, 55 at weight 90 gives 49, and 110 at weight 90 gives 99. The third number
    // is the estimate in seconds, with -1 for none, so 65 reads "1 min 5 s".
    const Case cases[] = {
        {{50, 100, -1, 0, 0, 0}, 50, "", false},                           // quick scan, no estimate yet
        {{50, 100, 30, 10, 20, 1}, 50, Msg("MSG0708") + "30 s", true},   // quick scan with an estimate
        {{100, 9, -1, 5, 10, 2}, 9, estimating, true},                     // deep, quick stage
        {{60, 9, 12, 5, 10, 2}, 5, estimating, true},                      // quick stage never estimates
        {{55, 90, -1, 5, 10, 2}, 49, estimating, true},                    // sweep before its estimate
        {{110, 90, 65, 9, 10, 3}, 99, Msg("MSG0708") + "1 min 5 s", true},  // sweep with an estimate
    };
    window.show();  // loads the texts
    for (const Case& c : cases) {
      const ScanProgressTexts t = window.TextsFor(c.progress);
      QCOMPARE(t.shownPercent, c.shown);
      QCOMPARE(t.time, c.time);
      QCOMPARE(t.counts, c.counts);
      QCOMPARE(t.percent, Msg("MSG0704") + " " + QString::number(c.shown) + "%");
    }
    // The fourth and fifth numbers are the sector counts and the sixth is the number of files, as
    // the two texts show.
    const ScanProgressTexts t = window.TextsFor({10, 100, -1, 7, 20, 3});
    QCOMPARE(t.sectors, Msg("MSG0706") + " 7 / 20");
    QCOMPARE(t.files, Msg("MSG0707") + " 3");
    window.Close(0);
  }

  void quickScanRunsToAHundredAndListsTheDeletedFiles() {
    const RecoveryMedium& card = FatCardImage();
    REQUIRE_MEDIUM(card);
    auto media = ImageItem(card.image);
    std::shared_ptr<QList<int>> values;
    QString stage;
    const int code = RunScan(media, ScanKind::kQuick, [&](CScanProcessWnd& w) {
      values = RecordProgress(w);
      // The label is copied at each progress change because the window no longer exists when
      // RunScan returns; the last copy is the one compared.
      QObject::connect(w.FindControl<QProgressBar>("progress"), &QProgressBar::valueChanged, &w, [&w, &stage] {
        stage = w.FindControl<QLabel>("stage")->text();
      });
    });
    QCOMPARE(code, kTaskFinished);
    QVERIFY(!values->isEmpty());
    QVERIFY(NonDecreasing(*values));
    QCOMPARE(values->last(), 100);
    // The stage text names the image by its file name, without the folder.
    QCOMPARE(stage, Msg("MSG0703") + " card-fat32.img");
    QVERIFY(media[0].Engine());
    const auto rows = Search(media);
    for (const auto& file : card.files) QVERIFY2(Named(rows, file.name), file.name.c_str());
  }

  void deepScanShowsItsQuickStageThenItsSweep() {
    const RecoveryMedium& card = FatCardImage();
    REQUIRE_MEDIUM(card);
    auto media = ImageItem(card.image);
    QList<QPair<int, QString>> seen;
    bool shot = false;
    // The timer may have deleted itself by the end of the scan. QPointer is null then, and
    // deleting null does nothing; otherwise the delete keeps a leftover timer from answering a box
    // in a later test.
    QPointer<QTimer> resume;
    const int code = RunScan(media, ScanKind::kDeep, [&](CScanProcessWnd& w) {
      resume = AnswerNextBox("cancelbtn");  // a resume question, should one come: start afresh
      QObject::connect(w.FindControl<QProgressBar>("progress"), &QProgressBar::valueChanged, &w, [&](int v) {
        seen.append({v, w.FindControl<QLabel>("time")->text()});
        // The flag takes the result of the save, so a failed screenshot is tried again at the next
        // value above 30.
        if (v > 30 && !shot) shot = SaveScreenshot("scan-window-deep-mid", w.Snapshot());
      });
    });
    delete resume.data();
    QCOMPARE(code, kTaskFinished);
    QVERIFY(seen.size() >= 2);
    // The quick stage shows 0-9 % and no estimate; the sweep goes on from 9 %.
    bool quickStage = false, sweep = false;
    // Values up to 9 belong to the quick stage until the first value above 9 appears, and must
    // show the estimating text. From then on nothing may fall below 9, so a bar that starts again
    // from 0 for the sweep fails here.
    for (const auto& [value, time] : seen) {
      QVERIFY(value <= 100);
      if (value <= 9 && !sweep) {
        quickStage = true;
        QCOMPARE(time, Msg("MSG0705"));
      }
      if (value > 9) sweep = true;
      if (sweep) QVERIFY(value >= 9);
    }
    QCOMPARE(seen.last().first, 100);
    QVERIFY(quickStage);
    QVERIFY(sweep);
    QVERIFY(media[0].Engine());
  }

  void declinedStopGoesOnAndConfirmedStopKeepsWhatWasFound() {
    const RecoveryMedium& card = FatCardImage();
    REQUIRE_MEDIUM(card);
    auto media = ImageItem(card.image);
    QString question;
    QStringList captions;
    std::shared_ptr<QList<int>> values;
    int code = RunScan(media, ScanKind::kQuick, [&](CScanProcessWnd& w) {
      values = RecordProgress(w);
      StopAtFirstReport(w, "cancelbtn", "Return", &question, "scan-window-quick-mid", &captions);
    });
    QCOMPARE(question, Msg("MSG0709"));
    // The buttons say what they do; Enter is "Continue scanning".
    const auto scanTexts = GetLanguageManager().GetSection("ScanWnd");
    const QString stop = QString::fromStdString(scanTexts.at("askStop"));
    const QString goOn = QString::fromStdString(scanTexts.at("askContinue"));
    QCOMPARE(captions, (QStringList{stop, goOn, goOn}));
    QCOMPARE(code, kTaskFinished);
    QCOMPARE(values->last(), 100);  // declined: the scan ran to its end

    values.reset();
    code = RunScan(media, ScanKind::kQuick, [&](CScanProcessWnd& w) {
      values = RecordProgress(w);
      StopAtFirstReport(w, "closebtn", "okbtn", &question);
    });
    QCOMPARE(code, kTaskFinished);  // a stopped scan still shows what it found
    QVERIFY(values->isEmpty() || values->last() < 100);  // stopped at its first report
    QVERIFY(media[0].Engine());
  }

  // Stop while the device holds a read (a FUSE file whose sweep stalls for a
  // minute, longer than the read timeout): the scan ends within 2 s of the
  // confirmed stop, not when the read gives up.
  void stopEndsTheScanWhileTheDeviceStalls() {
    const RecoveryMedium& card = FatCardImage();
    REQUIRE_MEDIUM(card);
    if (const std::string why = zelvo::test::FailingMediumMount::Unavailable(); !why.empty()) QSKIP(why.c_str());
    const fs::path backing = TestFolder() / "stalling-card.img";
    fs::copy_file(card.image, backing, fs::copy_options::overwrite_existing);
    const uint64_t size = fs::file_size(backing);
    zelvo::test::FailingMediumMount medium(backing, {{}, {{size - 2 * 1024 * 1024, 1024 * 1024, 60}}});
    QVERIFY2(medium.Mounted(), medium.Error().c_str());
    auto media = ImageItem(medium.File());
    QString question;
    std::chrono::steady_clock::time_point stopped{};
    const int code = RunScan(media, ScanKind::kDeep, [&](CScanProcessWnd& w) {
      auto* poll = new QTimer(&w);
      QObject::connect(poll, &QTimer::timeout, &w, [&, poll] {
        if (!medium.HasStalled()) return;
        poll->stop();
        SaveScreenshot("scan-window-device-stalls", w.Snapshot());
        AnswerNextBox("okbtn", &question);
        stopped = std::chrono::steady_clock::now();
        QTest::mouseClick(w.FindControl<QAbstractButton>("cancelbtn"), Qt::LeftButton);
      });
      poll->start(50);
    });
    const auto took = std::chrono::steady_clock::now() - stopped;
    QVERIFY(stopped != std::chrono::steady_clock::time_point{});  // the device did stall
    QCOMPARE(question, Msg("MSG0709"));
    QCOMPARE(code, kTaskFinished);
    QVERIFY2(took < std::chrono::seconds(2),
             qPrintable(QString::number(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()) + " ms"));
    media[0].session.reset();
    fs::remove(backing);
  }

  void noEngineClosesWithThree() {
    const fs::path tiny = TestFolder() / "tiny.img";
    { std::ofstream(tiny) << "not a medium"; }
    // Two ways to have no engine: a file that exists but holds only 12 bytes of text, and a path
    // where there is no file.
    for (const fs::path& target : {tiny, TestFolder() / "missing.img"}) {
      auto media = ImageItem(target);
      QCOMPARE(RunScan(media, ScanKind::kQuick), kTaskNoEngine);
      QVERIFY(!media[0].Engine());
    }
  }

  // The state-folder setting of config.ini reaches the scan: a deep scan keeps
  // its logs there, and a folder that cannot be made stops the scan before it
  // starts, naming the folder.
  void theStateFolderSettingHoldsTheScansFiles() {
    const RecoveryMedium& card = FatCardImage();
    REQUIRE_MEDIUM(card);
    const fs::path chosen = TestFolder() / "chosen-state";
    // Starts without the folder, so the files found below must come from this scan.
    fs::remove_all(chosen);
    const fs::path config = TestFolder() / "state-config.ini";
    { std::ofstream(config) << "[Scan]\nStateFolder=" << chosen.string() << "\n"; }
    const fs::path shipped = TestFolder() / "shipped-config.ini";
    { std::ofstream(shipped) << "[Scan]\nStateFolder=\n"; }
    // The candidates are read in order: the missing file is passed over and the filled-in setting
    // wins over the empty one after it. With only the empty setting, the next check expects an
    // empty path.
    const fs::path setting = ReadStateFolderSetting({TestFolder() / "missing.ini", config, shipped});
    QCOMPARE(setting, chosen);
    QVERIFY(ReadStateFolderSetting({shipped}).empty());

    auto media = ImageItem(card.image);
    QPointer<QTimer> resume;
    int code = 0;
    {
      CScanProcessWnd window(&media, ScanKind::kDeep, setting);
      window.Create(nullptr, kScanWndWidth, kScanWndHeight);
      resume = AnswerNextBox("cancelbtn");
      code = window.ShowModal();
    }
    delete resume.data();
    QCOMPARE(code, kTaskFinished);
    QVERIFY(media[0].Engine());
    // These checks look at the folder on disk, which shows that the setting reached the scan and
    // was not merely read.
    QVERIFY(fs::is_regular_file(chosen / "Used"));
    QVERIFY(fs::is_directory(chosen / "ScanLog"));
    QVERIFY(!fs::is_empty(chosen / "ScanLog"));

    // The path lies below state-config.ini, which is a regular file, so no folder can be created
    // there, whatever rights the test runs with.
    const fs::path unmakeable = TestFolder() / "state-config.ini" / "state";
    auto refused = ImageItem(card.image);
    {
      CScanProcessWnd window(&refused, ScanKind::kDeep, unmakeable);
      window.Create(nullptr, kScanWndWidth, kScanWndHeight);
      code = window.ShowModal();
    }
    QCOMPARE(code, kTaskNoEngine);
    QVERIFY(!refused[0].Engine());
    // The session exists even though the engine does not, and it carries the cause and the
    // message.
    QCOMPARE(refused[0].session->Problem().cause, app::SessionFailure::kStateFolder);
    QVERIFY(refused[0].session->Problem().message.find(unmakeable.string()) != std::string::npos);
  }

  void searchStopsWithTwoAndGoesOnWhenDeclined() {
    const RecoveryMedium& card = FatCardImage();
    REQUIRE_MEDIUM(card);
    auto media = ImageItem(card.image);
    QCOMPARE(RunScan(media, ScanKind::kQuick), kTaskFinished);
    // Declining comes first and confirming second, over the same scanned media, so the second
    // search starts on a session that has already been listed once.
    for (const QString answer : {"cancelbtn", "okbtn"}) {
      CSearchProcessWnd window(&media);
      window.Create(nullptr, kScanWndWidth, 200);
      QString question;
      StopAtFirstReport(window, "cancelbtn", answer, &question, answer == "okbtn" ? "search-window-mid" : "");
      const int code = window.ShowModal();
      QCOMPARE(question, Msg("MSG1205"));
      // Unlike a scan, a stopped search closes with the cancelled code; the listing is checked
      // only after the declined stop, when the search ran to its end.
      QCOMPARE(code, answer == "okbtn" ? kTaskCancelled : kTaskFinished);
      if (answer == "cancelbtn") QVERIFY(Named(media[0].session->Listed(), "holiday.mp4"));
    }
    // A medium without an engine ends the search at once with code 1.
    std::vector<ScanMediaItem> empty(1);
    CSearchProcessWnd window(&empty);
    window.Create(nullptr, kScanWndWidth, 200);
    QCOMPARE(window.ShowModal(), kTaskFinished);
  }

  void recoverListsFailuresInRedOnTopAndNumbersClashes() {
    const RecoveryMedium& card = FatCardImage();
    REQUIRE_MEDIUM(card);
    auto media = ImageItem(card.image);
    QCOMPARE(RunScan(media, ScanKind::kQuick), kTaskFinished);
    const auto rows = Search(media);
    const app::ListedRecord* photo = Named(rows, "beach.jpg");
    const app::ListedRecord* clip = Named(rows, "holiday.mp4");
    const app::ListedRecord* clip2 = Named(rows, "party.avi");
    QVERIFY(photo && clip && clip2);
    const fs::path dest = TestFolder() / "recovered-order";
    fs::create_directories(dest);
    // "photo" taken by a file: the photo cannot be written.
    { std::ofstream(dest / "photo") << "in the way"; }
    IFileRecoveryParse* engine = media[0].Engine();
    CRecoverProcessWnd window({{engine, *clip}, {engine, *photo}, {engine, *clip2}, {engine, *clip}}, dest);
    window.Create(nullptr, kScanWndWidth, kScanWndHeight);
    QStringList files, statuses;
    QList<QColor> colours;
    bool finishedInTime = false;
    QString recovered;
    QStringList shownWithin;
    WhenFinishShows(window, [&] {
      finishedInTime = true;
      recovered = window.FindControl<QLabel>("recovered")->text();
      window.FindControl<QAbstractButton>("DetailBtn")->click();
      auto* list = window.FindControl<QTreeWidget>("DetailList");
      for (int i = 0; i < list->topLevelItemCount(); ++i) {
        files << QString::fromStdString(fs::path(list->topLevelItem(i)->text(0).toStdString()).filename().string());
        // A row names its copy within the chosen folder; the tooltip has the whole path.
        shownWithin << list->topLevelItem(i)->text(0);
        statuses << list->topLevelItem(i)->text(1);
        colours << list->topLevelItem(i)->foreground(0).color();
      }
      QTest::qWait(50);
      SaveScreenshot("recover-window-end-detail", window.Snapshot());
      window.FindControl<QAbstractButton>("closebtn")->click();  // finished: closes without a question
    });
    QCOMPARE(window.ShowModal(), kTaskFinished);
    QVERIFY(finishedInTime);
    QCOMPARE(window.size(), QSize(kScanWndWidth + kDetailGrowWidth, kScanWndHeight + kDetailGrowHeight));
    QCOMPARE(files, QStringList({"!each.jpg", "!oliday.mp4", "!arty.avi", "!oliday(1).mp4"}));
    QCOMPARE(shownWithin.mid(1), QStringList({"video/!oliday.mp4", "video/!arty.avi", "video/!oliday(1).mp4"}));
    QCOMPARE(colours[0], kFailedRowColour);
    QVERIFY(statuses[0] != Msg("MSG1105"));
    QCOMPARE(statuses.mid(1), QStringList({Msg("MSG1105"), Msg("MSG1105"), Msg("MSG1105")}));
    QVERIFY(colours[1] != kFailedRowColour);
    QCOMPARE(window.Processed(), 4);
    QCOMPARE(window.Failed(), 1);
    const uint64_t bytes = 2 * fs::file_size(card.files[0].copy) + fs::file_size(card.files[1].copy);
    QCOMPARE(recovered, FillPlaceholders(Msg("MSG1104"), {"3", "0", "1", "4", QString::fromStdString(FormatSize(int64_t(bytes)))}));
    QVERIFY(SameBytes(dest / "video" / "!oliday.mp4", card.files[0].copy));
    QVERIFY(SameBytes(dest / "video" / "!oliday(1).mp4", card.files[0].copy));
    QVERIFY(SameBytes(dest / "video" / "!arty.avi", card.files[1].copy));
  }

  void recoverStopsWithTwo() {
    const RecoveryMedium& card = FatCardImage();
    REQUIRE_MEDIUM(card);
    auto media = ImageItem(card.image);
    QCOMPARE(RunScan(media, ScanKind::kQuick), kTaskFinished);
    const auto rows = Search(media);
    std::vector<RecoverJob> jobs;
    // Every listed record becomes a job, so there are several and a stop at the first report
    // leaves some unprocessed, as the last check requires.
    for (const app::ListedRecord& row : rows) jobs.push_back({media[0].Engine(), row});
    const fs::path dest = TestFolder() / "recovered-stop";
    CRecoverProcessWnd window(jobs, dest);
    window.Create(nullptr, kScanWndWidth, kScanWndHeight);
    QString question;
    StopAtFirstReport(window, "CancelBtn", "okbtn", &question, "recover-window-mid");
    QCOMPARE(window.ShowModal(), kTaskCancelled);
    QCOMPARE(question, Msg("MSG1103"));
    QVERIFY(window.Processed() < int(jobs.size()));
  }

  void previewExtractsAndStops() {
    const RecoveryMedium& card = FatCardImage();
    REQUIRE_MEDIUM(card);
    auto media = ImageItem(card.image);
    QCOMPARE(RunScan(media, ScanKind::kQuick), kTaskFinished);
    const auto rows = Search(media);
    const app::ListedRecord* clip = Named(rows, "holiday.mp4");
    QVERIFY(clip);
    {
      PreviewOutput output;
      output.buffer.resize(1 << 20);
      // The window the main window opens, caught as it shows.
      QWidget owner;
      owner.setGeometry(40, 40, 1000, 650);
      owner.show();
      QRect shown;
      CShowWatch watch([&](QWidget* w) {
        if (qobject_cast<CPreviewProcessWnd*>(w)) shown = w->geometry();
      });
      QCOMPARE(RunPreviewWindow(&owner, media[0].Engine(), clip->entry.record, &output), kTaskFinished);
      QCOMPARE(shown.size(), QSize(450, 250));
      QRect centred(QPoint(), shown.size());
      centred.moveCenter(owner.geometry().center());
      if (owner.screen()->availableGeometry().contains(centred))  // else it is kept on the screen
        QVERIFY((shown.center() - owner.geometry().center()).manhattanLength() <= 2);
      QCOMPARE(output.result, 0);
      QVERIFY(output.media);
      QVERIFY(!output.audio);
      QVERIFY(SameBytes(output.tempPath, card.files[0].copy));
    }
    PreviewOutput output;
    output.buffer.resize(1 << 20);
    CPreviewProcessWnd window(media[0].Engine(), clip->entry.record, &output);
    window.Create(nullptr, kPreviewWndWidth, kPreviewWndHeight);
    QString question;
    StopAtFirstReport(window, "CancelBtn", "okbtn", &question, "preview-window-mid");
    QCOMPARE(window.ShowModal(), kTaskCancelled);
    QCOMPARE(question, Msg("MSG0903"));
    QCOMPARE(window.FindControl<QLabel>("FileName")->text(),
             QString::fromUtf8(clip->entry.record.Name().data(), int(clip->entry.record.Name().size())));
    QCOMPARE(output.result, kScanCancelled);
  }

  void imageThroughTheWindowIsByteIdentical() {
    const RecoveryMedium& card = FatCardImage();
    REQUIRE_MEDIUM(card);
    ImageSource source;
    QCOMPARE(DescribeImageSource(card.image, source), 0);
    // The source itself is refused with its own text.
    QCOMPARE(ImageDestinationRefusal(source, card.image), Msg("MSG0218"));
    const fs::path copy = TestFolder() / "copy.img";
    // Destinations handed out one per request: the source image, which is refused, and then the
    // real copy.
    QStringList answers = {QString::fromStdString(card.image.string()), QString::fromStdString(copy.string())};
    QString refusal, offer;
    AnswerNextBox("okbtn", &refusal);  // the refusal of the first answer
    std::optional<fs::path> scanNext;
    // Runs once the event loop turns inside RunCreateImage, so the search for the image window
    // starts while the flow is already going.
    QTimer::singleShot(0, [&] {
      // After the refusal: the copy runs, then the offer to scan the image.
      WhenImageWindowShows([&](CTaskWnd& w) { SaveScreenshot("create-image-window", w.Snapshot()); });
    });
    auto* offerPoll = new QTimer;
    QObject::connect(offerPoll, &QTimer::timeout, [&, offerPoll] {
      QWidget* box = OpenMessageBox();
      // The refusal's text is stored before that box is answered, so until it is set this timer
      // leaves whatever box is open to the other one.
      if (box == nullptr || refusal.isEmpty()) return;
      const QString text = box->findChild<QLabel*>("message")->text();
      if (text != Msg("MSG0214")) return;
      offer = text;
      // Stopped before the click, so the offer is answered once.
      offerPoll->stop();
      offerPoll->deleteLater();
      box->findChild<QAbstractButton*>("okbtn")->click();
    });
    offerPoll->start(10);
    // Blocks until the whole flow is over, so both timers must be running before this call. Once
    // the answers are used up the callback returns an empty string, because takeFirst needs a list
    // that is not empty.
    scanNext = RunCreateImage(nullptr, source, "card.img", [&] { return answers.isEmpty() ? QString() : answers.takeFirst(); });
    QCOMPARE(refusal, Msg("MSG0218"));
    QCOMPARE(offer, Msg("MSG0214"));
    QVERIFY(scanNext.has_value());
    QCOMPARE(*scanNext, copy);
    // cmp exits with 0 only when the two files are identical, length included.
    QCOMPARE(zelvo::test::RunTool({"cmp", card.image.string(), copy.string()}).exitCode, 0);
  }

  void imageWindowStopsWithTwo() {
    const RecoveryMedium& card = FatCardImage();
    REQUIRE_MEDIUM(card);
    ImageSource source;
    QCOMPARE(DescribeImageSource(card.image, source), 0);
    CCreateImageProcessWnd window(source, TestFolder() / "stopped.img");
    window.Create(nullptr, kScanWndWidth, kScanWndHeight);
    QString question;
    StopAtFirstReport(window, "cancelbtn", "okbtn", &question);
    QCOMPARE(window.ShowModal(), kTaskCancelled);
    QCOMPARE(question, Msg("MSG0306"));
    // The window keeps the storage code next to its close code, so both are checked after the
    // stop.
    QCOMPARE(window.Result(), kScanCancelled);
  }

  void ntfsQuickScanAndRecover() {
    const RecoveryMedium& disk = NtfsDiskImage();
    REQUIRE_MEDIUM(disk);
    auto media = ImageItem(disk.image);
    QCOMPARE(RunScan(media, ScanKind::kQuick), kTaskFinished);
    const auto rows = Search(media);
    const app::ListedRecord* clip = Named(rows, "holiday.mp4");
    QVERIFY(clip);
    // Not created beforehand, so the recovery has to make both this folder and "video" inside it.
    const fs::path dest = TestFolder() / "recovered-ntfs";
    CRecoverProcessWnd window({{media[0].Engine(), *clip}}, dest);
    window.Create(nullptr, kScanWndWidth, kScanWndHeight);
    // Ends the window with its finish button, where the FAT test uses the close button; both lead
    // to the finished code.
    WhenFinishShows(window, [&] { window.FindControl<QAbstractButton>("FinishBtn")->click(); });
    QCOMPARE(window.ShowModal(), kTaskFinished);
    // The deleted NTFS entry kept its whole name, so the recovered file has no "!" in front.
    QVERIFY(SameBytes(dest / "video" / "holiday.mp4", disk.files[0].copy));
  }
};

// The class with Q_OBJECT is defined in a source file, so the moc output has to be included after
// it.
ZELVO_GUI_TEST(TaskWindowsTest)
#include "task_windows_test.moc"
