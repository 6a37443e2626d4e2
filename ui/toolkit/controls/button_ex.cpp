/*
 * Turns pointer enter and leave into notified signals before the base class handles the events;
 * leaving is reported even while disabled, so "offhot" can come without an "onhot".
 */
#include "ui/toolkit/controls/button_ex.h"

#include <QEnterEvent>

namespace zelvo::ui {

CButtonExUI::CButtonExUI(QWidget* parent) : QPushButton(parent) {
  setProperty("skinClass", QStringLiteral("ButtonExUI"));
}

void CButtonExUI::enterEvent(QEnterEvent* event) {
  if (isEnabled()) emit notified(QStringLiteral("onhot"), event->position().toPoint());
  QPushButton::enterEvent(event);
}

void CButtonExUI::leaveEvent(QEvent* event) {
  emit notified(QStringLiteral("offhot"), {});
  QPushButton::leaveEvent(event);
}

}  // namespace zelvo::ui
