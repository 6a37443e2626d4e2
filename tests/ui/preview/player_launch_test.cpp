// Handing audio and video to the external player: fake players that print
// a '%' or do not, a player that is missing, the file's name reaching the
// player as one argument after "--", and the settings in config.ini.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QSignalSpy>
#include <QTest>
#include <fstream>

#include "shell/player_processes.h"
#include "tests/support/test_support.h"
#include "tests/ui/preview/preview_test_support.h"
#include "tests/ui/toolkit/gui_test_support.h"
#include "ui/preview/player_launch.h"
#include "ui/preview/player_settings.h"
#include "ui/preview/preview_session.h"
#include "ui/toolkit/popup/message_box.h"

namespace zelvo::ui::test {
namespace fs = std::filesystem;
namespace {

PlayerSettings FakePlayer(const fs::path& script) {
  PlayerSettings settings;
  settings.program = script.string();
  settings.options = {"--geometry=326x189+845+260"};
  return settings;
}

bool Running(pid_t pid) { return ::kill(pid, 0) == 0; }

// Mode bits of a path (permissions only).
unsigned Mode(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

}  // namespace

class PlayerLaunchTest : public QObject {
  Q_OBJECT

 private slots:
  void cleanup() { EndPlayerProcesses(200); }

  // A player that prints its status with a '%' counts as started, keeps
  // running after the watch, and is ended by pid at exit. Its file is the
  // found file's name, blanks and leading '-' included, as one argument
  // right after "--", in a private folder, readable by the user alone.
  void percentMeansStarted() {
    zelvo::test::TempDir dir;
    const fs::path player = WriteFakePlayer(dir.path(), "fake player",
        "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > $ARGS\n"
        "echo 'Playing.' ; echo 'AV: 00:00:00 / 00:00:02 (0%)' >&2\n"
        "exec sleep 30");
    std::vector<ToldMessage> told;
    CPreviewSession session(nullptr, TestOptions(dir.path() / "data", FakePlayer(player), &told));
    QSignalSpy launched(&session, &CPreviewSession::PlayerLaunched);
    QSignalSpy started(&session, &CPreviewSession::PlayerStarted);
    QSignalSpy failed(&session, &CPreviewSession::PlayerFailed);

    const fs::path clip = dir.path() / "clip.bin";
    std::ofstream(clip) << "not really a video";
    const std::string name = "-rf my holiday clip.avi";
    session.ShowPreview(nullptr, MakeRecord(name), CopyExtraction(clip, dir.path()));

    QTRY_COMPARE_WITH_TIMEOUT(started.count(), 1, 5000);
    QCOMPARE(failed.count(), 0);
    QVERIFY(told.empty());
    const pid_t pid = static_cast<pid_t>(launched.at(0).at(0).toLongLong());
    QVERIFY(Running(pid));

    const std::vector<std::string> arguments = ReadArguments(FakeArgumentsFile(player));
    QCOMPARE(arguments.size(), size_t(3));
    QCOMPARE(arguments[0], std::string("--geometry=326x189+845+260"));
    QCOMPARE(arguments[1], std::string("--"));
    const fs::path played = arguments[2];
    QCOMPARE(played, session.mediaPath());
    QCOMPARE(played.filename().string(), name);
    QCOMPARE(zelvo::test::ReadFileBytes(played).size(), fs::file_size(clip));
    QCOMPARE(Mode(played), 0600u);
    QCOMPARE(Mode(session.folder()), 0700u);
    QVERIFY(!fs::exists(dir.path() / "tmp.avi"));  // taken over, not copied

    // Shutdown ends exactly the registered player.
    QCOMPARE(EndPlayerProcesses(500), 1);
    QVERIFY(!Running(pid));
  }

