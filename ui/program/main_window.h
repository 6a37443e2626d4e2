// The program's only top-level window, with the services of the program
// around it: the assist menu's pages and languages and the kill switch.
#pragma once

#include <QColor>

#include "ui/main/main_wnd.h"

namespace zelvo {

inline constexpr const char* kProductName = "Zelvo Video Recovery";
// The soft shadow around the main window.
inline constexpr int kShadowSize = 4;
inline constexpr QColor kShadowColor{0x2D, 0x2D, 0x2D};

// The main window as the program shows it: its title, its place on the
// screen and the preview of the results page.
class CProgramWindow : public ui::CMainWnd {
  Q_OBJECT

 public:
  explicit CProgramWindow(QWidget* parent = nullptr);
};

// The services the program gives its main window.
ui::MainWndServices ProgramServices();

}  // namespace zelvo
