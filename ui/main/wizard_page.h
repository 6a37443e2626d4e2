// What every page of the main window's wizard has: the window whose layout
// holds its controls (bound once, when the page is made after the layout
// was loaded), its share of the window's notifications and its texts.
#pragma once

#include <QObject>
#include <QString>

#include "ui/toolkit/window/skin_window.h"

namespace zelvo::ui {

// A text of the current language's "Messages" section.
QString MessageText(const char* key);

// The banner above the pages: its heading key, its line, colour and picture.
struct PageBanner {
  const char* heading = "";
  QString text;
  QString colour;
  QString icon;     // a theme icon
  QString picture;  // the skin's picture when the theme has no such icon
};

class CWizardPage : public QObject {
 public:
  explicit CWizardPage(CSkinWindow& window) : window_(window) {}

  // Handles a notification from one of its controls; false when it is not its own.
  virtual bool OnNotify(const TNotifyUI& message) {
    (void)message;
    return false;
  }
  // Sets its texts again from the current language.
  virtual void ApplyTexts() {}

 protected:
  template <class T = QWidget>
  T* Bind(const char* name) const {
    return window_.FindControl<T>(QString::fromLatin1(name));
  }

  CSkinWindow& window_;
};

}  // namespace zelvo::ui
