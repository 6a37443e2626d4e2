/*
 * Decides what a mouse position on a frameless window means. CaptionHitTest asks the sizing border
 * first, then the caption band, and at last walks up from the control under the point; a control
 * that needs clicks of its own takes the point out of the caption.
 */
#include "ui/toolkit/window/caption_hit.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QRadioButton>
#include <QVariant>

namespace zelvo::ui {
namespace {

HitArea BorderHit(const QWidget* window, int border, QPoint point) {
  if (border <= 0 || window->isMaximized()) return HitArea::Client;
  // With width 400 and border 5, x from 0 to 4 is left and from 395 to 399 right. A corner point
  // satisfies two of these flags, so the corners are tested before the sides.
  const bool left = point.x() < border, right = point.x() >= window->width() - border;
  const bool top = point.y() < border, bottom = point.y() >= window->height() - border;
  if (top && left) return HitArea::TopLeft;
  if (top && right) return HitArea::TopRight;
  if (bottom && left) return HitArea::BottomLeft;
  if (bottom && right) return HitArea::BottomRight;
  if (left) return HitArea::Left;
  if (right) return HitArea::Right;
  if (top) return HitArea::Top;
  if (bottom) return HitArea::Bottom;
  return HitArea::Client;
}

bool KeepsClicks(const QString& skinClass) {
  return skinClass == QLatin1String("ButtonUI") || skinClass == QLatin1String("OptionUI") ||
         skinClass == QLatin1String("TextUI") || skinClass == QLatin1String("FadeButtonUI");
}

}  // namespace

QString SkinClassOf(const QWidget* control) {
  if (control == nullptr) return {};
  const QVariant own = control->property("skinClass");
  if (own.isValid()) return own.toString();
  if (qobject_cast<const QCheckBox*>(control) || qobject_cast<const QRadioButton*>(control))
    return QStringLiteral("OptionUI");
  if (const auto* button = qobject_cast<const QAbstractButton*>(control))
    return button->isCheckable() ? QStringLiteral("OptionUI") : QStringLiteral("ButtonUI");
  if (const auto* label = qobject_cast<const QLabel*>(control))
    return label->openExternalLinks() ? QStringLiteral("TextUI") : QStringLiteral("LabelUI");
  return QStringLiteral("ControlUI");
}

HitArea CaptionHitTest(const QWidget* window, const CaptionRule& rule, QPoint point) {
  if (const HitArea border = BorderHit(window, rule.sizeBorder, point); border != HitArea::Client) return border;
  const QMargins& caption = rule.captionInsets;
  // The bottom margin is a height measured from the window's top: 32 covers y from 0 to 31 when
  // the top inset is 0.
  const bool inBand = point.x() >= caption.left() && point.x() < window->width() - caption.right() &&
                      point.y() >= caption.top() && point.y() < caption.bottom();
  if (!inBand) return HitArea::Client;
  // childAt gives the innermost widget, so its parents are checked as well: a plain label inside a
  // button still belongs to the button.
  for (const QWidget* control = window->childAt(point); control != nullptr && control != window;
       control = control->parentWidget())
    if (KeepsClicks(SkinClassOf(control))) return HitArea::Client;
  return HitArea::Caption;
}

}  // namespace zelvo::ui
