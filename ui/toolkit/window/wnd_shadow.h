#pragma once
// The soft drop shadow around a frameless window. Where windows can be
// see-through, the shadow is a mouse-transparent window of its own that
// follows its parent; on a bare X server the parent draws it along its own
// edge (DrawnByParent).
#include <QColor>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QWidget>

namespace zelvo::ui {

class CWndShadow : public QObject {
  Q_OBJECT

 public:
  CWndShadow();
  ~CWndShadow() override;

  // Attaches the shadow to `parent`, which owns it from then on.
  bool Create(QWidget* parent);
  void SetSize(int size);
  void SetPosition(int x, int y);
  void SetColor(QColor color);
  void SetCornerRadius(int radius);

  int Size() const { return size_; }
  QColor Color() const { return color_; }
  bool DrawnByParent() const { return window_ == nullptr; }

  // The shadow picture for a parent of that size (parent size + 2 × size).
  QImage Picture(QSize parentSize, qreal pixelRatio) const;
  // The fall-off drawn inside the parent's own edge when there is no window.
  void PaintInside(QPainter& painter, QRectF rect) const;
  // The parent's picture with the shadow around it, as it shows on screen.
  QImage Compose(const QPixmap& parentPicture) const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Follow();
  QPointer<QWidget> parent_;
  QWidget* window_ = nullptr;
  int size_ = 4;
  int radius_ = 0;
  QPoint offset_;
  QColor color_{0x2D, 0x2D, 0x2D};
};

}  // namespace zelvo::ui
