/*
 * Tests the gate asked before a recovery: a check that cannot be made lets the recovery go on,
 * while a withdrawn program gets a message and ends with its own exit status. Each test passes its
 * state in through a CWebLinks of its own, either as an address that fails or as flags set by
 * hand. The refusal is run inside an event loop, since the loop's return value is how the exit
 * status is seen.
 */
#include "ui/program/recovery_gate.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QLabel>
#include <QAbstractButton>
#include <QTest>
#include <QTimer>

#include "shell/web_links.h"
#include "ui/toolkit/toolkit_init.h"

namespace zelvo {

class RecoveryGateTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    qputenv("XDG_CONFIG_HOME", QByteArray("/nonexistent"));
    ui::InitSkinToolkit();
  }

  void failedCheckLetsTheRecoveryGoOn() {
    CWebLinks links(WebSettings{});
    links.killSwitch.url = "http://127.0.0.1:1/inhibit.txt";  // nothing listens there
    QVERIFY(ConfirmRecoveryAllowed(nullptr, links));
    // A failed check still counts as made.
    QVERIFY(links.killChecked);
  }

  // Last: it ends the event loops of this thread, as it ends the program's.
  void killPhraseRefusesWithAMessageAndAnExitStatus() {
    CWebLinks links(WebSettings{});
    links.killChecked = true;
    links.killRequested = true;

    QString shownText;
    QTimer closer;
    connect(&closer, &QTimer::timeout, [&] {
      // The program's own skinned box, not a plain Qt one.
      QWidget* box = QApplication::activeModalWidget();
      if (box == nullptr || box->objectName() != QLatin1String("UIMessageBox")) return;
      auto* message = box->findChild<QLabel*>(QStringLiteral("message"));
      auto* ok = box->findChild<QAbstractButton*>(QStringLiteral("okbtn"));
      // A box whose parts are not found is left for the next tick, 50 ms later.
      if (message == nullptr || ok == nullptr) return;
      shownText = message->text();
      QDir().mkpath(QStringLiteral(ZELVO_SCREENSHOT_DIR));
      box->grab().save(QStringLiteral(ZELVO_SCREENSHOT_DIR "/recovery_refused.png"));
      closer.stop();
      ok->click();
    });
    closer.start(50);
    // Starts as true, so the check below fails unless the gate really answered no.
    bool allowed = true;
    // Queued rather than called, so that it runs once loop.exec() is under way. An exit asked for
    // before that would not end the loop.
    QTimer::singleShot(0, [&] { allowed = ConfirmRecoveryAllowed(nullptr, links); });
    QEventLoop loop;
    QCOMPARE(loop.exec(), kExitRecoveryRefused);
    QVERIFY(!allowed);
    QVERIFY2(shownText.contains(QStringLiteral("withdrawn")), qPrintable(shownText));
  }
};

}  // namespace zelvo

QTEST_MAIN(zelvo::RecoveryGateTest)
#include "recovery_gate_test.moc"
