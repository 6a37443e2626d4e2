// The program as the user starts it, on an X server of its own: it shows its
// window, a second start hands over to it and exits, and a crash leaves a
// report.
#include <signal.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "ui/program/single_instance.h"

namespace zelvo {

class ProgramProcessTest : public QObject {
  Q_OBJECT

  QTemporaryDir home_;
  QProcess xserver_;
  QString display_;
  QProcessEnvironment environment_;

  // Runs a tool to its end and returns its standard output.
  QString Run(const QString& program, const QStringList& arguments, int* exitCode = nullptr) {
    // Waits at most 10 s for the tool. One that can't start, or prints nothing, gives an empty
    // string.
    QProcess tool;
    tool.setProcessEnvironment(environment_);
    tool.start(program, arguments);
    tool.waitForFinished(10000);
    if (exitCode != nullptr) *exitCode = tool.exitCode();
    return QString::fromLocal8Bit(tool.readAllStandardOutput()).trimmed();
  }

  // xdotool prints one window id per line and the first is taken; an empty result means no visible
  // window. The anchors in the pattern keep out windows whose title merely contains the product
  // name.
  QString VisibleWindow() {
    return Run(QStringLiteral("xdotool"),
               {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                QStringLiteral("^Zelvo Video Recovery$")})
        .section(QLatin1Char('\n'), 0, 0);
  }

  void Screenshot(const QString& name) {
    QDir().mkpath(QStringLiteral(ZELVO_SCREENSHOT_DIR));
    Run(QStringLiteral("import"), {QStringLiteral("-display"), display_, QStringLiteral("-window"),
                                   QStringLiteral("root"), QStringLiteral(ZELVO_SCREENSHOT_DIR "/") + name});
  }

  void StartProgram(QProcess& program) {
    program.setProcessEnvironment(environment_);
    // The crash report is written to the current directory, so the tests look for D-Error under
    // this folder.
    program.setWorkingDirectory(home_.filePath(QStringLiteral("cwd")));
    // The program's output goes straight to that of the test, so nobody has to read it from a
    // pipe.
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(QStringLiteral(ZELVO_PROGRAM_PATH), {});
    QVERIFY(program.waitForStarted());
  }

