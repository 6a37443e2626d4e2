// Repairing a damaged video from the recover window: a card made at test
// time holds an H.264 + AAC clip whose index was cut off and a whole clip;
// the window names the damaged one and counts as `zelvo recover` does, its
// Repair button asks for a reference clip, the repair window shows the
// outcome in the words of `zelvo repair`, and the repaired copy decodes.
#include <QAbstractButton>
#include <QLabel>
#include <QRegularExpression>
#include <QTest>
#include <QTreeWidget>

#include <filesystem>

#include "shell/language_manager.h"
#include "tests/support/camera_clips.h"
#include "tests/support/test_support.h"
#include "tests/ui/tasks/recovery_media.h"
#include "tests/ui/tasks/task_test_steps.h"
#include "tests/ui/toolkit/gui_test_support.h"
#include "tests/ui/toolkit/shown_texts.h"
#include "ui/tasks/recover_process_wnd.h"
#include "ui/tasks/repair_flow.h"
#include "ui/tasks/repair_process_wnd.h"
#include "ui/tasks/task_texts.h"

using namespace zelvo;
using namespace zelvo::ui;
using namespace zelvo::ui::test;
namespace fs = std::filesystem;

namespace {

// Any language other than German gets "-en", so a third language would overwrite the English
// screenshots.
QString ShotName(const QString& name) {
  return name + (GetLanguageManager().GetCurrentLanguage() == "German" ? QStringLiteral("-de") : QStringLiteral("-en"));
}

// QVERIFY returns from this helper only: the test is marked as failed, but the caller goes on with
// its next line.
void Click(QWidget* control) {
  QVERIFY(control != nullptr && control->isVisible());
  QTest::mouseClick(control, Qt::LeftButton);
}

// The line of `output` that starts with `prefix`, without the prefix.
std::string LineAfter(const std::string& output, const std::string& prefix) {
  const size_t at = output.find(prefix);
  if (at == std::string::npos) return {};
  const size_t begin = at + prefix.size();
  // Without a newline after the prefix, `find` gives npos and the huge count is clamped by substr
  // to the end of the text. For "repairable: /a/b.mp4\n" and the prefix "repairable: " the result
  // is "/a/b.mp4".
  return output.substr(begin, output.find('\n', begin) - begin);
}

int64_t ProbedFrames(const fs::path& clip) { return zelvo::test::ProbeClip(clip).videoFrames; }

}  // namespace

// The tests share one damaged card and only read it; what they write goes to host folders named
// after the test and the language, cleared before use. Expected texts are looked up with Msg(), so
// the same checks hold in whichever language initTestCase() sets.
class RepairWindowTest : public QObject {
  Q_OBJECT

 private slots:
  // An unset or empty variable leaves the language as it is.
  void initTestCase() {
    if (const QString language = qEnvironmentVariable("ZELVO_TEST_LANGUAGE"); !language.isEmpty())
      QVERIFY(GetLanguageManager().SetLanguage(language.toStdString()));
  }

  void cleanupTestCase() { GetLanguageManager().SetLanguage("English"); }

