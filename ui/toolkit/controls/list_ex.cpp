/*
 * Shows a tree of list nodes in a Qt tree view and reports what the user does through the
 * "notified" signal. Rows are named to the outside by their position in display order, which is
 * worked out afresh from the node tree on each call. Whether a node is expanded or hidden is held
 * twice, in the node's flags and in the view, so the methods here set both. Nodes belong to the
 * model; the pointers handed out last until the node or an ancestor is removed.
 */
#include "ui/toolkit/controls/list_ex.h"

#include <QHeaderView>

#include "ui/toolkit/controls/markup_delegate.h"

namespace zelvo::ui {
namespace {

// Walks depth first and puts each child before its own subtree, leaving out the starting node.
// With top rows A (children A1, A2) and B the result is A, A1, A2, B, so B has index 3.
void Flatten(const ListNode* node, std::vector<const ListNode*>& out) {
  for (const auto& child : node->children) {
    out.push_back(child.get());
    Flatten(child.get(), out);
  }
}

}  // namespace

CListExUI::CListExUI(QWidget* parent, int rowHeight) : QTreeView(parent) {
  setModel(&model_);
  setItemDelegate(new CMarkupDelegate(rowHeight, this));
  setUniformRowHeights(true);
  setRootIsDecorated(true);
  setItemsExpandable(true);
  setExpandsOnDoubleClick(true);
  setAnimated(false);
  setIconSize(QSize(22, 22));
  setSelectionMode(SingleSelection);
  setSelectionBehavior(SelectRows);
  setEditTriggers(NoEditTriggers);
  header()->setStretchLastSection(true);
  header()->setSectionsClickable(true);
  header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  header()->setStyleSheet(QStringLiteral("QHeaderView::section { padding: 4px 6px; }"));
  // Connected after setModel, which gives the view a new selection model. When no row is current,
  // NodeOf yields the root, which is not among the flattened rows, so the signal carries -1.
  connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this](const QModelIndex& current) {
    emit notified(QStringLiteral("itemselect"), IndexOfNode(model_.NodeOf(current)));
  });
  // A double click on a row with children also expands or collapses it (the view's own rule).
  connect(this, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
    if (ListNode* node = model_.NodeOf(index); node != nullptr && !node->IsRoot())
      emit notified(QStringLiteral("list_item_dbclick"), IndexOfNode(node));
  });
  connect(header(), &QHeaderView::sectionClicked, this, [this](int section) {
    emit notified(QStringLiteral("headerclick"), section);
  });
  connect(&model_, &CListNodeModel::rowCheckClicked, this, [this](ListNode* node) {
    emit notified(QStringLiteral("list_check_click"), IndexOfNode(node));
  });
  // Copies the view's state back into the node, so that ExpandNode compares against what is on
  // screen. Collapsing sends "itemexpand" as well; the receiver tells the two apart by the node's
  // expanded flag.
  auto follow = [this](const QModelIndex& index, bool expanded) {
    if (ListNode* node = model_.NodeOf(index); !node->IsRoot()) node->expanded = expanded;
    emit notified(QStringLiteral("itemexpand"), IndexOfNode(model_.NodeOf(index)));
  };
  connect(this, &QTreeView::expanded, this, [follow](const QModelIndex& index) { follow(index, true); });
  connect(this, &QTreeView::collapsed, this, [follow](const QModelIndex& index) { follow(index, false); });
}

// The titles go first because the widths apply to columns that must already exist. Setting titles
// resets the model, and the view then forgets its expanded and hidden rows, so call this before
// adding rows.
void CListExUI::SetColumns(const QStringList& titles, const QList<int>& widths) {
  model_.SetColumns(titles);
  for (int i = 0; i < widths.size(); ++i) setColumnWidth(i, widths[i]);
}

void CListExUI::SetHeaderText(int column, const QString& text) {
  model_.setHeaderData(column, Qt::Horizontal, text, Qt::DisplayRole);
}

void CListExUI::SetCheckable(bool checkable) { model_.SetCheckable(checkable); }