 private slots:
  void initTestCase() {
    for (const char* tool : {"Xvfb", "xdotool", "import"}) {
      if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
        // Skipping in initTestCase skips the tests of the whole class.
        QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(QString::fromLatin1(tool))));
      }
    }
    // A display number nobody uses; another test run may take one at the same time.
    for (int number = 97; number < 160 && display_.isEmpty(); ++number) {
      // Either file marks the number as taken, even if its server is gone. With a lock file for 97
      // and nothing for 98, the server is started as ":98".
      if (QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(number)) ||
          QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number))) {
        continue;
      }
      xserver_.start(QStringLiteral("Xvfb"), {QStringLiteral(":%1").arg(number), QStringLiteral("-screen"),
                                              QStringLiteral("0"), QStringLiteral("1280x800x24"),
                                              QStringLiteral("-nolisten"), QStringLiteral("tcp")});
      QVERIFY(xserver_.waitForStarted());
      // Waits for the server's socket, up to 100 times 50 ms, about 5 s. waitForFinished serves as
      // the pause and also notices a server that quits early.
      for (int i = 0; i < 100 && !QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number)); ++i) {
        if (xserver_.waitForFinished(50)) break;  // lost the race for this number
      }
      // If the server has ended, display_ stays empty and the loop tries the next number; a
      // running one fills it and so ends the loop.
      if (xserver_.state() == QProcess::Running) display_ = QStringLiteral(":%1").arg(number);
    }
    QVERIFY2(!display_.isEmpty(), "no X server could be started");

    for (const char* folder : {"run", "config", "data", "cwd"}) QVERIFY(QDir(home_.path()).mkpath(QString::fromLatin1(folder)));
    // The XDG rules ask for a runtime folder that its owner alone can use, mode 0700.
    QFile::setPermissions(home_.filePath(QStringLiteral("run")), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                                     QFileDevice::ExeOwner);
    // Starts from the real environment, so PATH and the like still work, then moves the runtime,
    // config and data folders into the temporary one to keep the programs apart from the user's
    // own session. The platform is set to xcb because one inherited from the test run, such as
    // offscreen, would put no window on the X server.
    environment_ = QProcessEnvironment::systemEnvironment();
    environment_.insert(QStringLiteral("DISPLAY"), display_);
    environment_.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment_.insert(QStringLiteral("XDG_RUNTIME_DIR"), home_.filePath(QStringLiteral("run")));
    environment_.insert(QStringLiteral("XDG_CONFIG_HOME"), home_.filePath(QStringLiteral("config")));
    environment_.insert(QStringLiteral("XDG_DATA_HOME"), home_.filePath(QStringLiteral("data")));
  }

  void cleanupTestCase() {
    if (xserver_.state() == QProcess::Running) {
      xserver_.terminate();  // by its process id
      // A server that ignores the request for 5 s is killed, so it doesn't outlive the tests.
      if (!xserver_.waitForFinished(5000)) xserver_.kill();
    }
  }

  void startsOnceShowsItsWindowAndReportsACrash() {
    QProcess first;
    StartProgram(first);
    QString window;
    // The id is kept for later: finding the same id again proves that the first copy's own window
    // came back, not a new one with the same title.
    QTRY_VERIFY_WITH_TIMEOUT(!(window = VisibleWindow()).isEmpty(), 15000);
    Screenshot(QStringLiteral("program_started.png"));

    // Hidden behind the program's back; a second start must bring it back.
    Run(QStringLiteral("xdotool"), {QStringLiteral("windowunmap"), QStringLiteral("--sync"), window});
    // Without this check the comparison below would also pass if hiding had failed and the second
    // start had done nothing.
    QVERIFY(VisibleWindow().isEmpty());
    QProcess second;
    StartProgram(second);
    QVERIFY2(second.waitForFinished(5000), "the second copy did not end within 5 s");
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    // Polled, since the second copy may exit before the X server has mapped the window again.
    QTRY_COMPARE_WITH_TIMEOUT(VisibleWindow(), window, 5000);
    QCOMPARE(first.state(), QProcess::Running);
    Screenshot(QStringLiteral("program_shown_again.png"));

    // A crash leaves its report in the current directory.
    ::kill(static_cast<pid_t>(first.processId()), SIGSEGV);
    QVERIFY(first.waitForFinished(10000));
    // CrashExit means the signal itself ended the process: writing the report must not turn the
    // crash into an ordinary exit.
    QCOMPARE(first.exitStatus(), QProcess::CrashExit);
    const QDir dumps(home_.filePath(QStringLiteral("cwd/D-Error")));
    const QStringList names = dumps.entryList({QStringLiteral("*.dmp")}, QDir::Files);
    QCOMPARE(names.size(), 1);
    QFile dump(dumps.filePath(names[0]));
    QVERIFY(dump.open(QIODevice::ReadOnly));
    const QByteArray report = dump.readAll();
    QVERIFY2(report.contains("Signal: 11 (SIGSEGV)"), report.left(200).constData());
    QVERIFY(report.contains("zelvo-video-recovery"));  // the map names the executable
  }

  // The first copy holds the lock but has no window yet: the later one says
  // so in the skinned information box (a window of the program with no
  // title) and ends with 0 once it is answered from the keyboard.
  void laterCopyWithoutTheFirstsWindowShowsTheRunningBox() {
    CSingleInstance first(home_.filePath(QStringLiteral("run")));
    QVERIFY(first.Acquire());
    QProcess second;
    StartProgram(second);
    QString box;
    QTRY_VERIFY_WITH_TIMEOUT(!(box = Run(QStringLiteral("xdotool"),
                                         {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                          QStringLiteral("--classname"), QStringLiteral("^zelvo-video-recovery$")})
                                     .section(QLatin1Char('\n'), 0, 0))
                                 .isEmpty(),
                             15000);
    QVERIFY(VisibleWindow().isEmpty());  // not the main window
    QTest::qWait(200);
    Screenshot(QStringLiteral("program_already_running.png"));
    QCOMPARE(second.state(), QProcess::Running);  // it waits for the answer
    Run(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), box});
    Run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Return")});
    QVERIFY2(second.waitForFinished(5000), "the box did not close on Enter");
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
  }

  void terminationShutsDownInOrder() {
    // The preview's temporary video is removed on the way out.
    const QString scanLog = home_.filePath(QStringLiteral("data/ZelvoVideoRecovery/ScanLog"));
    // Lies under the XDG_DATA_HOME set in initTestCase. The file must be there before the program
    // starts, so that its absence at the end shows the removal.
    QVERIFY(QDir().mkpath(scanLog));
    QFile video(scanLog + QStringLiteral("/tmp.avi"));
    QVERIFY(video.open(QIODevice::WriteOnly));
    video.close();

    QProcess program;
    StartProgram(program);
    QTRY_VERIFY_WITH_TIMEOUT(!VisibleWindow().isEmpty(), 15000);
    program.terminate();  // SIGTERM, as at log-out
    QVERIFY(program.waitForFinished(10000));
    // Unhandled, SIGTERM would end the process and count as CrashExit. A normal exit with 0 shows
    // that the program caught it and left by its own way out.
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    QVERIFY(!video.exists());
    // The one file is the report of the crash test, which has to run first; a second would mean
    // that shutting down crashed.
    QCOMPARE(QDir(home_.filePath(QStringLiteral("cwd/D-Error"))).entryList(QDir::Files).size(), 1);  // no new dump
  }
};

}  // namespace zelvo

QTEST_MAIN(zelvo::ProgramProcessTest)
#include "program_process_test.moc"
