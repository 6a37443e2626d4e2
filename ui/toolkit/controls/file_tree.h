#pragma once
// The tree of file categories and types with tick boxes. Ticking a node
// ticks or unticks everything below it; its ancestors become ticked when
// all their children are, half-ticked when some are.
#include <QStandardItemModel>
#include <QTreeView>
#include <QVariant>

namespace zelvo::ui {

class CFileTreeUI : public QTreeView {
  Q_OBJECT

 public:
  enum Role { NameRole = Qt::UserRole + 1, TagRole, TickedRole, HalfRole };

  explicit CFileTreeUI(QWidget* parent = nullptr);

  // Adds a node under `parent` (or at the top); top nodes start expanded.
  QStandardItem* AddNode(QStandardItem* parent, const QString& name, const QString& text, const QIcon& icon = {},
                         const QVariant& tag = {});
  QStandardItem* FindNode(const QString& name) const;
  void RemoveChildren(QStandardItem* node);
  void SetNodeText(QStandardItem* node, const QString& text);

  // A tick as the user gives it: the node, its descendants and its
  // ancestors follow, then "checkboxselectchanged" is sent.
  void TickNode(QStandardItem* node, bool ticked);
  // Sets one node's state as it stands, without touching others.
  void SetNodeState(QStandardItem* node, bool ticked, bool half);
  static bool IsTicked(const QStandardItem* node);
  static bool IsHalf(const QStandardItem* node);

  void ExpandNode(QStandardItem* node, bool expand);
  bool IsNodeExpanded(const QStandardItem* node) const;
  QStandardItem* SelectedNode() const;
  QStandardItemModel* Model() { return &model_; }

 signals:
  void notified(const QString& type, const QVariant& wParam);

 private:
  void OnItemChanged(QStandardItem* item);
  void TickDescendants(QStandardItem* node, bool ticked);
  void UpdateAncestors(QStandardItem* node);
  QStandardItemModel model_;
  bool updating_ = false;
};

}  // namespace zelvo::ui
