// Pop-up windows: caption hit test, placement, notifications and codes.
#include <QAbstractButton>
#include <QLabel>
#include <QSignalSpy>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>

#include "tests/ui/toolkit/gui_test_support.h"
#include "ui/toolkit/popup/popup_wnd.h"

using namespace zelvo::ui;

namespace {

// A pop-up that records its notifications and can close itself. Each one is kept as "sender/type",
// so a click on OK reads "okbtn/click", while those of the window itself have an empty sender and
// read "/windowinit" or "/timer".
class CCountingPopUp : public CPopUpWnd {
 public:
  CCountingPopUp() : CPopUpWnd("MessageBox_Confirm.xml") {}
  int inits = 0;
  QStringList events;

 protected:
  void InitWindow() override { ++inits; }
  void Notify(const TNotifyUI& message) override {
    events << message.sender + "/" + message.type;
    // Timer 7 is stopped before closing so that it cannot fire again. Code 9 differs from the 1
    // and 2 of the buttons, which proves that the number given to Close is what ShowModal returns.
    if (message.type == "timer" && message.wParam.toInt() == 7) {
      KillTimer(7);
      Close(9);
      return;
    }
    // All other notifications, button clicks among them, still get the base class's handling.
    CPopUpWnd::Notify(message);
  }
};

}  // namespace

class PopUpTest : public QObject {
  Q_OBJECT

 private slots:
  void captionHitTest() {
    CPopUpWnd popup("MessageBox_Confirm.xml");
    QVERIFY(popup.Create(nullptr, 400, 160));
    popup.show();
    QVERIFY(QTest::qWaitForWindowExposed(&popup));
    auto* title = popup.FindControl<QLabel>("title");
    auto* close = popup.FindControl<QAbstractButton>("closebtn");
    auto* ok = popup.FindControl<QAbstractButton>("okbtn");
    QVERIFY(title && close && ok);
    // Controls may be nested inside containers, so their centres are translated into the pop-up's
    // own coordinates, which HitTest expects.
    auto centreOf = [&](QWidget* w) { return w->mapTo(&popup, w->rect().center()); };
    QCOMPARE(popup.HitTest(centreOf(title)), HitArea::Caption);   // a label drags the window
    QCOMPARE(popup.HitTest(QPoint(200, 18)), HitArea::Caption);  // empty band
    QCOMPARE(popup.HitTest(centreOf(close)), HitArea::Client);    // buttons keep their clicks
    // The caption band is 36 pixels high and covers rows 0 to 35, so row 18 drags the window and
    // row 36 does not.
    QCOMPARE(popup.HitTest(QPoint(200, 36)), HitArea::Client);    // first row below the band
    QCOMPARE(popup.HitTest(centreOf(ok)), HitArea::Client);
    QCOMPARE(popup.HitTest(QPoint(0, 0)), HitArea::Caption);      // no sizing border on a pop-up
  }

  void sizingBordersOfAResizableWindow() {
    CSkinWindow window;
    QVERIFY(window.LoadSkin("MessageBox_Error.xml"));
    window.setProperty("unused", 0);
    // The caption height of 36 sits in the last margin, and the sizing border is 4 pixels wide. In
    // a window 400 wide, x = 399 is therefore on the right border, while y = 10 is past the top
    // border but still in the caption.
    CaptionRule rule{QMargins(0, 0, 0, 36), 4};
    window.resize(400, 200);
    QCOMPARE(CaptionHitTest(&window, rule, QPoint(1, 1)), HitArea::TopLeft);
    QCOMPARE(CaptionHitTest(&window, rule, QPoint(399, 100)), HitArea::Right);
    QCOMPARE(CaptionHitTest(&window, rule, QPoint(200, 199)), HitArea::Bottom);
    QCOMPARE(CaptionHitTest(&window, rule, QPoint(200, 10)), HitArea::Caption);
    QCOMPARE(CaptionHitTest(&window, rule, QPoint(200, 100)), HitArea::Client);
  }

  void createdCentredOverItsOwnerAndOnTheScreen() {
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    QWidget owner;
    owner.setGeometry(available);
    owner.show();
    CPopUpWnd popup("MessageBox_Information.xml");
    QVERIFY(popup.Create(&owner, 400, 160));
    QCOMPARE(popup.size(), QSize(400, 160));
    QCOMPARE(popup.Owner(), &owner);
    // The distance adds up both axes, so two pixels leave room for one of rounding on each.
    QVERIFY((popup.geometry().center() - owner.geometry().center()).manhattanLength() <= 2);
    QVERIFY(popup.isWindow());
    // An owner reaching past the screen's corner does not take the pop-up off it.
    owner.move(available.bottomRight() - QPoint(100, 50));
    CPopUpWnd corner("MessageBox_Information.xml");
    QVERIFY(corner.Create(&owner, 400, 160));
    // The owner is as large as the usable screen, so after the move its centre lies outside; plain
    // centring would put the pop-up there too.
    QVERIFY2(available.contains(corner.geometry()), qPrintable(QString("%1,%2").arg(corner.x()).arg(corner.y())));
  }

  void aMissingLayoutFailsToCreate() {
    CPopUpWnd popup("NoSuchWindow.xml");
    QVERIFY(!popup.Create(nullptr, 300, 200));
  }

  void windowInitOnceThenTimerAndOwnCloseCode() {
    CCountingPopUp popup;
    QVERIFY(popup.Create(nullptr, 400, 160));
    // The zero delay holds SetTimer back until ShowModal runs its event loop. The timer then fires
    // after 20 ms and ends the loop.
    QTimer::singleShot(0, &popup, [&] { popup.SetTimer(7, 20); });
    QCOMPARE(popup.ShowModal(), 9);
    QCOMPARE(popup.inits, 1);
    // The window's own start must be reported before any other event.
    QCOMPARE(popup.events.first(), QStringLiteral("/windowinit"));
    QVERIFY(popup.events.contains("/timer"));
  }

  void buttonsReportClicksByName() {
    CCountingPopUp popup;
    QVERIFY(popup.Create(nullptr, 400, 160));
    test::WhenModalShown([](QWidget* window) {
      QTest::mouseClick(window->findChild<QAbstractButton*>("okbtn"), Qt::LeftButton);
    });
    QCOMPARE(popup.ShowModal(), 1);
    QVERIFY(popup.events.contains("okbtn/click"));
  }

  void deletesItselfWhenAskedTo() {
    // Made with new because the window deletes itself on closing; the QPointer turns null once
    // that has happened.
    QPointer<CPopUpWnd> popup = new CPopUpWnd("MessageBox_Error.xml");
    popup->setAttribute(Qt::WA_DeleteOnClose);
    QVERIFY(popup->Create(nullptr, 400, 160));
    test::WhenModalShown([](QWidget* window) {
      QTest::mouseClick(window->findChild<QAbstractButton*>("closebtn"), Qt::LeftButton);
    });
    QCOMPARE(popup->ShowModal(), 2);
    // Qt puts this deletion off until events are processed, so the check keeps running the event
    // loop until the pointer is null.
    QTRY_VERIFY(popup.isNull());
  }
};

ZELVO_GUI_TEST(PopUpTest)
#include "popup_test.moc"