  // Selecting a video twice starts two players; both are ended at exit.
  // The second file replaces the first in the private folder.
  void twoPreviewsTwoPlayers() {
    zelvo::test::TempDir dir;
    const fs::path player = WriteFakePlayer(dir.path(), "player", "echo '(5%)' >&2; exec sleep 30");
    CPreviewSession session(nullptr, TestOptions(dir.path(), FakePlayer(player), nullptr));
    QSignalSpy started(&session, &CPreviewSession::PlayerStarted);
    const fs::path clip = dir.path() / "clip.bin";
    std::ofstream(clip) << "x";
    session.ShowPreview(nullptr, MakeRecord("a.mp4"), CopyExtraction(clip, dir.path()));
    const fs::path first = session.mediaPath();
    session.ShowPreview(nullptr, MakeRecord("b.mp3"), CopyExtraction(clip, dir.path()));
    QTRY_COMPARE_WITH_TIMEOUT(started.count(), 2, 5000);
    QVERIFY(!fs::exists(first));
    QVERIFY(fs::exists(session.mediaPath()));
    QCOMPARE(EndPlayerProcesses(500), 2);
  }

  // Players that end without ever printing a '%' give "MSG1207", whether
  // they print nothing or other text; they are reaped and forgotten.
  void noPercentGivesMessage_data() {
    QTest::addColumn<QString>("body");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("key");
    const int information = kMessageInformation;
    QTest::newRow("silent, fails") << "exit 2" << information << "MSG1207";
    QTest::newRow("talks, no progress") << "echo 'Failed to recognize file format.' >&2; exit 1" << information
                                        << "MSG1207";
    QTest::newRow("output closed early") << "exec >/dev/null 2>&1; sleep 0.2" << information << "MSG1207";
    QTest::newRow("ended, a child keeps the output open") << "sleep 3 & exit 0" << information << "MSG1207";
    // Without a sound output the message is about that, not about the file.
    QTest::newRow("no audio device")
        << "echo '[ao/pulse] Failed to initialize audio driver pulse' >&2;"
           " echo '[ao] Could not open/initialize audio device -> no sound.' >&2; exit 2"
        << int(kMessageError) << "MSG0921";
  }
  void noPercentGivesMessage() {
    QFETCH(QString, body);
    QFETCH(int, kind);
    QFETCH(QString, key);
    zelvo::test::TempDir dir;
    const fs::path player = WriteFakePlayer(dir.path(), "player", body.toStdString());
    std::vector<ToldMessage> told;
    CPreviewSession session(nullptr, TestOptions(dir.path(), FakePlayer(player), &told));
    QSignalSpy launched(&session, &CPreviewSession::PlayerLaunched);
    QSignalSpy failed(&session, &CPreviewSession::PlayerFailed);
    const fs::path clip = dir.path() / "clip.bin";
    std::ofstream(clip) << "x";
    session.ShowPreview(nullptr, MakeRecord("clip.wmv"), CopyExtraction(clip, dir.path()));
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(told.size(), size_t(1), 2000);
    QCOMPARE(told[0].kind, kind);
    QCOMPARE(told[0].text, EnglishText(key.toLatin1().constData()));
    QVERIFY(!told[0].text.contains(QStringLiteral("clip")));
    // The watch reaps it: nothing is left for the shutdown to end.
    const pid_t pid = static_cast<pid_t>(launched.at(0).at(0).toLongLong());
    QTRY_VERIFY_WITH_TIMEOUT(!Running(pid), 3000);
    QCOMPARE(EndPlayerProcesses(100), 0);
  }