  // Everything the user would do happens inside window.ShowModal(): polling timers fire in its
  // event loop, click through both windows and store what they saw in locals. The checks come
  // after the call, first against the recover command and then against the repair command.
  void damagedVideoIsNamedAndRepairedFromTheRecoverWindow() {
    const DamagedCameraMedium& card = DamagedCameraCard();
    if (!card.unavailable.isEmpty()) QSKIP(qPrintable(card.unavailable));
    auto media = ImageItem(card.image);
    QCOMPARE(RunScan(media, ScanKind::kQuick), kTaskFinished);
    const auto rows = Search(media);
    // These pointers lead into `rows`, which therefore has to stay alive and unchanged while they
    // are used.
    const app::ListedRecord* broken = Named(rows, "clip0001.mp4");
    const app::ListedRecord* whole = Named(rows, "clip0002.mp4");
    QVERIFY(broken && whole);
    // Deleted entries have lost their first character: the copies are named as found.
    const std::string brokenName(broken->entry.record.Name());
    const fs::path dest = TestFolder() / ("repair-" + GetLanguageManager().GetCurrentLanguage());
    fs::remove_all(dest);
    IFileRecoveryParse* engine = media[0].Engine();
    // The engine and the target are borrowed from media[0], so `media` must outlive the window.
    const app::OpenedTarget* target = &media[0].session->Target();
    CRecoverProcessWnd window({{engine, *broken, nullptr, target}, {engine, *whole, nullptr, target}}, dest);
    window.Create(nullptr, kScanWndWidth, kScanWndHeight);
    int referenceAsked = 0;
    // This callback takes the place of the file dialog and counts its calls, so that the test can
    // tell that the user is asked exactly once.
    window.SetRepairDialogs({[&](QWidget*, const fs::path&) {
                               ++referenceAsked;
                               return QString::fromStdString(card.reference.string());
                             },
                             {}});
    // Filled by the callbacks while ShowModal() runs, and empty until then.
    QString playable, damagedStatus, repairShown, outcome;
    bool repairButton = false;
    // Has to be set up before ShowModal(), which does not return until the window is closed.
    WhenControlShows(window, QStringLiteral("FinishBtn"), [&] {
      playable = window.FindControl<QLabel>("playable")->text();
      repairButton = window.FindControl<QWidget>("RepairBtn")->isVisible();
      Click(window.FindControl<QWidget>("DetailBtn"));
      auto* list = window.FindControl<QTreeWidget>("DetailList");
      // The row is matched by the end of its first column, so text in front of the file name does
      // not matter.
      for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (list->topLevelItem(i)->text(0).endsWith(QString::fromStdString(brokenName))) damagedStatus = list->topLevelItem(i)->text(1);
      // Gives the event loop time to lay out and paint the opened details before the picture is
      // taken.
      QTest::qWait(50);
      SaveScreenshot(ShotName("recover-window-damaged-video"), window.Snapshot());
      // The repair window: its outcome once it ends, then Finish, then the recover window's Finish.
      WhenWindowShows(QStringLiteral("UIRepairProcessWnd"), [&](QWidget& shown) {
        // The cast is not checked at run time; it relies on the object name belonging to this
        // class alone.
        auto& repair = static_cast<CRepairProcessWnd&>(shown);
        WhenControlShows(repair, QStringLiteral("FinishBtn"), [&] {
          outcome = repair.FindControl<QLabel>("outcome")->text();
          QTest::qWait(50);
          SaveScreenshot(ShotName("repair-window-done"), repair.Snapshot());
          Click(repair.FindControl<QWidget>("FinishBtn"));
          // The zero timer puts this click off until the event loop runs again, so the recover
          // window is not finished from inside the repair window's own handler.
          QTimer::singleShot(0, &window, [&] { Click(window.FindControl<QWidget>("FinishBtn")); });
        });
      });
      // This click comes last because the modal repair window may keep it from returning; the
      // steps that close that window must already be waiting.
      Click(window.FindControl<QWidget>("RepairBtn"));
    });
    QCOMPARE(window.ShowModal(), kTaskFinished);

    // The same facts as `zelvo recover` on the same card.
    const fs::path cliDest = TestFolder() / ("repair-cli-" + GetLanguageManager().GetCurrentLanguage());
    fs::remove_all(cliDest);
    const auto recovered = zelvo::test::RunTool({ZELVO_CLI_PATH, "recover", card.image.string(), "--to", cliDest.string()});
    QCOMPARE(recovered.exitCode, 0);
    // These counts are the reference for the window's label below, which is filled with 1, 1 and 0
    // in the same order.
    QCOMPARE(LineAfter(recovered.output, "videos and audio: "), std::string("1 intact, 1 damaged, 0 unchecked"));
    QCOMPARE(LineAfter(recovered.output, "repairable: "), (cliDest / "video" / brokenName).string());
    QCOMPARE(playable, FillPlaceholders(Msg("MSG1120"), {"1", "1", "0"}) + "\n" + Msg("MSG1121"));
    // Both programs put the copy into a "video" folder, so the two paths differ only in their
    // destination root.
    QCOMPARE(window.Totals().repairable, std::vector<fs::path>{dest / "video" / brokenName});
    QCOMPARE(damagedStatus, Msg("MSG1107"));
    QVERIFY(repairButton);

    // The repaired copy lies next to the recovered one and decodes whole.
    QCOMPARE(referenceAsked, 1);
    QCOMPARE(window.Repairs().size(), size_t(1));
    const RepairDone& done = window.Repairs().front();
    // The stem keeps the name as it was found: "_lip0001.mp4" would give "_lip0001
    // (repaired).mp4".
    QCOMPARE(done.output, dest / "video" / (fs::path(brokenName).stem().string() + " (repaired).mp4"));
    QVERIFY(fs::is_regular_file(done.output));
    QCOMPARE(done.shown, outcome);
    QCOMPARE(done.summary.status, RepairStatus::kRepaired);
    QVERIFY(done.summary.whole);
    // The frames are counted anew from the written file, so the summary is not merely compared
    // with itself.
    QCOMPARE(ProbedFrames(done.output), int64_t(done.summary.videoSamples));
    QCOMPARE(done.summary.videoSamples, uint64_t(50));

    // `zelvo repair` on the same copy says the same.
    const fs::path cliFixed = cliDest / "fixed.mp4";
    const auto repaired = zelvo::test::RunTool({ZELVO_CLI_PATH, "repair", (cliDest / "video" / brokenName).string(),
                                                "--reference", card.reference.string(), "--out", cliFixed.string()});
    QCOMPARE(repaired.exitCode, 0);
    QCOMPARE(ProbedFrames(cliFixed), ProbedFrames(done.output));
    // Groups 1 to 3 are the video samples, audio samples and key frames, 4 and 5 the decoded and
    // total frames, 6 and 7 the same for audio. "repaired a.mp4: 50 video and 90 audio samples (5
    // key frames); 50 of 50 frames decode, 90 of 90 audio frames" would give 50, 90, 5, 50, 50,
    // 90, 90. The greedy ".*" lets the path itself contain a colon.
    const QRegularExpression numbers(
        QStringLiteral("^repaired .*: (\\d+) video and (\\d+) audio samples \\((\\d+) key frames\\); (\\d+) of (\\d+) "
                       "frames decode, (\\d+) of (\\d+) audio frames\\n$"));
    const QRegularExpressionMatch said = numbers.match(QString::fromStdString(repaired.output));
    QVERIFY2(said.hasMatch(), repaired.output.c_str());
    // The expected line takes its numbers from the command's output and its words from the current
    // language, so a difference in either one fails the comparison.
    const QString expected =
        FillPlaceholders(Msg("MSG1610"), {QString::fromStdString(done.output.filename().string()), said.captured(1),
                                          said.captured(2), said.captured(3)}) +
        "; " + FillPlaceholders(Msg("MSG1612"), {said.captured(4), said.captured(5)}) + ", " +
        FillPlaceholders(Msg("MSG1614"), {said.captured(6), said.captured(7)});
    QCOMPARE(outcome, expected);
    if (GetLanguageManager().GetCurrentLanguage() == "English") {
      // Word for word, but for the file's name and the capital letter.
      QString line = QString::fromStdString(repaired.output).trimmed();
      // The two programs write to different files, so the path in the command's line is replaced
      // by the name the window shows: "repaired /x/fixed.mp4: ..." turns into "Repaired _lip0001
      // (repaired).mp4: ...".
      line.replace(QString::fromStdString(cliFixed.string()), QString::fromStdString(done.output.filename().string()));
      line[0] = line[0].toUpper();
      QCOMPARE(outcome, line);
    }
  }

