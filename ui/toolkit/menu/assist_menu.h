#pragma once
// The assist menu below the main window's "BtnAssist": help, the language
// sub-menu, FAQ, about, support and exit.
#include <QEvent>
#include <QMenu>
#include <QString>
#include <functional>
#include <vector>

#include "ui/toolkit/window/section_texts.h"

class QAbstractButton;

namespace zelvo::ui {

// Posted to the main window after the language was changed from the menu.
inline constexpr QEvent::Type kMsgLanguageChanged = QEvent::Type(QEvent::User + 6);

enum class AssistPage { Guide, About, Support };

struct LanguageChoice {
  QString name;     // language file and menu entry name
  QString caption;  // shown in the menu
};

struct AssistMenuSetup {
  std::vector<LanguageChoice> languages;  // in the settings file's order
  QString currentLanguage;
  SectionTexts menuTexts;                                  // section "MenuWnd"
  std::function<void(const QString& name)> setLanguage;    // stores the choice and reloads texts
  std::function<void(AssistPage page)> openPage;           // opens one of the web pages
  std::function<void()> exit;                              // default: ends the event loop
};

// Builds the menu from the skin's "menu_assist.xml" with the languages
// filled in; the current one carries the point picture.
QMenu* BuildAssistMenu(const AssistMenuSetup& setup, QWidget* owner);

// Runs a menu command by entry name ("item_help", …, or a language name).
// `mainWindow` receives kMsgLanguageChanged after a language change.
void RunAssistCommand(const QString& entry, const AssistMenuSetup& setup, QWidget* mainWindow);

// Opens the menu just below `button`; it deletes itself when it closes.
QMenu* OpenAssistMenu(QAbstractButton* button, const AssistMenuSetup& setup);

}  // namespace zelvo::ui
