// Windows cut down to the screen's free area and moved inside it.
#include <QTest>

#include "tests/ui/toolkit/gui_test_support.h"
#include "ui/toolkit/window/screen_fit.h"

using namespace zelvo::ui;

// Pairs a table of pure rectangle arithmetic with one run on real widgets and the real primary
// screen.
class ScreenFitTest : public QObject {
  Q_OBJECT

 private slots:
  void placeInside_data() {
    QTest::addColumn<QSize>("minimum");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QSize>("placedMinimum");
    QTest::addColumn<QRect>("placed");
    const QRect screen(0, 0, 1280, 800);
    QTest::newRow("fits: unchanged") << QSize(1000, 650) << QRect(100, 50, 1000, 650) << screen << QSize(1000, 650)
                                     << QRect(100, 50, 1000, 650);
    // With the size kept, the rightmost allowed x is 1280 - 1000 = 280 and the lowest allowed y is
    // 800 - 650 = 150.
    QTest::newRow("past the right and bottom: moved in")
        << QSize(1000, 650) << QRect(900, 700, 1000, 650) << screen << QSize(1000, 650) << QRect(280, 150, 1000, 650);
    QTest::newRow("above and left: moved in") << QSize(400, 160) << QRect(-50, -20, 400, 160) << screen
                                              << QSize(400, 160) << QRect(0, 0, 400, 160);
    // 1280×800 at scale 2 is 640×400 (a panel takes 24 at the top).
    QTest::newRow("larger than the screen: cut down")
        << QSize(1000, 650) << QRect(-180, -125, 1000, 650) << QRect(0, 24, 640, 376) << QSize(640, 376)
        << QRect(0, 24, 640, 376);
    // The free area starts at x = 1280, so the result must be bounded by the area's own origin and
    // not by 0.
    QTest::newRow("second screen") << QSize(1000, 650) << QRect(1000, 0, 1000, 650) << QRect(1280, 0, 800, 600)
                                   << QSize(800, 600) << QRect(1280, 0, 800, 600);
  }

  void placeInside() {
    QFETCH(QSize, minimum);
    QFETCH(QRect, geometry);
    QFETCH(QRect, available);
    const ScreenPlace place = PlaceInside(minimum, geometry, available);
    QTEST(place.minimum, "placedMinimum");
    QTEST(place.geometry, "placed");
  }

  // Sizes come from the actual screen, so the test holds at whatever resolution it runs.
  void windowsStayOnTheirScreen() {
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    QWidget sizable;
    // Starting 100 px up and left while 300 px wider and 200 px taller than the free area, the
    // window sticks out on all four sides. Its minimum size has to shrink first, as Qt would
    // otherwise refuse the smaller geometry.
    sizable.setMinimumSize(available.size() + QSize(300, 200));
    sizable.setGeometry(QRect(available.topLeft() - QPoint(100, 100), sizable.minimumSize()));
    KeepOnScreen(&sizable, true);
    QCOMPARE(sizable.minimumSize(), available.size());
    QCOMPARE(sizable.geometry(), available);

    QWidget fixed;
    fixed.setFixedSize(200, 100);
    // QRect::right() is the last pixel inside, so a 200 px wide window placed here overhangs by
    // 149 px, and by 79 px at the bottom. It must be moved back without being resized.
    fixed.move(available.right() - 50, available.bottom() - 20);
    KeepOnScreen(&fixed);
    QCOMPARE(fixed.size(), QSize(200, 100));
    QCOMPARE(fixed.geometry().bottomRight(), available.bottomRight());
  }
};

ZELVO_GUI_TEST(ScreenFitTest)
#include "screen_fit_test.moc"
