// Which pages the page selector offers, and how it moves between them.
#include <QSignalSpy>
#include <QTest>

#include "tests/ui/toolkit/gui_test_support.h"
#include "ui/toolkit/controls/pagination.h"

using namespace zelvo::ui;

// Each slot builds its own selector, so no state passes from one test to the next. The layout
// table checks the pure display rule; the later tests drive the real buttons and read back the
// page, the notifications and the checked option.
class PaginationTest : public QObject {
  Q_OBJECT

 private slots:
  // Up to 11 pages are all listed. Beyond that the first two and last two stay, with a window of
  // three pages either side of the current one: page 10 gives 7 to 13. Near an end the window
  // grows into a run of nine.
  void layoutFollowsTheRule_data() {
    QTest::addColumn<int>("pages");
    QTest::addColumn<int>("current");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("prev");
    QTest::addColumn<bool>("next");
    QTest::newRow("30 pages, page 10") << 30 << 10 << "1 2 ... 7 8 9 10 11 12 13 ... 29 30" << true << true;
    QTest::newRow("30 pages, first") << 30 << 1 << "1 2 3 4 5 6 7 8 9 ... 29 30" << false << true;
    // Pages 6 and 7 mark the switch. Around 6 the window starts at 3, right after 2, so there is
    // nothing to hide; around 7 it starts at 4 and page 3 falls into a gap.
    QTest::newRow("30 pages, page 6") << 30 << 6 << "1 2 3 4 5 6 7 8 9 ... 29 30" << true << true;
    QTest::newRow("30 pages, page 7") << 30 << 7 << "1 2 ... 4 5 6 7 8 9 10 ... 29 30" << true << true;
    QTest::newRow("30 pages, page 25") << 30 << 25 << "1 2 ... 22 23 24 25 26 27 28 29 30" << true << true;
    QTest::newRow("30 pages, last") << 30 << 30 << "1 2 ... 22 23 24 25 26 27 28 29 30" << true << false;
    QTest::newRow("few pages") << 4 << 2 << "1 2 3 4" << true << true;
    QTest::newRow("eleven pages") << 11 << 11 << "1 2 3 4 5 6 7 8 9 10 11" << true << false;
    // One page more than the full listing: only page 10 is hidden, and it still gets a gap.
    QTest::newRow("twelve pages") << 12 << 6 << "1 2 3 4 5 6 7 8 9 ... 11 12" << true << true;
    QTest::newRow("one page") << 1 << 1 << "1" << false << false;
  }

  void layoutFollowsTheRule() {
    QFETCH(int, pages);
    QFETCH(int, current);
    QFETCH(QString, shown);
    QFETCH(bool, prev);
    QFETCH(bool, next);
    CPaginationUI pagination;
    // The count goes first so that the page chosen next lies within it.
    pagination.SetPageCount(pages);
    pagination.SetCurrentPage(current);
    QCOMPARE(pagination.VisibleItems().join(' '), shown);
    QCOMPARE(pagination.PrevButton()->isEnabled(), prev);
    QCOMPARE(pagination.NextButton()->isEnabled(), next);
  }

  void pastTheLastPageNothingChanges() { QVERIFY(!LayoutPages(5, 6).has_value()); }

  void clicksMoveThePageAndNotify() {
    CPaginationUI pagination;
    pagination.SetPageCount(30);
    pagination.show();
    QSignalSpy spy(&pagination, SIGNAL(notified(QString, QVariant)));
    QTest::mouseClick(pagination.NextButton(), Qt::LeftButton);
    QCOMPARE(pagination.CurrentPage(), 2);
    // Options are counted without the gap. On page 2 the row is 1 to 9, then 29 and 30, so index 9
    // is page 29 and index 10 is page 30.
    QTest::mouseClick(pagination.Option(10), Qt::LeftButton);  // the last tail option: page 30
    QCOMPARE(pagination.CurrentPage(), 30);
    QVERIFY(!pagination.NextButton()->isEnabled());
    QTest::mouseClick(pagination.PrevButton(), Qt::LeftButton);
    QCOMPARE(pagination.CurrentPage(), 29);
    QCOMPARE(spy.size(), 3);
    QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("updatepage"));
    QCOMPARE(spy.at(2).at(1).toInt(), 29);
    // Page 29 shows 1, 2, then 22 to 30, which puts 29 at index 9 again.
    QVERIFY(pagination.Option(9)->isChecked());
  }

  void screenshotOfAMiddlePage() {
    CPaginationUI pagination;
    pagination.SetPageCount(30);
    pagination.SetCurrentPage(10);
    pagination.resize(pagination.sizeHint() + QSize(16, 8));
    pagination.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pagination));
    // Widths mean something only once the window is laid out, hence the wait above. A button
    // narrower than its text would clip the number.
    for (QPushButton* button : pagination.findChildren<QPushButton*>())
      if (button->isVisible()) QVERIFY(button->width() >= button->fontMetrics().horizontalAdvance(button->text()));
    QVERIFY(test::SaveScreenshot("pagination", pagination.grab().toImage()));
  }
};

ZELVO_GUI_TEST(PaginationTest)
#include "pagination_test.moc"
