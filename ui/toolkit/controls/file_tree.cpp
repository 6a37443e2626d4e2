#include "ui/toolkit/controls/file_tree.h"

#include <QHeaderView>
#include <QStyledItemDelegate>

#include "ui/toolkit/markup/markup_text.h"

namespace zelvo::ui {
namespace {

constexpr int kRowHeight = 28;

class CTreeRowDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyleOptionViewItem item = option;
    item.state &= ~QStyle::State_HasFocus;  // the selection already shows where the focus is
    QStyledItemDelegate::paint(painter, item, index);
  }
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.setHeight(qMax(size.height(), kRowHeight));
    return size;
  }
};

// Half wins over ticked, since UpdateAncestors stores a partly ticked ancestor as both ticked and
// half.
Qt::CheckState ShownState(bool ticked, bool half) {
  if (half) return Qt::PartiallyChecked;
  return ticked ? Qt::Checked : Qt::Unchecked;
}

}  // namespace

CFileTreeUI::CFileTreeUI(QWidget* parent) : QTreeView(parent) {
  setProperty("skinClass", QStringLiteral("FileTreeUI"));
  // Has to come before the connections below: setModel creates the selection model that they use.
  setModel(&model_);
  setHeaderHidden(true);
  setItemDelegate(new CTreeRowDelegate(this));
  setUniformRowHeights(true);
  setIconSize(QSize(20, 20));
  setEditTriggers(NoEditTriggers);
  setAnimated(false);
  connect(&model_, &QStandardItemModel::itemChanged, this, &CFileTreeUI::OnItemChanged);
  // Expanding and collapsing send the same type; a receiver can tell them apart with
  // IsNodeExpanded.
  connect(this, &QTreeView::expanded, this, [this](const QModelIndex& index) {
    emit notified(QStringLiteral("itemexpand"), index.data(NameRole));
  });
  connect(this, &QTreeView::collapsed, this, [this](const QModelIndex& index) {
    emit notified(QStringLiteral("itemexpand"), index.data(NameRole));
  });
  connect(selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& index) {
    emit notified(QStringLiteral("itemselect"), index.data(NameRole));
  });
}

QStandardItem* CFileTreeUI::AddNode(QStandardItem* parent, const QString& name, const QString& text,
                                    const QIcon& icon, const QVariant& tag) {
  auto* node = new QStandardItem(icon, text);
  node->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
  node->setToolTip(PlainTextToolTip(text));  // a caption may carry an extension read from a medium
  node->setAccessibleText(text);
  const QSignalBlocker block(model_);
  node->setData(name, NameRole);
  node->setData(tag, TagRole);
  node->setData(false, TickedRole);
  node->setData(false, HalfRole);
  node->setCheckState(Qt::Unchecked);
  if (parent == nullptr) {
    QFont font = this->font();
    font.setBold(true);
    node->setFont(font);
    model_.appendRow(node);
  } else {
    parent->appendRow(node);
  }
  if (parent == nullptr) expand(node->index());
  return node;
}

// Searches depth-first from the first top node. With duplicate names the first one met is
// returned; an empty tree gives nullptr.
QStandardItem* CFileTreeUI::FindNode(const QString& name) const {
  const QModelIndexList found =
      model_.match(model_.index(0, 0), NameRole, name, 1, Qt::MatchExactly | Qt::MatchRecursive);
  return found.isEmpty() ? nullptr : model_.itemFromIndex(found.first());
}

// The model deletes the removed items, so pointers to anything below the node are dead afterwards.
void CFileTreeUI::RemoveChildren(QStandardItem* node) {
  if (node != nullptr && node->rowCount() > 0) node->removeRows(0, node->rowCount());
}

void CFileTreeUI::SetNodeText(QStandardItem* node, const QString& text) {
  const QSignalBlocker block(model_);
  node->setText(text);
  node->setToolTip(PlainTextToolTip(text));  // a caption may carry an extension read from a medium
  node->setAccessibleText(text);
  viewport()->update();
}

bool CFileTreeUI::IsTicked(const QStandardItem* node) { return node->data(TickedRole).toBool(); }

bool CFileTreeUI::IsHalf(const QStandardItem* node) { return node->data(HalfRole).toBool(); }

void CFileTreeUI::SetNodeState(QStandardItem* node, bool ticked, bool half) {
  const bool wasUpdating = updating_;
  // Without this guard the first setData would look like a click: the role says ticked while the
  // box is still unchecked, so OnItemChanged would turn the node off again.
  updating_ = true;
  node->setData(ticked, TickedRole);
  node->setData(half, HalfRole);
  node->setCheckState(ShownState(ticked, half));
  updating_ = wasUpdating;
}

// A click on a box turns a ticked (or half-ticked) node off, any other on.
void CFileTreeUI::OnItemChanged(QStandardItem* item) {
  if (updating_) return;
  // Changes to other data arrive here too; a box that still agrees with the roles was not clicked.
  if (item->checkState() == ShownState(IsTicked(item), IsHalf(item))) return;
  // On a click Qt turns a half-ticked box to checked, but its TickedRole is true, so the node goes
  // off and SetNodeState corrects the box.
  TickNode(item, !IsTicked(item));
}

void CFileTreeUI::TickNode(QStandardItem* node, bool ticked) {
  if (node == nullptr) return;
  SetNodeState(node, ticked, false);
  TickDescendants(node, ticked);
  UpdateAncestors(node);
  emit notified(QStringLiteral("checkboxselectchanged"), node->data(NameRole));
}

void CFileTreeUI::TickDescendants(QStandardItem* node, bool ticked) {
  for (int row = 0; row < node->rowCount(); ++row) {
    QStandardItem* child = node->child(row);
    SetNodeState(child, ticked, false);
    TickDescendants(child, ticked);
  }
}

// Works upwards because each level is judged from its children's roles, which the step before has
// just updated. The node itself is a child of the first ancestor, so the child count is at least
// 1.
void CFileTreeUI::UpdateAncestors(QStandardItem* node) {
  for (QStandardItem* ancestor = node->parent(); ancestor != nullptr; ancestor = ancestor->parent()) {
    const int children = ancestor->rowCount();
    int ticked = 0;
    bool someHalf = false;
    for (int row = 0; row < children; ++row) {
      const QStandardItem* child = ancestor->child(row);
      // A half child carries ticked = true and must not count as full. With three children, one
      // ticked gives 1 of 3 and a half ancestor; one half child gives 0 of 3, and someHalf still
      // makes the ancestor half.
      ticked += IsTicked(child) && !IsHalf(child) ? 1 : 0;
      someHalf = someHalf || IsHalf(child);
    }
    if (ticked == children) SetNodeState(ancestor, true, false);
    else if (ticked > 0 || someHalf) SetNodeState(ancestor, true, true);
    else SetNodeState(ancestor, false, false);
  }
}

void CFileTreeUI::ExpandNode(QStandardItem* node, bool expand) {
  if (node != nullptr) setExpanded(node->index(), expand);
}

bool CFileTreeUI::IsNodeExpanded(const QStandardItem* node) const { return node && isExpanded(node->index()); }

QStandardItem* CFileTreeUI::SelectedNode() const { return model_.itemFromIndex(currentIndex()); }

}  // namespace zelvo::ui
