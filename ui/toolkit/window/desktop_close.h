#pragma once
// The desktop's close (a task bar's "Close", a window menu) of a window that
// a modal window blocks. Qt drops it; here it reaches the window's close
// event, which decides (the main window asks the running task to stop).
class QWidget;

namespace zelvo::ui {

// From now on, for as long as `window` lives. Only on X11; elsewhere Qt's
// own handling stays.
void RouteDesktopClose(QWidget* window);

}  // namespace zelvo::ui