  // A reference of another picture size is refused: the window says why in
  // the current language and then in the words `zelvo repair` prints after
  // the file's name; nothing is written.
  void refusedReferenceSaysWhyAndWritesNothing() {
    const DamagedCameraMedium& card = DamagedCameraCard();
    if (!card.unavailable.isEmpty()) QSKIP(qPrintable(card.unavailable));
    const fs::path folder = TestFolder() / ("refused-" + GetLanguageManager().GetCurrentLanguage());
    fs::remove_all(folder);
    fs::create_directories(folder);
    const fs::path broken = folder / "clip0001.mp4";
    // A private copy keeps the shared card's clip out of it and makes the folder's content
    // countable: one file before the repair, one after.
    fs::copy_file(card.broken, broken);
    QString outcome;
    // Set up before RunVideoRepair(), whose window has to be closed by this callback.
    WhenWindowShows(QStringLiteral("UIRepairProcessWnd"), [&](QWidget& shown) {
      auto& repair = static_cast<CRepairProcessWnd&>(shown);
      WhenControlShows(repair, QStringLiteral("FinishBtn"), [&] {
        outcome = repair.FindControl<QLabel>("outcome")->text();
        QVERIFY(repair.FindControl<QWidget>("OpenBtn")->isHidden());
        QTest::qWait(50);
        SaveScreenshot(ShotName("repair-window-refused"), repair.Snapshot());
        Click(repair.FindControl<QWidget>("FinishBtn"));
      });
    });
    // The dialog callback answers with the clip of the other picture size, which leads to the
    // mismatch status checked below.
    const auto done = RunVideoRepair(nullptr, broken, {},
                                     {[&](QWidget*, const fs::path&) { return QString::fromStdString(card.otherSize.string()); }, {}});
    QVERIFY(done.has_value());
    QCOMPARE(done->summary.status, RepairStatus::kReferenceMismatch);
    QVERIFY(done->output.empty());
    // The one entry is the broken clip itself; a partial or temporary output would make it two.
    QCOMPARE(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
    const auto said = zelvo::test::RunTool({ZELVO_CLI_PATH, "repair", broken.string(), "--reference",
                                            card.otherSize.string(), "--out", (folder / "fixed.mp4").string()});
    QCOMPARE(said.exitCode, 12);
    // The command prints the whole path. With the folder cut off, the rest begins with the bare
    // file name, and that must be the second line of the window's text; `trimmed` drops the final
    // newline.
    const std::string prefix = "zelvo repair: " + folder.string() + "/";
    QVERIFY2(said.output.rfind(prefix, 0) == 0, said.output.c_str());
    QCOMPARE(outcome, Msg("MSG1623") + "\n" + QString::fromStdString(said.output.substr(prefix.size())).trimmed());
  }

  // The recover window with a damaged video and the repair window at its end,
  // in German against English: no text left in English, none clipped.
  void repairTextsAreGermanAndFit() {
    const DamagedCameraMedium& card = DamagedCameraCard();
    if (!card.unavailable.isEmpty()) QSKIP(qPrintable(card.unavailable));
    const std::string language = GetLanguageManager().GetCurrentLanguage();
    // Takes one language through both windows. QVERIFY and QCOMPARE return only from this lambda,
    // so a failure in here does not end the test by itself.
    const auto walk = [&](const std::string& name, TextWalk& out) {
      // The language is set before the windows are built, so that they are created with its texts.
      QVERIFY(GetLanguageManager().SetLanguage(name));
      auto media = ImageItem(card.image);
      QCOMPARE(RunScan(media, ScanKind::kQuick), kTaskFinished);
      const auto rows = Search(media);
      const app::ListedRecord* broken = Named(rows, "clip0001.mp4");
      const app::ListedRecord* whole = Named(rows, "clip0002.mp4");
      QVERIFY(broken && whole);
      const fs::path dest = TestFolder() / ("texts-repair-" + name);
      fs::remove_all(dest);
      IFileRecoveryParse* engine = media[0].Engine();
      const app::OpenedTarget* target = &media[0].session->Target();
      CRecoverProcessWnd recover({{engine, *broken, nullptr, target}, {engine, *whole, nullptr, target}}, dest);
      recover.Create(nullptr, kScanWndWidth, kScanWndHeight);
      WhenControlShows(recover, QStringLiteral("FinishBtn"), [&] {
        Click(recover.FindControl<QWidget>("DetailBtn"));
        QTest::qWait(50);
        // The keys "recover" and "repair" are the same in both walks, which lets
        // UntranslatedTexts() pair the German window with the English one.
        out.windows["recover"] = ShownTexts(&recover);
        for (const QString& text : ClippedTexts(&recover)) out.clipped << "recover: " + text;
        Click(recover.FindControl<QWidget>("FinishBtn"));
      });
      recover.ShowModal();
      RepairRequest request;
      // The second window is driven directly with a request, without going through the recover
      // window's button.
      request.broken = card.broken;
      request.reference = card.reference;
      request.output = dest / "fixed.mp4";
      CRepairProcessWnd repair(request);
      repair.Create(nullptr, kRepairWndWidth, kRepairWndHeight);
      WhenControlShows(repair, QStringLiteral("FinishBtn"), [&] {
        QTest::qWait(50);
        out.windows["repair"] = ShownTexts(&repair);
        for (const QString& text : ClippedTexts(&repair)) out.clipped << "repair: " + text;
        Click(repair.FindControl<QWidget>("FinishBtn"));
      });
      repair.ShowModal();
    };
    TextWalk english, german;
    walk("English", english);
    walk("German", german);
    // Restored before the checks, since each of them may leave the test early.
    GetLanguageManager().SetLanguage(language);
    // A walk that failed left its results incomplete, and comparing those would only add
    // misleading messages.
    if (QTest::currentTestFailed()) return;
    QCOMPARE(int(german.windows.size()), 2);
    const QStringList untranslated = UntranslatedTexts(english, german);
    QVERIFY2(untranslated.isEmpty(), qPrintable(untranslated.join('\n')));
    QVERIFY2(english.clipped.isEmpty(), qPrintable(english.clipped.join('\n')));
    QVERIFY2(german.clipped.isEmpty(), qPrintable(german.clipped.join('\n')));
  }

  // Stop asks first; a confirmed stop closes the window and leaves no file.
  void repairStopsWithTwoAndLeavesNothing() {
    const DamagedCameraMedium& card = DamagedCameraCard();
    if (!card.unavailable.isEmpty()) QSKIP(qPrintable(card.unavailable));
    const fs::path folder = TestFolder() / ("stopped-" + GetLanguageManager().GetCurrentLanguage());
    fs::remove_all(folder);
    fs::create_directories(folder);
    RepairRequest request;
    request.broken = card.broken;
    request.reference = card.reference;
    request.output = folder / "fixed.mp4";
    CRepairProcessWnd window(request);
    window.Create(nullptr, kRepairWndWidth, kRepairWndHeight);
    QString question;
    // Installs its hook before ShowModal() starts the event loop. `question` is written while the
    // window runs, so it is read only afterwards.
    StopAtFirstReport(window, "CancelBtn", "okbtn", &question, ShotName("repair-window-mid"));
    QCOMPARE(window.ShowModal(), kTaskCancelled);
    QCOMPARE(question, Msg("MSG1602"));
    // Neither the requested output nor a temporary file may remain after the stop.
    QVERIFY(fs::is_empty(folder));
  }
};

// The class uses Q_OBJECT inside a .cpp file, so the generated moc file is included after it.
ZELVO_GUI_TEST(RepairWindowTest)
#include "repair_window_test.moc"
