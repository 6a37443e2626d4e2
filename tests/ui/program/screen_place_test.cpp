// The program's window on a small screen and at a large scale: no larger
// than the screen's free area, and on it.
#include <QGuiApplication>
#include <QScreen>
#include <QTest>

#include "ui/program/main_window.h"
#include "ui/toolkit/toolkit_init.h"

namespace zelvo {

class ScreenPlaceTest : public QObject {
  Q_OBJECT

 private slots:
  void programWindowFitsItsScreen() {
    // Points the settings at a folder that does not exist, so the user's own settings do not
    // affect the window's size.
    qputenv("XDG_CONFIG_HOME", QByteArray("/nonexistent"));
    ui::InitSkinToolkit();
    CProgramWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QRect available = window.screen()->availableGeometry();
    const QSize design(1000, 650);
    // boundedTo() takes the smaller value for each side on its own: a free area of 1280x620 gives
    // 1000x620, and one of 1920x1040 leaves the full 1000x650.
    QCOMPARE(window.minimumSize(), design.boundedTo(available.size()));
    // frameGeometry() includes any frame the window system adds, so both size and position must
    // fit, frame and all.
    QVERIFY2(available.contains(window.frameGeometry()),
             qPrintable(QStringLiteral("%1,%2 %3x%4 outside %5x%6")
                            .arg(window.x()).arg(window.y()).arg(window.width()).arg(window.height())
                            .arg(available.width()).arg(available.height())));
    // Logical size times the ratio names the file by physical pixels: a 960x540 screen at ratio 2
    // gives 1920x1080.
    const QString shot = QStringLiteral("program-window-%1x%2%3")
                             .arg(window.screen()->geometry().width() * window.devicePixelRatio())
                             .arg(window.screen()->geometry().height() * window.devicePixelRatio())
                             .arg(qEnvironmentVariable("ZELVO_SHOT_SUFFIX", QStringLiteral("@1x")));
    QDir().mkpath(QStringLiteral(ZELVO_SCREENSHOT_DIR));
    QVERIFY(window.grab().save(QStringLiteral(ZELVO_SCREENSHOT_DIR "/") + shot + QStringLiteral(".png")));
  }
};

}  // namespace zelvo

QTEST_MAIN(zelvo::ScreenPlaceTest)
#include "screen_place_test.moc"
