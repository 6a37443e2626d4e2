/*
 * Walks Qt's focus chain from an area to find its first usable Tab stop, and can then give that
 * control the focus.
 */
#include "ui/toolkit/window/focus_order.h"

#include <QWidget>

namespace zelvo::ui {

QWidget* FirstFocusableControl(QWidget* area) {
  if (area == nullptr) return nullptr;
  const QWidget* window = area->window();
  // The chain runs through every widget of the window and back to `area`.
  for (QWidget* widget = area->nextInFocusChain(); widget != nullptr && widget != area;
       widget = widget->nextInFocusChain()) {
    if (!area->isAncestorOf(widget)) continue;
    // Visibility is tested relative to the window, so a page can be searched before the window
    // itself is shown. Controls with a focus proxy are passed over.
    if ((widget->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && widget->isEnabled() && widget->isVisibleTo(window) &&
        widget->focusProxy() == nullptr)
      return widget;
  }
  return nullptr;
}

bool FocusFirstControl(QWidget* area) {
  QWidget* first = FirstFocusableControl(area);
  if (first == nullptr) return false;
  first->setFocus(Qt::TabFocusReason);
  return true;
}

}  // namespace zelvo::ui
