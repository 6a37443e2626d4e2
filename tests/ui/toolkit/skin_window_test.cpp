// The skinned window's shadow and the notifications of its own controls.
#include <QEnterEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <cmath>

#include "tests/ui/toolkit/gui_test_support.h"
#include "ui/toolkit/controls/button_ex.h"
#include "ui/toolkit/window/compositing.h"
#include "ui/toolkit/window/skin_window.h"
#include "ui/toolkit/window/wnd_shadow.h"

using namespace zelvo::ui;

class SkinWindowTest : public QObject {
  Q_OBJECT

 private slots:
  // A shadow of 4 px on each side makes 100 × 50 into 108 × 58. Row 29 is the middle, where column
  // 3 is the shadow pixel next to the window and column 0 the outermost.
  void shadowFadesOutsideTheWindow() {
    CWndShadow shadow;
    shadow.SetSize(4);
    shadow.SetColor(QColor(0x2D2D2D));
    const QImage picture = shadow.Picture(QSize(100, 50), 1.0);
    QCOMPARE(picture.size(), QSize(108, 58));
    const int nearAlpha = qAlpha(picture.pixel(3, 29));
    const int farAlpha = qAlpha(picture.pixel(0, 29));
    QVERIFY2(nearAlpha > farAlpha && farAlpha > 0, qPrintable(QString("%1 %2").arg(nearAlpha).arg(farAlpha)));
    QCOMPARE(qAlpha(picture.pixel(54, 29)), 0);  // the window itself covers the middle
    const QColor edge = QColor::fromRgba(picture.pixel(3, 29));
    // Stored red is scaled by alpha, so it is divided out again: at alpha 100, 0x2D (45) is stored
    // as about 18, and 18 * 255 / 100 gives 45. The tolerance of 2 covers integer rounding, and
    // qMax keeps a zero alpha from dividing.
    QVERIFY(qAbs(edge.red() * 255 / qMax(1, edge.alpha()) - 0x2D) <= 2);  // premultiplied 0x2D2D2D
  }

