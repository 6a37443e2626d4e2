/*
 * Paints a list cell in two passes: the style draws the background, selection, tick box and
 * picture with the text left out, then a QTextDocument built from the cell's markup is drawn into
 * the text area. This keeps the native look while the text can carry its own formatting.
 */
#include "ui/toolkit/controls/markup_delegate.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QPainter>
#include <QTextCursor>
#include <QTextDocument>

#include "ui/toolkit/controls/list_node_model.h"
#include "ui/toolkit/markup/markup_document.h"

namespace zelvo::ui {
namespace {

constexpr int kTextPadding = 6;

// Cuts characters from the end until the text and an ellipsis fit.
void ElideDocument(QTextDocument& document, qreal width) {
  if (document.idealWidth() <= width) return;
  QTextCursor cursor(&document);
  cursor.movePosition(QTextCursor::End);
  cursor.insertText(QString(QChar(0x2026)));
  // Steps back before the ellipsis, so the loop eats the text in front of it: "Volume…" becomes
  // "Volum…", then "Volu…". At position 0 just the ellipsis is left and the loop ends even if that
  // is too wide.
  cursor.movePosition(QTextCursor::Left);
  while (document.idealWidth() > width && cursor.position() > 0) cursor.deletePreviousChar();
}

}  // namespace

CMarkupDelegate::CMarkupDelegate(int rowHeight, QObject* parent) : QStyledItemDelegate(parent), rowHeight_(rowHeight) {}

void CMarkupDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QStyleOptionViewItem item = option;
  initStyleOption(&item, index);
  // Otherwise the style would draw the plain text beneath the formatted one.
  item.text.clear();
  item.state &= ~QStyle::State_HasFocus;  // rows are selected whole; no focus frame on one cell
  const QWidget* widget = option.widget;
  QStyle* style = widget ? widget->style() : QApplication::style();
  style->drawControl(QStyle::CE_ItemViewItem, &item, painter, widget);

  const QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &item, widget)
                             .adjusted(kTextPadding, 0, -kTextPadding, 0);
  QTextDocument document;
  QTextOption wrap;
  // Keeps the text from wrapping, so idealWidth measures its full length for the elision.
  wrap.setWrapMode(QTextOption::NoWrap);
  document.setDefaultTextOption(wrap);
  SetMarkupDocument(document, index.data(CListNodeModel::MarkupRole).toString(), option.font,
                    widget ? widget->devicePixelRatioF() : 1.0);
  ElideDocument(document, textRect.width());

  QAbstractTextDocumentLayout::PaintContext context;
  const bool selected = option.state & QStyle::State_Selected;
  const QPalette::ColorGroup group = option.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled;
  context.palette = option.palette;
  // The document draws text without a colour of its own in this role, so a selected row needs the
  // highlighted text colour put here.
  context.palette.setColor(QPalette::Text,
                           option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
  painter->save();
  // Centres the text vertically: a document 20 high in a row of 30 starts 5 down. The clip below
  // counts from this new origin.
  painter->translate(textRect.left(), textRect.top() + (textRect.height() - document.size().height()) / 2);
  painter->setClipRect(QRectF(0, 0, textRect.width(), document.size().height()));
  document.documentLayout()->draw(painter, context);
  painter->restore();
}

QSize CMarkupDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QSize size = QStyledItemDelegate::sizeHint(option, index);
  // The row height is a minimum; larger fonts or pictures can still make the row taller.
  size.setHeight(qMax(size.height(), rowHeight_));
  return size;
}

}  // namespace zelvo::ui
