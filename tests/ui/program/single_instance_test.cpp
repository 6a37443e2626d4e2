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
  static Answer AskFromOutside(const CSingleInstance& copy, const QString& image = {}) {
    auto answer = std::async(std::launch::async, [&copy, image] { return copy.AskToShow(3000, image); });
    bool ready = false;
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

  // A later copy started with an image hands it to the first, which adds it
  // before showing its window; what is no absolute path to a file is dropped.
  void laterCopyHandsOverItsImage() {
    QTemporaryDir runtime;
    CSingleInstance first(runtime.path());
    QVERIFY(first.Acquire());
    CSingleInstance second(runtime.path());
    QVERIFY(!second.Acquire());
    QWidget window;
    first.SetWindow(&window);
    QStringList opened;
    first.SetImageHandler([&](const QString& image) { opened << image; });
    const QString image = runtime.filePath(QString::fromUtf8("card \n–1.img"));  // a newline and non-ASCII in the name
    QFile file(image);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("x");
    file.close();
    QCOMPARE(AskFromOutside(second, image), Answer::Shown);
    QCOMPARE(opened, QStringList{image});
    QVERIFY(window.isVisible());
    for (const QString& refused : {QStringLiteral("card.img"), runtime.filePath("missing.img"), runtime.path()})
      QCOMPARE(AskFromOutside(second, refused), Answer::Shown);
    QCOMPARE(opened, QStringList{image});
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
