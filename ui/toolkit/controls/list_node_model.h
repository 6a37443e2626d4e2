/*
 * Declares a model that owns its rows as a tree and lends out plain pointers to them. Callers work
 * with nodes, views work with indexes, and NodeOf and IndexOf translate between the two. Rows are
 * added and removed through the model, so that views hear of it; after editing a node's row
 * directly, call RowChanged.
 */
#pragma once
// The item model over a tree of list nodes.
#include <QAbstractItemModel>
#include <QIcon>

#include "ui/toolkit/controls/list_nodes.h"

namespace zelvo::ui {

class CListNodeModel : public QAbstractItemModel {
  Q_OBJECT

 public:
  // These roles give the stored values as they are, whereas the display role gives text without
  // markup.
  enum Role { MarkupRole = Qt::UserRole + 1, TagRole, NameRole, PictureRole };

  explicit CListNodeModel(QObject* parent = nullptr);

  ListNode* Root() { return &root_; }
  ListNode* NodeOf(const QModelIndex& index) const;
  QModelIndex IndexOf(const ListNode* node, int column = 0) const;
  bool Contains(const ListNode* node) const;

  ListNode* Append(ListNode* parent, CListImageTextNodeUI row);
  void Remove(ListNode* node);
  void RemoveAll();
  void RowChanged(ListNode* node);

  void SetColumns(const QStringList& titles);
  void SetCheckable(bool checkable) { checkable_ = checkable; }

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  // A column's new title, without resetting the rows (selection and
  // expanded nodes stay).
  bool setHeaderData(int section, Qt::Orientation orientation, const QVariant& value, int role) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 signals:
  // Sent from setData after the row's tick has changed.
  void rowCheckClicked(zelvo::ui::ListNode* node);

 private:
  // Never shown as a row. Its address marks the nodes of this model, which Contains relies on.
  ListNode root_;
  QStringList columns_;
  bool checkable_ = false;
};

// The text of a markup string without its tags.
QString PlainTextOfMarkup(const QString& markup);

}  // namespace zelvo::ui
