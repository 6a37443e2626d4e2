// Ticks between the category and type nodes of the file tree.
#include <QSignalSpy>
#include <QTest>

#include "tests/ui/toolkit/gui_test_support.h"
#include "ui/toolkit/controls/file_tree.h"
#include "ui/toolkit/skin/skin_icons.h"

using namespace zelvo::ui;

namespace {

// Checks that ticks stay consistent between categories and their types, and that nodes expand and
// collapse. Tree is the common fixture: video with three types, audio with just one, and pointers
// to the items, which are usable only while the view lives. Ticking a type works upwards, making
// its category on, off or half; ticking a category works downwards to all its types. TickNode sets
// a tick from code, whereas ClickBox goes through the model as a user's click does.
struct Tree {
  CFileTreeUI view;
  QStandardItem* video;
  QStandardItem* audio;
  QStandardItem* mp4;
  QStandardItem* avi;
  QStandardItem* mov;
  QStandardItem* mp3;

  // Categories come first because each type needs its parent's pointer. The second argument is the
  // name that FindNode looks up and that notifications carry. All boxes start unticked.
  Tree() {
    video = view.AddNode(nullptr, "NodeVideo", "Video (4)", SkinPictureIcon("video.png"));
    mp4 = view.AddNode(video, "mp4", "MP4 (2)", {}, "mp4");
    avi = view.AddNode(video, "avi", "AVI (1)", {}, "avi");
    mov = view.AddNode(video, "mov", "MOV (1)", {}, "mov");
    audio = view.AddNode(nullptr, "NodeAudio", "Audio (3)", SkinPictureIcon("audio.png"));
    mp3 = view.AddNode(audio, "mp3", "MP3 (3)", {}, "mp3");
  }
};

// Half is asked first, so a partly ticked node can't be reported as "on". The result is one word
// per node, for example "half on off off".
QString States(std::initializer_list<QStandardItem*> nodes) {
  QStringList out;
  for (QStandardItem* node : nodes)
    out << (CFileTreeUI::IsHalf(node) ? "half" : CFileTreeUI::IsTicked(node) ? "on" : "off");
  return out.join(' ');
}

// A click on the node's box, as the view delivers it.
void ClickBox(CFileTreeUI& view, QStandardItem* node) {
  // A half-ticked box is not Checked, so a click on it requests Checked, just as on an empty box.
  // Turning that request into a clear is left to the tree.
  const Qt::CheckState next = node->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked;
  view.Model()->setData(node->index(), next, Qt::CheckStateRole);
}

}  // namespace

class FileTreeTest : public QObject {
  Q_OBJECT

 private slots:
  void tickingATypeUpdatesItsCategory() {
    Tree tree;
    tree.view.TickNode(tree.mp3, true);
    // With a single type the category goes straight from off to on, without a half state.
    QCOMPARE(States({tree.audio, tree.mp3}), QStringLiteral("on on"));  // the only type
    tree.view.TickNode(tree.mp4, true);
    QCOMPARE(States({tree.video, tree.mp4, tree.avi, tree.mov}), QStringLiteral("half on off off"));
    QCOMPARE(tree.video->checkState(), Qt::PartiallyChecked);
    tree.view.TickNode(tree.avi, true);
    tree.view.TickNode(tree.mov, true);
    QCOMPARE(States({tree.video}), QStringLiteral("on"));
    // One of three types is now off, so the category falls back from on to half. It turns off only
    // once the last type is cleared.
    tree.view.TickNode(tree.avi, false);
    QCOMPARE(States({tree.video, tree.avi}), QStringLiteral("half off"));
    tree.view.TickNode(tree.mp4, false);
    tree.view.TickNode(tree.mov, false);
    QCOMPARE(States({tree.video}), QStringLiteral("off"));
  }

  void tickingACategoryTicksAllItsTypes() {
    Tree tree;
    QSignalSpy spy(&tree.view, SIGNAL(notified(QString, QVariant)));
    ClickBox(tree.view, tree.video);
    QCOMPARE(States({tree.video, tree.mp4, tree.avi, tree.mov, tree.audio}), QStringLiteral("on on on on off"));
    // Four nodes change state, yet one click gives one notification, named after the clicked node.
    QCOMPARE(spy.size(), 1);
    QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("checkboxselectchanged"));
    QCOMPARE(spy.at(0).at(1).toString(), QStringLiteral("NodeVideo"));
    ClickBox(tree.view, tree.video);
    QCOMPARE(States({tree.video, tree.mp4, tree.avi, tree.mov}), QStringLiteral("off off off off"));
  }

  void clickingAHalfTickedCategoryClearsIt() {
    Tree tree;
    ClickBox(tree.view, tree.avi);
    QCOMPARE(States({tree.video}), QStringLiteral("half"));
    // The click asks for Checked, but the expected result is everything off, including avi, which
    // was the only one ticked.
    ClickBox(tree.view, tree.video);
    QCOMPARE(States({tree.video, tree.mp4, tree.avi, tree.mov}), QStringLiteral("off off off off"));
  }

  void deeperLevelsPassHalfTicksUp() {
    // Needs its own view, since the fixture has only two levels.
    CFileTreeUI view;
    QStandardItem* top = view.AddNode(nullptr, "top", "top");
    QStandardItem* middle = view.AddNode(top, "middle", "middle");
    QStandardItem* leafA = view.AddNode(middle, "a", "a");
    view.AddNode(middle, "b", "b");
    view.TickNode(leafA, true);
    QCOMPARE(States({top, middle}), QStringLiteral("half half"));  // a half child never makes a full parent
  }

  void expandAndCollapse() {
    Tree tree;
    tree.view.show();
    QVERIFY(tree.view.IsNodeExpanded(tree.video));
    // Created after the tree is filled and shown, so it records just the two ExpandNode calls
    // below.
    QSignalSpy spy(&tree.view, SIGNAL(notified(QString, QVariant)));
    tree.view.ExpandNode(tree.video, false);
    QVERIFY(!tree.view.IsNodeExpanded(tree.video));
    QVERIFY(tree.view.visualRect(tree.mp4->index()).isEmpty());
    tree.view.ExpandNode(tree.video, true);
    QVERIFY(!tree.view.visualRect(tree.mp4->index()).isEmpty());
    QCOMPARE(spy.size(), 2);
    // The first notification belongs to the collapse: "itemexpand" is sent for closing a node as
    // well as for opening it.
    QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("itemexpand"));
    QCOMPARE(tree.view.FindNode("mov"), tree.mov);
  }

  void screenshotOfATickedTree() {
    Tree tree;
    QStandardItem* photo = tree.view.AddNode(nullptr, "NodePhoto", "Photo (2)", SkinPictureIcon("photo.png"));
    tree.view.AddNode(photo, "jpg", "JPG (2)", {}, "jpg");
    // Gives the picture all three states: video half, audio on and photo off.
    tree.view.TickNode(tree.mp4, true);
    tree.view.TickNode(tree.mp3, true);
    tree.view.setCurrentIndex(tree.mp4->index());
    tree.view.resize(240, 300);
    tree.view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tree.view));
    QVERIFY(test::SaveScreenshot("file-tree", tree.view.grab().toImage()));
  }
};

ZELVO_GUI_TEST(FileTreeTest)
#include "file_tree_test.moc"
