// Disk nodes with their volume rows: order, expand and collapse, removal.
#include <QSignalSpy>
#include <QTest>

#include "tests/ui/toolkit/gui_test_support.h"
#include "ui/toolkit/controls/disk_list.h"

using namespace zelvo::ui;

namespace {

// Checks a two-level list in which disks are top nodes and volumes are their children. Row builds
// the three column texts and an optional picture, and AddNode places the row under a parent, or at
// the top for nullptr. The returned ListNode pointer is the handle the tests use later to expand,
// select or remove that node. FirstColumns reads the list back in flat row order, so one
// comparison covers both grouping and sequence.
CListImageTextNodeUI Row(const QString& first, const QString& type = {}, const QString& size = {},
                         const QString& picture = {}) {
  CListImageTextNodeUI row;
  row.texts = {first, type, size};
  row.picture = picture;
  return row;
}

// Walks the flat row numbers, in which a disk is followed by its volumes. Markup is stripped so
// that plain names can be compared, and value(0) gives an empty string for a row without texts.
QStringList FirstColumns(const CListExUI& list) {
  QStringList out;
  for (int i = 0; i < list.RowCount(); ++i) out << PlainTextOfMarkup(list.NodeAt(i)->row.texts.value(0));
  return out;
}

}  // namespace

class DiskListTest : public QObject {
  Q_OBJECT

 private slots:
  void rowsGoIntoTheirNodesSubtree() {
    CDiskListUI list;
    ListNode* disk1 = list.AddNode(nullptr, Row("Disk 1"));
    list.AddNode(disk1, Row("C:"));
    ListNode* disk2 = list.AddNode(nullptr, Row("Disk 2"));
    list.AddNode(disk2, Row("E:"));
    list.AddNode(disk1, Row("D:"));  // added late, still listed under disk 1
    QCOMPARE(FirstColumns(list), (QStringList{"Disk 1", "C:", "D:", "Disk 2", "E:"}));
    QCOMPARE(disk1->level, 0);
    QCOMPARE(disk1->children[1]->level, 1);
    // The disk is open without any call to ExpandNode, while a volume, having no children, does
    // not count as expanded.
    QVERIFY(disk1->expanded);
    QVERIFY(!disk1->children[0]->expanded);
    // The stored row points back to the node that holds it.
    QCOMPARE(disk1->children[1]->row.node, disk1->children[1].get());
  }

  void collapsingADiskHidesItsVolumes() {
    CDiskListUI list;
    ListNode* disk1 = list.AddNode(nullptr, Row("Disk 1"));
    ListNode* c = list.AddNode(disk1, Row("C:"));
    ListNode* d = list.AddNode(disk1, Row("D:"));
    ListNode* disk2 = list.AddNode(nullptr, Row("Disk 2"));
    ListNode* e = list.AddNode(disk2, Row("E:"));
    list.show();
    QVERIFY(list.IsRowShown(c) && list.IsRowShown(d) && list.IsRowShown(e));
    list.ExpandNode(disk1, false);
    QVERIFY(!list.IsRowShown(c) && !list.IsRowShown(d));
    // Asks the view itself as well: a row under a collapsed parent has an empty rectangle.
    QVERIFY(list.visualRect(list.Model()->IndexOf(c)).isEmpty());
    // The second disk must not be affected by collapsing the first.
    QVERIFY(list.IsRowShown(e));
    list.ExpandNode(disk1, true);
    QVERIFY(list.IsRowShown(c) && list.IsRowShown(d));
    QVERIFY(!list.visualRect(list.Model()->IndexOf(d)).isEmpty());
  }

  void rowsAddedUnderACollapsedDiskStayHidden() {
    CDiskListUI list;
    ListNode* disk = list.AddNode(nullptr, Row("Disk 1"));
    list.AddNode(disk, Row("C:"));
    list.ExpandNode(disk, false);
    // Adding a row must not reopen the disk. The new row stays hidden until the disk is expanded
    // again.
    ListNode* late = list.AddNode(disk, Row("D:"));
    QVERIFY(!list.IsRowShown(late));
    list.ExpandNode(disk, true);
    QVERIFY(list.IsRowShown(late));
  }

