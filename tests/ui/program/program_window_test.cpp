// The program's main window as the program makes it: its icon and drop
// shadow; and the skinned box a later copy shows when the running one has
// no window to show, in each language.
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "shell/language_manager.h"
#include "ui/program/main_window.h"
#include "ui/program/program_run.h"
#include "ui/program/texts.h"
#include "ui/toolkit/toolkit_init.h"
#include "ui/toolkit/window/wnd_shadow.h"

namespace zelvo {
namespace {

// Pictures go to one folder, with a suffix from the environment, so a run at another scale can
// keep its files beside the default @1x ones.
void SaveShot(const QString& name, const QImage& image) {
  QDir().mkpath(QStringLiteral(ZELVO_SCREENSHOT_DIR));
  const QString suffix = qEnvironmentVariable("ZELVO_SHOT_SUFFIX", QStringLiteral("@1x"));
  image.save(QStringLiteral(ZELVO_SCREENSHOT_DIR "/") + name + suffix + QStringLiteral(".png"));
}

// The differences of the three channels are added up, so 8 off in each (24) still counts as near
// and 9 off in each (27) does not. Alpha is not compared.
bool Near(QColor a, QColor b) {
  return qAbs(a.red() - b.red()) + qAbs(a.green() - b.green()) + qAbs(a.blue() - b.blue()) <= 24;
}

}  // namespace

class ProgramWindowTest : public QObject {
  Q_OBJECT

  // The language choice is written to a settings folder of the test's own.
  QTemporaryDir config_;

 private slots:
  void initTestCase() {
    // Both folders are set before the toolkit starts, so settings and data written later land in
    // the temporary folder, which QTemporaryDir removes at the end.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config_.path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(config_.filePath(QStringLiteral("data"))));
    ui::InitSkinToolkit();
  }

  void windowHasTheProgramIconAndADropShadow() {
    CProgramWindow window;
    // The points tested below are given in a 128-unit grid and scaled to the size the icon really
    // has, which may not be 64. At 64 pixels, 12/128 is column 6 on the frame, and 30/128 by
    // 40/128 is column 15, row 20 on the screen. Multiplying before dividing keeps the integer
    // result from falling to 0.
    const QImage icon = window.windowIcon().pixmap(QSize(64, 64)).toImage();
    QVERIFY(!icon.isNull());
    // The desktop entry's picture: a blue frame round a white screen.
    QVERIFY(Near(icon.pixelColor(icon.width() * 12 / 128, icon.height() / 2), QColor(0x2B63B8)));
    QVERIFY(Near(icon.pixelColor(icon.width() * 30 / 128, icon.height() * 40 / 128), Qt::white));

    const ui::CWndShadow* shadow = window.Shadow();
    QVERIFY(shadow != nullptr);
    QCOMPARE(shadow->Size(), kShadowSize);
    QCOMPARE(shadow->Color(), QColor(0x2D2D2D));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QImage shot = window.Snapshot();
    if (!shadow->DrawnByParent()) {
      // The shadow is outside the window: dark just beyond its edge, gone at the picture's edge.
      QCOMPARE(shot.deviceIndependentSize().toSize(), window.size() + QSize(2 * kShadowSize, 2 * kShadowSize));
      // pixel() counts device pixels while kShadowSize is in logical ones. At a ratio of 2 the
      // last shadow column before the window is device column 2 * (kShadowSize - 1).
      const qreal ratio = shot.devicePixelRatio();
      const int middle = shot.height() / 2;
      QVERIFY(qAlpha(shot.pixel(int((kShadowSize - 1) * ratio), middle)) > 0);
      // Some alpha at the inner column is not enough: it must be stronger than at column 0, which
      // a shadow of even strength would fail.
      QVERIFY(qAlpha(shot.pixel(int((kShadowSize - 1) * ratio), middle)) > qAlpha(shot.pixel(0, middle)));
    }
    SaveShot(QStringLiteral("program-window-shadow"), shot);
    window.showMaximized();
    // The window system may answer the request later, so the state is polled rather than read
    // once.
    QTRY_VERIFY(window.isMaximized());
  }

  void alreadyRunningBoxIsTheSkinnedInformationBox_data() {
    QTest::addColumn<QString>("language");
    QTest::newRow("English") << "English";
    QTest::newRow("German") << "German";
  }

  void alreadyRunningBoxIsTheSkinnedInformationBox() {
    QFETCH(QString, language);
    QVERIFY(GetLanguageManager().SetLanguage(language.toStdString()));
    // Looked up after the switch, so it is the text of the language under test.
    const QString expected = LocalText("MSG1311");
    QString text, title;
    bool ownerless = false;
    QTimer poll;
    // ShowAlreadyRunning() does not return while its box is open, so the box is read and closed
    // from a timer that fires inside the box's own event loop.
    connect(&poll, &QTimer::timeout, [&] {
      QWidget* box = QApplication::activeModalWidget();
      // Until the box is up and visible, the next tick 10 ms later tries again.
      if (box == nullptr || !box->isVisible()) return;
      // Stopped first, so no later tick handles the same box again while it is pictured and
      // clicked.
      poll.stop();
      text = box->findChild<QLabel*>(QStringLiteral("message"))->text();
      title = box->findChild<QLabel*>(QStringLiteral("title"))->text();
      ownerless = box->parentWidget() == nullptr;
      QCOMPARE(box->objectName(), QStringLiteral("UIMessageBox"));
      SaveShot(QStringLiteral("already-running-%1").arg(language == "German" ? "de" : "en"), box->grab().toImage());
      QTest::mouseClick(box->findChild<QAbstractButton*>(QStringLiteral("okbtn")), Qt::LeftButton);
    });
    poll.start(10);
    QTimer::singleShot(5000, &poll, &QTimer::stop);
    ShowAlreadyRunning();
    // English is restored before the checks because a failed QVERIFY leaves the function at once
    // and would pass German on to the next test.
    GetLanguageManager().SetLanguage("English");
    QVERIFY(ownerless);
    QVERIFY(!expected.isEmpty());
    QCOMPARE(text, expected);
    // Only the English wording is fixed here. For German it is enough that the text matches its
    // own entry and is not the English sentence.
    if (language == "English") QCOMPARE(text, QStringLiteral("Zelvo Video Recovery is running."));
    else QVERIFY(text != QStringLiteral("Zelvo Video Recovery is running."));
    QVERIFY(!title.isEmpty());
  }
};

}  // namespace zelvo

QTEST_MAIN(zelvo::ProgramWindowTest)
#include "program_window_test.moc"
