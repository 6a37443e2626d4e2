/*
 * Draws a soft fall-off around a parent widget, as concentric rounded outlines whose alpha drops
 * with distance. Create picks one of two modes: with compositing active, a separate top-level
 * window shows the result of Picture, and an event filter on the parent keeps that window's
 * geometry and visibility in step through Follow. Without compositing window_ stays null, Follow
 * does nothing, and PaintInside supplies the rings for the parent's own edge. Both modes share
 * PaintRings, and Compose builds a still image for either.
 */
#include "ui/toolkit/window/wnd_shadow.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

#include "ui/toolkit/window/compositing.h"

namespace zelvo::ui {
namespace {

constexpr int kDarkness = 90;  // alpha next to the window's edge

class CShadowWindow : public QWidget {
 public:
  explicit CShadowWindow(const CWndShadow& shadow)
      : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowTransparentForInput |
                             Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint),
        shadow_(shadow) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const int size = shadow_.Size();
    QPainter painter(this);
    // The window is larger than the parent by size on each side; Picture adds that margin back, so
    // it is taken off here.
    painter.drawImage(QPoint(), shadow_.Picture(this->size() - QSize(2 * size, 2 * size), devicePixelRatioF()));
  }

 private:
  const CWndShadow& shadow_;
};

// One rounded outline per pixel of the shadow, fading outwards.
void PaintRings(QPainter& painter, QRectF inner, int size, int radius, QColor color, bool outwards) {
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(Qt::NoBrush);
  for (int step = 0; step < size; ++step) {
    const double fall = 1.0 - double(step) / size;
    QColor ring = color;
    // The squared fall-off replaces the colour's own alpha: size 4 gives 90, 50, 22 and 5 from the
    // edge outwards.
    ring.setAlpha(int(kDarkness * fall * fall));
    painter.setPen(QPen(ring, 1.0));
    // The half pixel centres the 1-wide pen on a pixel row, so neighbouring rings neither overlap
    // nor leave gaps.
    const double grow = outwards ? step + 0.5 : -(step + 0.5);
    const QRectF r = inner.adjusted(-grow, -grow, grow, grow);
    const double corner = qMax(0.0, radius + grow);
    painter.drawRoundedRect(r, corner, corner);
  }
}

}  // namespace

CWndShadow::CWndShadow() = default;

// The shadow window has no Qt parent, so nothing else deletes it.
CWndShadow::~CWndShadow() { delete window_; }

bool CWndShadow::Create(QWidget* parent) {
  if (parent == nullptr) return false;
  parent_ = parent;
  setParent(parent);
  parent->installEventFilter(this);
  if (CompositingActive()) {
    window_ = new CShadowWindow(*this);
    Follow();
    if (parent->isVisible()) window_->show();
  }
  parent->update();
  return true;
}

void CWndShadow::SetSize(int size) {
  size_ = qBound(0, size, 64);
  Follow();
}

void CWndShadow::SetPosition(int x, int y) {
  offset_ = QPoint(x, y);
  Follow();
}

void CWndShadow::SetColor(QColor color) {
  color_ = color;
  if (window_) window_->update();
  if (parent_) parent_->update();
}

void CWndShadow::SetCornerRadius(int radius) { radius_ = radius; }

QImage CWndShadow::Picture(QSize parentSize, qreal pixelRatio) const {
  const QSize total = parentSize + QSize(2 * size_, 2 * size_);
  QImage image(total * pixelRatio, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(pixelRatio);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  PaintRings(painter, QRectF(QPointF(size_, size_), QSizeF(parentSize)), size_, radius_, color_, true);
  return image;
}

void CWndShadow::PaintInside(QPainter& painter, QRectF rect) const {
  painter.save();
  // At most three rings, since these cover the parent's own area.
  PaintRings(painter, rect.adjusted(0.5, 0.5, -0.5, -0.5), qMin(size_, 3), radius_, color_, false);
  painter.restore();
}

QImage CWndShadow::Compose(const QPixmap& parentPicture) const {
  if (DrawnByParent()) return parentPicture.toImage();
  const qreal ratio = parentPicture.devicePixelRatio();
  QImage image = Picture(parentPicture.deviceIndependentSize().toSize(), ratio);
  QPainter painter(&image);
  painter.drawPixmap(QPoint(size_, size_) + offset_, parentPicture);
  return image;
}

void CWndShadow::Follow() {
  if (window_ == nullptr || parent_ == nullptr) return;
  const QRect frame = parent_->frameGeometry();
  // With size 4 and no offset, a 300 x 200 parent gets a 308 x 208 window starting 4 pixels
  // further up and left.
  window_->setGeometry(QRect(frame.topLeft() + offset_ - QPoint(size_, size_), frame.size() + QSize(2 * size_, 2 * size_)));
  window_->update();
}

bool CWndShadow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parent_ && window_ != nullptr) {
    switch (event->type()) {
      case QEvent::Move:
      case QEvent::Resize: Follow(); break;
      // Showing the shadow may place it on top, so the parent is raised afterwards.
      case QEvent::Show: Follow(); window_->show(); parent_->raise(); break;
      case QEvent::Hide: window_->hide(); break;
      case QEvent::WindowStateChange:
        window_->setVisible(parent_->isVisible() && !(parent_->windowState() & (Qt::WindowMinimized | Qt::WindowMaximized)));
        break;
      default: break;
    }
  }
  // The parent's events are only observed here, and still reach it.
  return QObject::eventFilter(watched, event);
}

}  // namespace zelvo::ui
