/*
 * Checks the lock and the socket by which a later copy of the program finds the first, with
 * several CSingleInstance objects on one temporary folder in place of processes. The object whose
 * Acquire succeeds answers; a refused one asks with AskToShow.
 */
#include "ui/program/single_instance.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <chrono>
#include <future>

namespace zelvo {

using Answer = CSingleInstance::Answer;

class SingleInstanceTest : public QObject {
  Q_OBJECT

  // Asks from another thread, as a second process would, while this thread
  // keeps serving the first copy's socket.
  static Answer AskFromOutside(const CSingleInstance& copy) {
    auto answer = std::async(std::launch::async, [&copy] { return copy.AskToShow(3000); });
    bool ready = false;
    // 500 waits of 10 ms give about 5 s, more than the 3 s allowed for the question. qWait runs
    // the event loop; blocking in get() at once would leave the question unanswered.
    for (int i = 0; i < 500 && !ready; ++i) {
      QTest::qWait(10);
      ready = answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }
    return answer.get();
  }

 private slots:
  void laterCopyAsksTheFirstToShowItsWindow() {
    QTemporaryDir runtime;
    CSingleInstance first(runtime.path());
    QVERIFY(first.Acquire());
    CSingleInstance second(runtime.path());
    QVERIFY(!second.Acquire());

    // Before the first copy has its window the answer says so.
    QCOMPARE(AskFromOutside(second), Answer::NoWindow);

    QWidget window;
    window.setWindowTitle(QStringLiteral("Zelvo Video Recovery"));
    first.SetWindow(&window);
    QVERIFY(!window.isVisible());
    QCOMPARE(AskFromOutside(second), Answer::Shown);
    QVERIFY(window.isVisible());
    // Qt still calls a minimized window visible, so the check afterwards is on isMinimized.
    window.showMinimized();
    QCOMPARE(AskFromOutside(second), Answer::Shown);
    QVERIFY(!window.isMinimized());
  }

  void lockEndsWithTheFirstCopyAndOldSocketsAreReplaced() {
    QTemporaryDir runtime;
    {
      // The inner block destroys the first copy, which must release the lock for the next Acquire.
      CSingleInstance first(runtime.path());
      QVERIFY(first.Acquire());
    }
    // A file left where the socket goes, as after a crash.
    QFile stale(runtime.filePath(QStringLiteral("zelvo-video-recovery.socket")));
    QVERIFY(stale.open(QIODevice::WriteOnly));
    stale.close();

    CSingleInstance again(runtime.path());
    QVERIFY(again.Acquire());
    CSingleInstance later(runtime.path());
    QVERIFY(!later.Acquire());
    // NoWindow rather than NoAnswer shows that a working socket took the place of the stale file.
    QCOMPARE(AskFromOutside(later), Answer::NoWindow);
    QVERIFY(QFile::permissions(runtime.filePath(QStringLiteral("zelvo-video-recovery.lock"))) &
            QFileDevice::WriteOwner);
  }

  void nobodyListeningGivesNoAnswer() {
    QTemporaryDir runtime;
    CSingleInstance lone(runtime.path());
    QCOMPARE(lone.AskToShow(500), Answer::NoAnswer);
  }
};

}  // namespace zelvo

QTEST_MAIN(zelvo::SingleInstanceTest)
#include "single_instance_test.moc"
