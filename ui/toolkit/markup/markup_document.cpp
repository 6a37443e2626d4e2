/*
 * Converts markup to HTML, loads it into a QTextDocument together with the images it refers to,
 * and draws that document in a label. Rebuild refreshes the document when the text, font or
 * palette changes. Measuring and painting share the one document, so each sets the text width it
 * needs first and must not rely on the width left by another call.
 */
#include "ui/toolkit/markup/markup_document.h"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QPainter>
#include <QUrl>
#include <QtMath>

#include "ui/toolkit/markup/markup_text.h"
#include "ui/toolkit/skin/skin_icons.h"

namespace zelvo::ui {

void SetMarkupDocument(QTextDocument& document, const QString& markup, const QFont& base, qreal pixelRatio) {
  MarkupStyle style{base, CSkinTheme::Current(), SkinPictureSize};
  const RichText rich = MarkupToRichText(markup, style);
  document.setDefaultFont(base);
  document.setDocumentMargin(0);
  for (const MarkupPicture& picture : rich.pictures) {
    QSize size = SkinPictureSize(picture.file);
    // The file holds its pictures side by side: a strip 72 wide with a count of 4 gives 18 for
    // each. The converter keeps the count at 1 or more.
    size.setWidth(size.width() / picture.count);
    document.addResource(QTextDocument::ImageResource, QUrl(picture.url),
                         SkinPictureImage(picture.file, picture.count, picture.index, size, pixelRatio));
  }
  if (rich.usesSpacer) {
    QImage spacer(1, 1, QImage::Format_ARGB32_Premultiplied);
    spacer.fill(Qt::transparent);
    document.addResource(QTextDocument::ImageResource, QUrl(QString::fromLatin1(kSpacerUrl)), spacer);
  }
  document.setHtml(rich.html);
}

CMarkupLabel::CMarkupLabel(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

void CMarkupLabel::setText(const QString& markup) {
  markup_ = markup;
  Rebuild();
}

void CMarkupLabel::Rebuild() {
  SetMarkupDocument(document_, markup_, font(), devicePixelRatioF());
  // Pictures stand in the text as object characters; readers get the words only.
  setAccessibleName(document_.toPlainText().remove(QChar::ObjectReplacementCharacter).simplified());
  updateGeometry();
  update();
}

QSize CMarkupLabel::sizeHint() const {
  // A width of -1 lifts the wrapping left by painting or heightForWidth, so idealWidth measures
  // the unbroken text. An empty text still gets the height of one line.
  document_.setTextWidth(-1);
  return QSize(qCeil(document_.idealWidth()), qCeil(document_.size().height()))
      .expandedTo(QSize(1, fontMetrics().height()));
}

QSize CMarkupLabel::minimumSizeHint() const { return QSize(fontMetrics().averageCharWidth() * 4, fontMetrics().height()); }

int CMarkupLabel::heightForWidth(int width) const {
  document_.setTextWidth(width);
  return qCeil(document_.size().height());
}

void CMarkupLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  document_.setTextWidth(width());
  // Text taller than the label starts at the top edge, so its beginning stays visible.
  const int top = qMax(0, (height() - int(document_.size().height())) / 2);
  painter.translate(0, top);
  QAbstractTextDocumentLayout::PaintContext context;
  context.palette = palette();
  // The document layout draws uncoloured text in the Text role, whereas a label should use
  // WindowText.
  context.palette.setColor(QPalette::Text, palette().color(QPalette::WindowText));
  document_.documentLayout()->draw(&painter, context);
}

void CMarkupLabel::changeEvent(QEvent* event) {
  if (event->type() == QEvent::FontChange || event->type() == QEvent::PaletteChange) Rebuild();
  QWidget::changeEvent(event);
}

}  // namespace zelvo::ui
