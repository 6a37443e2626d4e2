// The program's only top-level window. The wizard pages fill it; until then
// it shows the product name.
#pragma once

#include <QLabel>
#include <QMainWindow>

namespace zelvo {

inline constexpr const char* kProductName = "Zelvo Video Recovery";

class CMainWnd : public QMainWindow {
  Q_OBJECT

 public:
  explicit CMainWnd(QWidget* parent = nullptr);

  // Sets every text again from the current language.
  void ApplyTexts();

 private:
  QLabel* productName_;
};

}  // namespace zelvo
