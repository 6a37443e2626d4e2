#pragma once
// Markup texts laid out in a QTextDocument, with the pictures they name,
// and a label that shows one.
#include <QTextDocument>
#include <QWidget>

namespace zelvo::ui {

// Fills `document` with the markup text in the given base font; pictures
// are drawn for the device pixel ratio.
void SetMarkupDocument(QTextDocument& document, const QString& markup, const QFont& base, qreal pixelRatio);

// A single-line or wrapping label whose text is a markup text.
class CMarkupLabel : public QWidget {
  Q_OBJECT
  Q_PROPERTY(QString text READ text WRITE setText)

 public:
  explicit CMarkupLabel(QWidget* parent = nullptr);
  QString text() const { return markup_; }
  void setText(const QString& markup);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void changeEvent(QEvent* event) override;

 private:
  void Rebuild();
  QString markup_;
  mutable QTextDocument document_;
};

}  // namespace zelvo::ui
