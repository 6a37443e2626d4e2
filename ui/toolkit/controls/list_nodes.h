#pragma once
// Rows of a two-level list: each row is a node with its parent, its
// children in order, its level and whether it is expanded.
#include <QRect>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>
#include <vector>

namespace zelvo::ui {

struct ListNode;

// One row: a markup text per column, a picture and a tag for its owner.
struct CListImageTextNodeUI {
  QString name;        // control name ("ImageFile"); may be empty
  QStringList texts;   // markup text of each column
  QString picture;     // skin picture shown before column 0 ("drive.png")
  QString toolTip;     // plain text shown over the row; "" shows the column's text
  QVariant tag;
  bool visible = true; // the row's own visible flag
  bool checked = false;
  ListNode* node = nullptr;
};

struct ListNode {
  CListImageTextNodeUI row;
  ListNode* parent = nullptr;
  std::vector<std::unique_ptr<ListNode>> children;
  int level = -1;        // root −1, top rows 0, their children 1
  bool expanded = true;  // root and new top rows; deeper rows start collapsed

  bool IsRoot() const { return parent == nullptr; }
  int IndexInParent() const;
  // The last row of this node's subtree (itself when it has no children).
  const ListNode* LastDescendant() const;
};

}  // namespace zelvo::ui