  // The expected result depends on the desktop: with compositing the shadow is a window of its
  // own, otherwise the skinned window draws it within its own size. Both branches are checked with
  // sizes free of the screen's scale.
  void shadowFollowsItsWindowOrIsDrawnByIt() {
    CSkinWindow window;
    QVERIFY(window.LoadSkin("MessageBox_Information.xml"));
    window.AttachShadow(4, QColor(0x2D2D2D));
    window.move(200, 150);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.Shadow()->DrawnByParent(), !CompositingActive());
    const QImage shot = window.Snapshot();
    if (window.Shadow()->DrawnByParent()) {
      QCOMPARE(shot.deviceIndependentSize().toSize(), window.size());
    } else {
      QCOMPARE(shot.deviceIndependentSize().toSize(), window.size() + QSize(8, 8));
      // The shadow window is not handed out, so it is found as the other visible top-level widget
      // that lets mouse events through.
      QWidget* shadowWindow = nullptr;
      for (QWidget* top : QApplication::topLevelWidgets())
        if (top != &window && top->isVisible() && top->testAttribute(Qt::WA_TransparentForMouseEvents)) shadowWindow = top;
      QVERIFY(shadowWindow != nullptr);
      QCOMPARE(shadowWindow->geometry(), window.frameGeometry().adjusted(-4, -4, 4, 4));
      // Hiding the window must take its shadow along, or an empty frame would stay on the desktop.
      window.hide();
      QVERIFY(!shadowWindow->isVisible());
    }
    QVERIFY(test::SaveScreenshot("skin-window-shadow", shot));
  }

  // The focused primary button carries a ring that stands out from the accent
  // (at least 3 : 1, as for any control's outline).
  void focusedPrimaryButtonLooksFocused() {
    QWidget window;
    auto* primary = new QPushButton("Scan", &window);
    primary->setProperty("primary", "true");
    primary->setGeometry(20, 20, 140, 40);
    auto* other = new QPushButton("Back", &window);
    other->setGeometry(20, 80, 140, 40);
    window.resize(200, 140);
    window.show();
    // A widget has keyboard focus only while its window is active, so activation comes before the
    // focus changes.
    QVERIFY(test::ActivateWindow(&window));
    other->setFocus();
    const QImage plain = primary->grab().toImage();
    primary->setFocus();
    QVERIFY(primary->hasFocus());
    const QImage focused = primary->grab().toImage();
    const qreal ratio = focused.devicePixelRatio();
    // The ring is sampled one unit in from the left edge at mid height, and the fill 4 units below
    // the top, clear of the caption. Both are scaled, since the grabbed image is in device pixels.
    const QPoint edge(int(1 * ratio), focused.height() / 2);
    // Relative luminance as WCAG defines it: each channel is made linear before weighting.
    const auto luminance = [](QColor c) {
      const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
      return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const QColor ring = focused.pixelColor(edge);
    const QColor fill = focused.pixelColor(focused.width() / 2, int(4 * ratio));
    const double a = luminance(ring), b = luminance(fill);
    // Taking the larger value first makes the ratio independent of which colour is lighter.
    // Luminances of 0.5 and 0.1 give 0.55 / 0.15, about 3.7, which passes.
    const double contrast = (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
    QVERIFY2(contrast >= 3.0, qPrintable(QString("ring %1 on %2: %3").arg(ring.name(), fill.name()).arg(contrast)));
    // Without this, a button whose edge always had that colour would pass as focused.
    QVERIFY(plain.pixelColor(edge) != ring);
    QVERIFY(test::SaveScreenshot("primary-button-focused", focused));
  }

  // sendEvent delivers at once, so the spy is complete without an event loop. The second enter
  // arrives while the button is disabled and must add nothing to the list.
  void buttonExReportsHotOnlyWhenEnabled() {
    CButtonExUI button;
    QSignalSpy spy(&button, SIGNAL(notified(QString, QVariant)));
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&button, &enter);
    QCoreApplication::sendEvent(&button, &leave);
    button.setEnabled(false);
    QCoreApplication::sendEvent(&button, &enter);
    QStringList types;
    for (const QList<QVariant>& call : spy) types << call.at(0).toString();
    QCOMPARE(types, (QStringList{"onhot", "offhot"}));
    QCOMPARE(button.property("skinClass").toString(), QStringLiteral("ButtonExUI"));
  }

  // The connection precedes show(), so "windowinit" is caught as well. Its empty sender stands for
  // the window itself, while a control reports under its object name.
  void ownControlsNotifyByName() {
    CSkinWindow window;
    QVERIFY(window.LoadSkin("MessageBox_Confirm.xml"));
    QStringList seen;
    connect(&window, &CSkinWindow::notifiedUI, this,
            [&](const TNotifyUI& message) { seen << message.sender + "/" + message.type; });
    window.show();
    QTest::mouseClick(window.FindControl<QWidget>("cancelbtn"), Qt::LeftButton);
    QCOMPARE(seen, (QStringList{"/windowinit", "cancelbtn/click"}));
    QCOMPARE(window.FindControl<QWidget>("nosuchcontrol"), nullptr);
  }

  // The button is disabled first to show that a new caption leaves its state alone. The key
  // "ghost" matches no control and must do no harm.
  void sectionTextsSetCaptionsByName() {
    CSkinWindow window;
    QVERIFY(window.LoadSkin("MessageBox_Question.xml"));
    window.FindControl<QWidget>("okbtn")->setEnabled(false);
    window.ApplySectionTexts({{"okbtn", "Yes"}, {"cancelbtn", "No, thanks"}, {"title", "Question"}, {"ghost", "x"}});
    QCOMPARE(window.FindControl<QWidget>("okbtn")->property("text").toString(), QStringLiteral("Yes"));
    QVERIFY(!window.FindControl<QWidget>("okbtn")->isEnabled());
    QCOMPARE(window.FindControl<QWidget>("cancelbtn")->property("text").toString(), QStringLiteral("No, thanks"));
  }
};

ZELVO_GUI_TEST(SkinWindowTest)
#include "skin_window_test.moc"
