// The program's only top-level window, with the services of the program
// around it: the assist menu's pages and languages and the kill switch.
#pragma once

#include "ui/main/main_wnd.h"

namespace zelvo {

inline constexpr const char* kProductName = "Zelvo Video Recovery";

class CMainWnd : public ui::CMainWnd {
  Q_OBJECT

 public:
  explicit CMainWnd(QWidget* parent = nullptr);
};

// The services the program gives its main window.
ui::MainWndServices ProgramServices();

}  // namespace zelvo
