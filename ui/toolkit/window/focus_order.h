#pragma once
// Keyboard focus at the start of an area (a page of a wizard): the first
// control of it that Tab reaches.
class QWidget;

namespace zelvo::ui {

// The first control inside `area`, in tab order, that takes focus by Tab
// and is shown and enabled; none when it has no such control.
QWidget* FirstFocusableControl(QWidget* area);

// Gives it the focus; false when there is none.
bool FocusFirstControl(QWidget* area);

}  // namespace zelvo::ui