  // mpv's window opens over the program's window, in device pixels: half
  // its width at 16 : 9, centred on it.
  void playerOpensOverTheProgramWindow() {
    zelvo::test::TempDir dir;
    const fs::path player = WriteFakePlayer(dir.path(), "mpv",
        "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > $ARGS\n"
        "echo 'AV: 00:00:00 / 00:00:02 (0%)' >&2\n"
        "exec sleep 30");
    PlayerSettings settings;
    settings.program = player.string();
    settings.options = {"--force-window=yes"};
    QWidget owner;
    owner.setGeometry(40, 30, 700, 420);
    owner.show();
    QVERIFY(QTest::qWaitForWindowExposed(&owner));
    CPreviewSession session(&owner, TestOptions(dir.path() / "data", settings, nullptr));
    QSignalSpy started(&session, &CPreviewSession::PlayerStarted);
    const PlayerPlace place = session.PlayerPlaceNow();
    const qreal ratio = owner.devicePixelRatioF();
    const QRect frame = owner.frameGeometry();
    QCOMPARE(place.width, int(frame.width() / 2 * ratio));
    QCOMPARE(place.height, int(frame.width() / 2 * 9 / 16 * ratio));
    const QPointF centre = QPointF(place.x + place.width / 2.0, place.y + place.height / 2.0) / ratio;
    QVERIFY((centre - QPointF(frame.center())).manhattanLength() <= 3);
    const fs::path clip = dir.path() / "clip.bin";
    std::ofstream(clip) << "x";
    session.ShowPreview(nullptr, MakeRecord("clip.mp4"), CopyExtraction(clip, dir.path()));
    QTRY_COMPARE_WITH_TIMEOUT(started.count(), 1, 5000);
    const std::vector<std::string> arguments = ReadArguments(FakeArgumentsFile(player));
    QCOMPARE(arguments.size(), size_t(4));
    QCOMPARE(arguments[1], "--geometry=" + std::to_string(place.width) + "x" + std::to_string(place.height) + "+" +
                               std::to_string(place.x) + "+" + std::to_string(place.y));
    QCOMPARE(arguments[2], std::string("--"));
  }

  // The place reaches mpv only: a "--geometry" of the user's wins, another
  // player gets none, and a window past the left edge stays on the screen.
  void placeArguments_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("x");
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("mpv") << "mpv" << QStringList{"--force-window=yes"} << 300
                         << QStringList{"mpv", "--force-window=yes", "--geometry=640x360+300+200", "--", "f"};
    QTest::newRow("mpv by path, left of the screen") << "/usr/bin/mpv" << QStringList{} << -20
                         << QStringList{"/usr/bin/mpv", "--geometry=640x360+0+200", "--", "f"};
    QTest::newRow("the user's own geometry") << "mpv" << QStringList{"--geometry=50%"} << 300
                         << QStringList{"mpv", "--geometry=50%", "--", "f"};
    QTest::newRow("another player") << "vlc" << QStringList{} << 300 << QStringList{"vlc", "--", "f"};
  }
  void placeArguments() {
    QFETCH(QString, program);
    QFETCH(QStringList, options);
    QFETCH(int, x);
    PlayerSettings settings;
    settings.program = program.toStdString();
    settings.options.clear();
    for (const QString& option : options) settings.options.push_back(option.toStdString());
    QStringList got;
    for (const std::string& argument : PlayerArguments(settings, "f", PlayerPlace{x, 200, 640, 360}))
      got << QString::fromStdString(argument);
    QTEST(got, "arguments");
  }

  // A player that is not installed: an error box that names the player and
  // the setting to change; nothing is registered and nothing crashes.
  void missingPlayerNamesTheSetting() {
    zelvo::test::TempDir dir;
    PlayerSettings settings;
    settings.program = "zelvo-no-such-player";
    std::vector<ToldMessage> told;
    CPreviewSession session(nullptr, TestOptions(dir.path(), settings, &told));
    QSignalSpy missing(&session, &CPreviewSession::PlayerMissing);
    const fs::path clip = dir.path() / "clip.bin";
    std::ofstream(clip) << "x";
    session.ShowPreview(nullptr, MakeRecord("song.mp3"), CopyExtraction(clip, dir.path()));
    QCOMPARE(missing.count(), 1);
    QCOMPARE(missing.at(0).at(0).toInt(), ENOENT);
    QTRY_COMPARE_WITH_TIMEOUT(told.size(), size_t(1), 2000);
    QCOMPARE(told[0].kind, int(kMessageError));
    QVERIFY2(told[0].text.contains(QStringLiteral("zelvo-no-such-player")), qPrintable(told[0].text));
    QVERIFY(told[0].text.contains(QStringLiteral("[Preview]")));
    QVERIFY(told[0].text.contains(QStringLiteral("Player=")));
    QCOMPARE(EndPlayerProcesses(100), 0);
  }

