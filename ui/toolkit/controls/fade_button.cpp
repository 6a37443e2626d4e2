/*
 * Draws a flat button whose hover tint follows level_, from 0 to 1. Enter and leave start fade_
 * towards 1 or 0; each step stores its value in level_ and asks for a repaint, and paintEvent
 * turns the level into an alpha.
 */
#include "ui/toolkit/controls/fade_button.h"

#include <QPainter>
#include <QStyleOptionButton>
#include <QStylePainter>

namespace zelvo::ui {

constexpr int kFadeMilliseconds = 160;

CFadeButtonUI::CFadeButtonUI(QWidget* parent) : QPushButton(parent) {
  setProperty("skinClass", QStringLiteral("FadeButtonUI"));
  setFlat(true);
  setCursor(Qt::PointingHandCursor);
  fade_.setDuration(kFadeMilliseconds);
  connect(&fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    level_ = value.toDouble();
    update();
  });
}

void CFadeButtonUI::FadeTo(double target) {
  fade_.stop();
  // Starting from the current level keeps a reversed fade smooth: leaving at 0.4 fades from 0.4,
  // not from 1.
  fade_.setStartValue(level_);
  fade_.setEndValue(target);
  fade_.start();
}

void CFadeButtonUI::enterEvent(QEnterEvent* event) {
  if (isEnabled()) FadeTo(1.0);
  QPushButton::enterEvent(event);
}

void CFadeButtonUI::leaveEvent(QEvent* event) {
  FadeTo(0.0);
  QPushButton::leaveEvent(event);
}

void CFadeButtonUI::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  const double level = isDown() ? 1.0 : level_;
  if (level > 0.0) {
    QColor hover = palette().color(QPalette::WindowText);
    // Half faded gives alpha 0.05; pressed gives 0.10 + 0.06 = 0.16 whatever the fade has reached.
    hover.setAlphaF(0.10 * level + (isDown() ? 0.06 : 0.0));
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(hover);
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 4, 4);
  }
  QStyleOptionButton option;
  initStyleOption(&option);
  // The tint above already shows hover and press, so the style draws the label in its resting
  // look.
  option.state &= ~(QStyle::State_MouseOver | QStyle::State_Sunken);
  painter.drawControl(QStyle::CE_PushButtonLabel, option);
  if (hasFocus()) {
    QStyleOptionFocusRect focus;
    focus.initFrom(this);
    painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
  }
}

}  // namespace zelvo::ui
