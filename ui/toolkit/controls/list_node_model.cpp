/*
 * Presents a tree of nodes as a Qt item model. Each index carries a pointer to its node, and the
 * hidden root stands for the invalid index, so top rows need no special handling. Changes to the
 * tree are wrapped in Qt's begin and end calls, which attached views need to keep their own state
 * right. Ticks made in a view arrive through setData and go on as rowCheckClicked.
 */
#include "ui/toolkit/controls/list_node_model.h"

#include <QTextDocumentFragment>

#include "ui/toolkit/markup/markup_text.h"
#include "ui/toolkit/skin/skin_icons.h"

namespace zelvo::ui {

// Goes through HTML and back to text. Pictures come out as object replacement characters and are
// dropped, and line breaks and runs of spaces shrink to one space: "{b}Disk{/b}{n}C:" becomes
// "Disk C:".
QString PlainTextOfMarkup(const QString& markup) {
  MarkupStyle style;
  return QTextDocumentFragment::fromHtml(MarkupToRichText(markup, style).html)
      .toPlainText()
      .remove(QChar::ObjectReplacementCharacter)
      .simplified();
}

CListNodeModel::CListNodeModel(QObject* parent) : QAbstractItemModel(parent) {}

ListNode* CListNodeModel::NodeOf(const QModelIndex& index) const {
  return index.isValid() ? static_cast<ListNode*>(index.internalPointer()) : const_cast<ListNode*>(&root_);
}

QModelIndex CListNodeModel::IndexOf(const ListNode* node, int column) const {
  if (node == nullptr || node->IsRoot()) return {};
  return createIndex(node->IndexInParent(), column, const_cast<ListNode*>(node));
}

// Climbs to the topmost node and compares its address with this model's root. Null gives false,
// and the root itself counts as contained.
bool CListNodeModel::Contains(const ListNode* node) const {
  while (node != nullptr && node->parent != nullptr) node = node->parent;
  return node == &root_;
}

// The parent must belong to this model. The root has level -1, so top rows get 0 and start
// expanded; deeper rows start collapsed. The returned pointer stays good while siblings are added,
// since the vector holds owning pointers and not the nodes themselves.
ListNode* CListNodeModel::Append(ListNode* parent, CListImageTextNodeUI row) {
  auto node = std::make_unique<ListNode>();
  node->level = parent->level + 1;
  node->expanded = parent->IsRoot();
  node->parent = parent;
  node->row = std::move(row);
  node->row.node = node.get();
  const int position = int(parent->children.size());
  // Must come before push_back, as views expect the old row count at this point. For the root,
  // IndexOf gives the invalid index, which means the top level.
  beginInsertRows(IndexOf(parent), position, position);
  parent->children.push_back(std::move(node));
  endInsertRows();
  return parent->children.back().get();
}

// Erasing the entry destroys the node with its whole subtree, so pointers to any of them end here.
// Parent and position are taken beforehand.
void CListNodeModel::Remove(ListNode* node) {
  if (node == nullptr || node->IsRoot() || !Contains(node)) return;
  ListNode* parent = node->parent;
  const int position = node->IndexInParent();
  beginRemoveRows(IndexOf(parent), position, position);
  parent->children.erase(parent->children.begin() + position);
  endRemoveRows();
}

void CListNodeModel::RemoveAll() {
  beginResetModel();
  root_.children.clear();
  endResetModel();
}

void CListNodeModel::RowChanged(ListNode* node) {
  emit dataChanged(IndexOf(node, 0), IndexOf(node, columnCount() - 1));
}

void CListNodeModel::SetColumns(const QStringList& titles) {
  beginResetModel();
  columns_ = titles;
  endResetModel();
}

QModelIndex CListNodeModel::index(int row, int column, const QModelIndex& parent) const {
  const ListNode* owner = NodeOf(parent);
  if (row < 0 || row >= int(owner->children.size()) || column < 0 || column >= columnCount()) return {};
  return createIndex(row, column, owner->children[row].get());
}

// The parent index is in column 0, and rowCount reports no children for other columns, so the
// hierarchy hangs on the first column alone.
QModelIndex CListNodeModel::parent(const QModelIndex& child) const {
  const ListNode* node = NodeOf(child);
  return node->IsRoot() ? QModelIndex() : IndexOf(node->parent);
}

int CListNodeModel::rowCount(const QModelIndex& parent) const {
  if (parent.column() > 0) return 0;
  return int(NodeOf(parent)->children.size());
}

// Before any titles are set there is still one column, so rows can be shown.
int CListNodeModel::columnCount(const QModelIndex&) const { return qMax(1, int(columns_.size())); }

QVariant CListNodeModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const CListImageTextNodeUI& row = NodeOf(index)->row;
  // A row with fewer texts than there are columns yields an empty string for the rest.
  const QString markup = row.texts.value(index.column());
  switch (role) {
    case MarkupRole: return markup;
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole: return PlainTextOfMarkup(markup);
    case Qt::ToolTipRole:
      // Names and labels come from media: a tooltip would take them for HTML.
      return PlainTextToolTip(row.toolTip.isEmpty() ? PlainTextOfMarkup(markup) : row.toolTip);
    case Qt::DecorationRole:
      if (index.column() == 0 && !row.picture.isEmpty()) return SkinPictureIcon(row.picture);
      return {};
    case Qt::CheckStateRole:
      if (checkable_ && index.column() == 0) return row.checked ? Qt::Checked : Qt::Unchecked;
      return {};
    case TagRole: return row.tag;
    case NameRole: return row.name;
    case PictureRole: return row.picture;
    default: return {};
  }
}

// Accepts nothing but ticks, and only while the list is checkable. The new state is stored before
// the signals go out, so a handler reads the updated row. Code that sets row.checked itself and
// calls RowChanged sends no rowCheckClicked.
bool CListNodeModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!index.isValid() || role != Qt::CheckStateRole || !checkable_) return false;
  ListNode* node = NodeOf(index);
  node->row.checked = value.toInt() == Qt::Checked;
  emit dataChanged(index, index, {Qt::CheckStateRole});
  emit rowCheckClicked(node);
  return true;
}

QVariant CListNodeModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Horizontal && role == Qt::DisplayRole) return columns_.value(section);
  return {};
}

bool CListNodeModel::setHeaderData(int section, Qt::Orientation orientation, const QVariant& value, int role) {
  if (orientation != Qt::Horizontal || (role != Qt::DisplayRole && role != Qt::EditRole)) return false;
  // Checked against the titles, not columnCount: with no titles set, columnCount is 1 but section
  // 0 is refused.
  if (section < 0 || section >= columns_.size()) return false;
  columns_[section] = value.toString();
  emit headerDataChanged(orientation, section, section);
  return true;
}

Qt::ItemFlags CListNodeModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  // The same condition as for CheckStateRole in data; the delegate toggles a cell only when it has
  // both the flag and a check state.
  if (checkable_ && index.column() == 0) flags |= Qt::ItemIsUserCheckable;
  return flags;
}

}  // namespace zelvo::ui
