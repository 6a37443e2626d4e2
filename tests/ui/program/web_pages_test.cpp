/*
 * Tests which addresses are handed to the desktop, what the user is told when no browser can be
 * started, and the product name on the main window. The test object registers itself as the
 * handler for web and file addresses, so open() records them in opened_ instead of a browser
 * starting. The test without a browser removes the web handlers and hides the programs on PATH,
 * then puts both back for the slots after it.
 */
#include "ui/program/web_pages.h"

#include <QDesktopServices>
#include <QLabel>
#include <QApplication>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "ui/program/main_window.h"
#include "ui/toolkit/toolkit_init.h"

namespace zelvo {

class WebPagesTest : public QObject {
  Q_OBJECT

 public slots:
  // QDesktopServices calls this by its name, so it has to stay a slot called "open" that takes one
  // QUrl.
  void open(const QUrl& address) { opened_.append(address); }

 private slots:
  void initTestCase() {
    // Take the place of the desktop's browser.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "open");
    // Files are caught too, so a file address wrongly let through would show up in the count of
    // opened_.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open");
  }

  void onlyWebAddressesReachTheBrowser() {
    QVERIFY(OpenWebAddress(QUrl(QStringLiteral("https://www.zelvo.com/about.html"))));
    QVERIFY(OpenWebAddress(QUrl(QStringLiteral("http://www.zelvo.com/support.html"))));
    QVERIFY(!OpenWebAddress(QUrl(QStringLiteral("file:///etc/passwd"))));
    QVERIFY(!OpenWebAddress(QUrl(QStringLiteral("javascript:alert(1)"))));
    QVERIFY(!OpenWebAddress(QUrl()));
    // The list is never cleared, so the count of two holds only while no earlier slot opens an
    // address.
    QCOMPARE(opened_.size(), 2);
    QCOMPARE(opened_[0].path(), QStringLiteral("/about.html"));
  }

  // Help and About without a browser: a message gives the page's address.
  void withoutABrowserTheMessageGivesTheAddress() {
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    const QByteArray path = qgetenv("PATH");
    QTemporaryDir empty;
    // With an empty folder as the whole search path, no helper program can be found to open the
    // page.
    qputenv("PATH", QFile::encodeName(empty.path()));
    QString shown;
    // Queued before the blocking call and run by the event loop that call enters. It waits up to
    // 500 times 10 ms, about 5 s, for the box, and Escape then closes it so that the call can
    // return.
    QTimer::singleShot(0, [&shown] {
      for (int i = 0; i < 500 && QApplication::activeModalWidget() == nullptr; ++i) QTest::qWait(10);
      if (QWidget* box = QApplication::activeModalWidget()) {
        shown = box->findChild<QLabel*>(QStringLiteral("message"))->text();
        QTest::keyClick(box, Qt::Key_Escape);
      }
    });
    const bool opened = OpenWebPageOrSay(WebPage::About, nullptr);
    qputenv("PATH", path);
    // Registers the handlers again. This and PATH come before the checks, since a failed check
    // returns at once and would leave later slots without them.
    initTestCase();
    QVERIFY(!opened);
    QVERIFY2(shown.contains(QStringLiteral("https://")), qPrintable(shown));
    QVERIFY2(shown.contains(QStringLiteral("browser")), qPrintable(shown));
  }

  void mainWindowCarriesTheProductName() {
    qputenv("XDG_CONFIG_HOME", QByteArray("/nonexistent"));
    ui::InitSkinToolkit();
    CProgramWindow window;
    QCOMPARE(window.windowTitle(), QStringLiteral("Zelvo Video Recovery"));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const auto* name = window.findChild<QLabel*>(QStringLiteral("LblProductName"));
    QVERIFY(name != nullptr);
    QCOMPARE(name->text(), QStringLiteral("Zelvo Video Recovery"));
    QDir().mkpath(QStringLiteral(ZELVO_SCREENSHOT_DIR));
    QVERIFY(window.grab().save(QStringLiteral(ZELVO_SCREENSHOT_DIR "/main_window_offscreen.png")));
  }

 private:
  QList<QUrl> opened_;
};

}  // namespace zelvo

QTEST_MAIN(zelvo::WebPagesTest)
#include "web_pages_test.moc"