  // The real message box for a missing player, over a window, with a screenshot.
  void missingPlayerBox() {
    zelvo::test::TempDir dir;
    PlayerSettings settings;
    settings.program = "/nonexistent/mpv";
    CPreviewSession::Options options = TestOptions(dir.path(), settings, nullptr);
    options.messages = nullptr;
    QWidget owner;
    owner.resize(600, 400);
    owner.show();
    CPreviewSession session(&owner, options);
    QString shown;
    WhenModalShown([&shown](QWidget* box) {
      SaveScreenshot(QStringLiteral("preview_player_missing"), box->grab().toImage());
      if (auto* label = box->findChild<QWidget*>(QStringLiteral("message"))) shown = label->property("text").toString();
      box->close();
    });
    const fs::path clip = dir.path() / "clip.bin";
    std::ofstream(clip) << "x";
    session.ShowPreview(nullptr, MakeRecord("clip.mkv"), CopyExtraction(clip, dir.path()));
    QTRY_VERIFY_WITH_TIMEOUT(!shown.isEmpty(), 6000);
    QVERIFY(shown.contains(QStringLiteral("/nonexistent/mpv")));
  }

  // Player and options come from the first config.ini that names a player.
  void settingsFromConfig_data() {
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("shipped");
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("options");
    const QString shipped = QStringLiteral("[Preview]\nPlayer=mpv\nPlayerOptions=--force-window=yes  --x=1\n");
    QTest::newRow("shipped") << "" << shipped << "mpv" << QStringList{"--force-window=yes", "--x=1"};
    QTest::newRow("user's player, its own options")
        << "[Preview]\nPlayer=/opt/my player/play\nPlayerOptions=-q\n" << shipped << "/opt/my player/play"
        << QStringList{"-q"};
    QTest::newRow("user's player without options") << "[Preview]\nPlayer=vlc\n" << shipped << "vlc" << QStringList{};
    QTest::newRow("empty player is no player") << "[Preview]\nPlayer=\n" << shipped << "mpv"
                                               << QStringList{"--force-window=yes", "--x=1"};
    QTest::newRow("no setting anywhere") << "" << "[Other]\nA=1\n" << "mpv" << QStringList{"--force-window=yes"};
  }
  void settingsFromConfig() {
    QFETCH(QString, user);
    QFETCH(QString, shipped);
    QFETCH(QString, program);
    QFETCH(QStringList, options);
    zelvo::test::TempDir dir;
    if (!user.isEmpty()) std::ofstream(dir.path() / "user.ini") << user.toStdString();
    std::ofstream(dir.path() / "shipped.ini") << shipped.toStdString();
    const PlayerSettings settings = ReadPlayerSettings({dir.path() / "user.ini", dir.path() / "shipped.ini"});
    QCOMPARE(QString::fromStdString(settings.program), program);
    QStringList got;
    for (const std::string& option : settings.options) got << QString::fromStdString(option);
    QCOMPARE(got, options);
  }

  // The shipped config.ini names mpv.
  void shippedConfigNamesMpv() {
    const PlayerSettings settings = ReadPlayerSettings({fs::path(ZELVO_TEXTS_DIR) / "config.ini"});
    QCOMPARE(settings.program, std::string("mpv"));
  }
};

ZELVO_GUI_TEST(PlayerLaunchTest)

}  // namespace zelvo::ui::test

#include "player_launch_test.moc"