ListNode* CListExUI::AddNode(ListNode* parent, CListImageTextNodeUI row) {
  if (parent == nullptr) parent = model_.Root();
  if (!model_.Contains(parent)) return nullptr;
  // Read before the row is moved into the model.
  const bool visible = row.visible;
  ListNode* node = model_.Append(parent, std::move(row));
  if (!visible) setRowHidden(node->IndexInParent(), model_.IndexOf(parent), true);
  // The view starts a new row collapsed, while Append marks top rows as expanded. Passing on the
  // parent's flag with each child brings the view into line, and for a top row's first child this
  // also sends "itemexpand".
  if (!parent->IsRoot()) setExpanded(model_.IndexOf(parent), parent->expanded);
  return node;
}

void CListExUI::ExpandNode(ListNode* node, bool expand) {
  if (node == nullptr || node->IsRoot() || node->expanded == expand || !model_.Contains(node)) return;
  node->expanded = expand;
  setExpanded(model_.IndexOf(node), expand);
}

void CListExUI::RemoveNode(ListNode* node) { model_.Remove(node); }

// The index counts rows in display order. Removing A from A, A1, A2, B takes its children too, so
// B moves from 3 to 0.
bool CListExUI::RemoveAt(int index) {
  ListNode* node = NodeAt(index);
  if (node == nullptr) return false;
  model_.Remove(node);
  return true;
}

void CListExUI::RemoveAll() { model_.RemoveAll(); }

void CListExUI::RowChanged(ListNode* node) { model_.RowChanged(node); }

int CListExUI::RowCount() const {
  std::vector<const ListNode*> rows;
  Flatten(const_cast<CListNodeModel&>(model_).Root(), rows);
  return int(rows.size());
}

ListNode* CListExUI::NodeAt(int index) const {
  std::vector<const ListNode*> rows;
  Flatten(const_cast<CListNodeModel&>(model_).Root(), rows);
  return index >= 0 && index < int(rows.size()) ? const_cast<ListNode*>(rows[index]) : nullptr;
}

// Compares pointers only and gives -1 for null, the root and nodes of another list.
int CListExUI::IndexOfNode(const ListNode* node) const {
  std::vector<const ListNode*> rows;
  Flatten(const_cast<CListNodeModel&>(model_).Root(), rows);
  for (size_t i = 0; i < rows.size(); ++i)
    if (rows[i] == node) return int(i);
  return -1;
}

void CListExUI::SetRowVisible(ListNode* node, bool visible) {
  if (node == nullptr || node->IsRoot() || !model_.Contains(node)) return;
  node->row.visible = visible;
  setRowHidden(node->IndexInParent(), model_.IndexOf(node->parent), !visible);
}

// Asks the view rather than the node flags. A row inside a collapsed or hidden ancestor counts as
// not shown, while one merely scrolled out of sight counts as shown.
bool CListExUI::IsRowShown(const ListNode* node) const {
  if (node == nullptr || node->IsRoot() || !model_.Contains(node)) return false;
  if (isRowHidden(node->IndexInParent(), model_.IndexOf(node->parent))) return false;
  for (const ListNode* up = node->parent; up != nullptr && !up->IsRoot(); up = up->parent)
    if (!isExpanded(model_.IndexOf(up)) || isRowHidden(up->IndexInParent(), model_.IndexOf(up->parent))) return false;
  return true;
}

// Selecting from code sends "itemselect" just as a click does, provided the current row changes. A
// null node or the root maps to an invalid index, which leaves no row selected.
void CListExUI::SelectNode(ListNode* node, bool takeFocus) {
  const QModelIndex index = model_.IndexOf(node);
  selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  if (takeFocus) setFocus();
}

ListNode* CListExUI::SelectedNode() const {
  const QModelIndex current = currentIndex();
  // NodeOf would return the root for an invalid index, so that case is turned into null here.
  return current.isValid() ? model_.NodeOf(current) : nullptr;
}

}  // namespace zelvo::ui
