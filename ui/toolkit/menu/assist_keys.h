#pragma once
// The keyboard's ways to the assist menu of a main window: its button takes
// focus, F10 and Alt pressed alone open the menu with its first entry
// chosen, and F1 opens the help page.
#include <QObject>
#include <QPointer>
#include <functional>

#include "ui/toolkit/menu/assist_menu.h"

class QAbstractButton;
class QMenu;

namespace zelvo::ui {

class CAssistKeys : public QObject {
  Q_OBJECT

 public:
  // Lives as long as `window` (its parent); `setup` gives the entries each
  // time the menu opens.
  CAssistKeys(QWidget* window, QAbstractButton* button, std::function<AssistMenuSetup()> setup);

  // Opens the menu below the button, its first entry chosen, as F10 does.
  QMenu* OpenFromKeyboard();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool InWindow(QObject* watched) const;

  QWidget* window_;
  QPointer<QAbstractButton> button_;
  std::function<AssistMenuSetup()> setup_;
  bool altAlone_ = false;  // Alt is down and nothing else was pressed since
};

}  // namespace zelvo::ui