  void removingANodeRemovesItsSubtree() {
    CDiskListUI list;
    ListNode* disk1 = list.AddNode(nullptr, Row("Disk 1"));
    list.AddNode(disk1, Row("C:"));
    list.AddNode(disk1, Row("D:"));
    ListNode* disk2 = list.AddNode(nullptr, Row("Disk 2"));
    list.AddNode(disk2, Row("E:"));
    // Takes C: and D: along, so five rows become two. Node pointers into a removed subtree must
    // not be used afterwards.
    list.RemoveNode(disk1);
    QCOMPARE(FirstColumns(list), (QStringList{"Disk 2", "E:"}));
    // Row numbers are counted anew after the removal: 0 is Disk 2 and 1 is E:. Row 5 then lies
    // past the end and is refused with false.
    QVERIFY(list.RemoveAt(1));
    QCOMPARE(FirstColumns(list), QStringList{"Disk 2"});
    QVERIFY(!list.RemoveAt(5));
  }

  void aForeignParentIsRefused() {
    CDiskListUI one, other;
    ListNode* disk = other.AddNode(nullptr, Row("Disk 1"));
    // The parent belongs to the other list. The call returns nullptr and must leave this list
    // without a row.
    QCOMPARE(one.AddNode(disk, Row("C:")), nullptr);
    QCOMPARE(one.RowCount(), 0);
  }

  void selectingARowNotifies() {
    CDiskListUI list;
    ListNode* disk = list.AddNode(nullptr, Row("Disk 1"));
    ListNode* volume = list.AddNode(disk, Row("C:"));
    // The spy has to exist before the selection, or the signal would be missed.
    QSignalSpy spy(&list, SIGNAL(notified(QString, QVariant)));
    list.SelectNode(volume);
    QCOMPARE(spy.size(), 1);
    QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("itemselect"));
    // The value sent along is the flat row number: Disk 1 is row 0, C: is row 1.
    QCOMPARE(spy.at(0).at(1).toInt(), 1);
    QCOMPARE(list.SelectedNode(), volume);
  }

  void screenshotOfADiskList() {
    CDiskListUI list;
    ListNode* disk0 = list.AddNode(nullptr, Row("{f 5}{x 5}{i physical_drive.png 1 0}{x 2}Hard Disk 1{/5}"));
    list.AddNode(disk0, Row("{f 5}{x 2}C:\\ System{/f}", "{f 5}NTFS{/f}", "{f 5}237.84 GB{/f}", "drive.png"));
    list.AddNode(disk0, Row("{f 5}{x 2}D:\\ Data{/f}", "{f 5}NTFS{/f}", "{f 5}465.76 GB{/f}", "drive.png"));
    list.AddNode(disk0, Row("{f 5}{x 2}4:\\ {/f}", "{f 5}Unpartitioned{/f}", "{f 5}16.00 MB{/f}", "drive.png"));
    ListNode* disk1 = list.AddNode(nullptr, Row("{f 5}{x 5}{i removable_drive.png 1 0}{x 2}Removable Disk 2{/5}"));
    ListNode* card = list.AddNode(disk1, Row("{f 5}{x 2}E:\\ CAMERA_CARD{/f}", "{f 5}FAT32{/f}",
                                             "{f 5}29.72 GB{/f}", "drive_usb.png"));
    ListNode* images = list.AddNode(nullptr, Row("{f 7}{x 5}{i image_files.png 1 0}{x 2}Image File{/f}"));
    // The long name has no spaces and is wider than a usual entry, so the picture shows how the
    // column copes with it. The empty type leaves the second column blank.
    list.AddNode(images, Row("{f 5}holiday-card-2026-with-a-rather-long-name-for-the-column.img{/f}", "",
                             "{f 5}7.45 GB{/f}", "image_file.png"));
    // Selected before the grab so that the picture also shows a highlighted row.
    list.SelectNode(card);
    list.resize(720, 300);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    QVERIFY(test::SaveScreenshot("disk-list", list.grab().toImage()));
  }
};

ZELVO_GUI_TEST(DiskListTest)
#include "disk_list_test.moc"
