#pragma once
// A list whose rows form a tree of nodes: top rows with their child rows,
// which show only while their node is expanded.
#include <QTreeView>
#include <QVariant>

#include "ui/toolkit/controls/list_node_model.h"

namespace zelvo::ui {

class CListExUI : public QTreeView {
  Q_OBJECT

 public:
  explicit CListExUI(QWidget* parent = nullptr, int rowHeight = 30);

  void SetColumns(const QStringList& titles, const QList<int>& widths);
  void SetHeaderText(int column, const QString& text);
  void SetCheckable(bool checkable);

  // Adds `row` as the last child of `parent` (the root when none); none
  // when `parent` is not a node of this list.
  ListNode* AddNode(ListNode* parent, CListImageTextNodeUI row);
  void ExpandNode(ListNode* node, bool expand);
  // Removes the node's row with its whole subtree.
  void RemoveNode(ListNode* node);
  bool RemoveAt(int index);
  void RemoveAll();
  void RowChanged(ListNode* node);

  // Rows in display order (children after their node), expanded or not.
  int RowCount() const;
  ListNode* NodeAt(int index) const;
  int IndexOfNode(const ListNode* node) const;
  ListNode* Root() { return model_.Root(); }

  void SetRowVisible(ListNode* node, bool visible);
  // Whether the row shows: its own flag set and every ancestor expanded.
  bool IsRowShown(const ListNode* node) const;
  void SelectNode(ListNode* node, bool takeFocus = false);
  ListNode* SelectedNode() const;
  CListNodeModel* Model() { return &model_; }

 signals:
  void notified(const QString& type, const QVariant& wParam);

 private:
  CListNodeModel model_;
};

}  // namespace zelvo::ui
