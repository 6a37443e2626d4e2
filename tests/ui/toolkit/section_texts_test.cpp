// Language keys that name a control's text property or its column titles,
// and the check that finds texts a translation left in English.
#include <QLabel>
#include <QTest>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "tests/ui/toolkit/gui_test_support.h"
#include "tests/ui/toolkit/shown_texts.h"
#include "ui/toolkit/controls/disk_list.h"
#include "ui/toolkit/controls/pagination.h"
#include "ui/toolkit/window/section_texts.h"

using namespace zelvo::ui;
using namespace zelvo::ui::test;

class SectionTextsTest : public QObject {
  Q_OBJECT

 private slots:
  // A key is "objectName.property", and the root itself can be addressed too. The object name and
  // style sheet are real Qt properties and yet must not be writable from a language; an unknown
  // property or control must be passed over without disturbing the other keys.
  void propertyKeysSetTextPropertiesOnly() {
    QWidget root;
    root.setObjectName("Root");
    auto* button = new QPushButton("Close", &root);
    button->setObjectName("closebtn");
    ApplySectionTexts(&root, {{"closebtn.toolTip", "Schließen"},
                              {"closebtn.accessibleName", "Fenster schließen"},
                              {"closebtn.objectName", "renamed"},
                              {"closebtn.styleSheet", "color: red"},
                              {"closebtn.nosuchproperty", "x"},
                              {"Root.windowTitle", "Titel"},
                              {"ghost.toolTip", "x"}});
    QCOMPARE(button->toolTip(), QStringLiteral("Schließen"));
    QCOMPARE(button->accessibleName(), QStringLiteral("Fenster schließen"));
    QCOMPARE(button->text(), QStringLiteral("Close"));  // a property key leaves the caption alone
    QCOMPARE(button->objectName(), QStringLiteral("closebtn"));
    QVERIFY(button->styleSheet().isEmpty());
    QCOMPARE(root.windowTitle(), QStringLiteral("Titel"));
  }

  // Titles are replaced in place: the rows, the selection and the expanded state have to survive a
  // language change.
  void columnKeysRetitleListsAndKeepTheirRows() {
    QWidget root;
    auto* tree = new QTreeWidget(&root);
    tree->setObjectName("FileList");
    tree->setHeaderLabels({"File Name", "Size", "Modified"});
    auto* disks = new CDiskListUI(&root);
    disks->setObjectName("DiskList");
    CListImageTextNodeUI row;
    row.texts = {"Disk 1", "", ""};
    // The second row is a child of the first, so the selected volume also proves that the tree
    // below a disk is kept.
    ListNode* disk = disks->AddNode(nullptr, row);
    row.texts = {"E:", "FAT32", "1 GB"};
    ListNode* volume = disks->AddNode(disk, row);
    disks->SelectNode(volume);
    // Titles are split at "|" and trimmed, so "Dateiname | Größe" gives no stray spaces. The
    // fourth disk title has no column to go to, and the column count stays at 3.
    ApplySectionTexts(&root, {{"FileList.columns", "Dateiname | Größe|Geändert"},
                              {"DiskList.columns", "Datenträger|Typ|Größe|zu viel"}});
    QCOMPARE(tree->headerItem()->text(0), QStringLiteral("Dateiname"));
    QCOMPARE(tree->headerItem()->text(1), QStringLiteral("Größe"));
    QCOMPARE(tree->headerItem()->text(2), QStringLiteral("Geändert"));
    QCOMPARE(disks->Model()->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("Datenträger"));
    QCOMPARE(disks->Model()->headerData(2, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("Größe"));
    QCOMPARE(disks->Model()->columnCount(), 3);
    // Comparing node pointers shows that the row object itself is still there, not a rebuilt row
    // with equal texts.
    QCOMPARE(disks->SelectedNode(), volume);  // retitling is no reset
    QVERIFY(disk->expanded);
  }

  // Options count from zero and their spoken names from one, so Option(1) becomes "Seite 2". The
  // plain keys "Prev" and "Next" reach the buttons inside the pager by their own names.
  void pageOptionsTakeTheirNameFromTheLanguage() {
    QWidget root;
    auto* pager = new CPaginationUI(&root);
    pager->setObjectName("Pagination");
    pager->SetPageCount(3);
    ApplySectionTexts(&root, {{"Prev", "Vorige"}, {"Next", "Nächste"}, {"Pagination.pageName", "Seite"}});
    QCOMPARE(pager->PrevButton()->text(), QStringLiteral("Vorige"));
    QCOMPARE(pager->NextButton()->text(), QStringLiteral("Nächste"));
    QCOMPARE(pager->Option(1)->accessibleName(), QStringLiteral("Seite 2"));
  }

  // The same window is built twice and compared place by place, in the order it is walked.
  void untranslatedTextsAreFoundByPlace() {
    // The labels get no object names, so their places are made of class and index, such as
    // "QLabel#2" for the third one. Both windows must therefore be built in the same order.
    const auto build = [](QWidget& root, const QStringList& texts) {
      root.setObjectName("Window");
      auto* layout = new QVBoxLayout(&root);
      for (const QString& text : texts) layout->addWidget(new QLabel(text, &root));
      auto* list = new QTreeWidget(&root);
      list->setHeaderLabels({texts[0], "Size"});
      list->addTopLevelItem(new QTreeWidgetItem({"holiday.mp4", "1.50 MB"}));
      layout->addWidget(list);
    };
    QWidget english, german;
    build(english, {"Scanning", "OK", "Disk 1", "MP3 Files (1)", "/media/card/DCIM", "Zelvo Video Recovery", "Audio",
                    "FAT32 12 GB"});
    build(german, {"Suche läuft", "OK", "Disk 1", "MP3 Files (1)", "/media/card/DCIM", "Zelvo Video Recovery", "Audio",
                   "FAT32 12 GB"});
    // "Disk 1" is reported because "Disk" is neither a shared word nor holds a digit, and "MP3
    // Files (1)" because of "Files". The path, the product name and "FAT32 12 GB" are equal too
    // but may be. Column 0 differs between the windows, while "Size" was left as it is.
    const QStringList found = UntranslatedTexts(ShownTexts(&english), ShownTexts(&german));
    QCOMPARE(found, (QStringList{"Window/QLabel#2@text: Disk 1", "Window/QLabel#3@text: MP3 Files (1)",
                                 "Window/QTreeWidget#0@column1: Size"}));
  }

  // A text passes when every part of it does, so "5 s" fails on "s" although "5" is a number. "E:"
  // passes as one letter with a colon, which "Files:" is not. Tags are dropped first, leaving "42"
  // of the bold case.
  void sameInEveryLanguageIsShort() {
    struct Case {
      const char* text;
      bool same;
    };
    const Case cases[] = {{"OK", true},           {"12", true},         {"IMG_0001.JPG", true}, {"1.50 KB", true},
                          {"<b>42</b>", true},    {"E: NTFS", true},    {"Video (2)", true},        {"Files:", false},        {"Details", false},
                          {"Sec", false},         {"Image File", false}, {"Prev", false},        {"5 s", false}};
    for (const Case& c : cases) QVERIFY2(SameInEveryLanguage(c.text) == c.same, c.text);
  }
};

ZELVO_GUI_TEST(SectionTextsTest)
#include "section_texts_test.moc"
