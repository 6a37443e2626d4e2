// The small "like it" pop-up of the main window: a title, three lines of
// text and OK, in the current language.
#pragma once

#include <QWidget>

#include "ui/toolkit/popup/popup_wnd.h"
#include "ui/toolkit/window/section_texts.h"

namespace zelvo::ui {

inline constexpr int kLikeItWndWidth = 520;
inline constexpr int kLikeItWndHeight = 230;

class CLikeItWnd : public CPopUpWnd {
  Q_OBJECT

 public:
  // Without a text source the layout's own (English) texts stay.
  explicit CLikeItWnd(TextSource texts = {});

 protected:
  void InitWindow() override;

 private:
  TextSource texts_;
};

// Shows the pop-up modally over `owner`; returns its close code.
int ShowLikeItWindow(QWidget* owner, const TextSource& texts);

}  // namespace zelvo::ui
