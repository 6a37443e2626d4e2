#pragma once
// Draws list cells whose text is a markup string: single line, vertically
// centred, cut with an ellipsis at the end when it does not fit.
#include <QStyledItemDelegate>

namespace zelvo::ui {

class CMarkupDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  CMarkupDelegate(int rowHeight, QObject* parent);

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  int rowHeight_;
};

}  // namespace zelvo::ui
