/*
 * Builds the service table the main window is constructed with, then sets up the window itself.
 * Apart from the state folder, which is read once while the table is built, the services are
 * callbacks. They ask for the languages, the links and the active window when they run, so a
 * language chosen later is seen without rebuilding the table.
 */
#include "ui/program/main_window.h"

#include <QApplication>

#include "shell/language_manager.h"
#include "ui/program/preview_wiring.h"
#include "ui/program/program_icon.h"
#include "ui/program/qt_translations.h"
#include "ui/program/recovery_gate.h"
#include "ui/program/web_pages.h"
#include "ui/tasks/state_folder_setting.h"
#include "ui/tasks/task_texts.h"
#include "ui/toolkit/window/screen_fit.h"

namespace zelvo {

ui::MainWndServices ProgramServices() {
  ui::MainWndServices services;
  services.stateFolder = ui::LoadStateFolderSetting();
  // ConfirmRecoveryAllowed is overloaded; the lambda picks the form that uses the process-wide
  // links.
  services.recoveryAllowed = [](QWidget* owner) { return ConfirmRecoveryAllowed(owner); };
  services.assistMenu = [] {
    ui::AssistMenuSetup setup;
    CLanguageManager& languages = GetLanguageManager();
    for (const LanguageEntry& entry : languages.GetLanguages())
      setup.languages.push_back({QString::fromStdString(entry.name), QString::fromStdString(entry.caption)});
    setup.currentLanguage = QString::fromStdString(languages.GetCurrentLanguage());
    setup.menuTexts = ui::LanguageTexts()("MenuWnd");
    setup.setLanguage = [](const QString& name) {
      // The locale is read after the switch because it comes from the language then current. A
      // refused switch leaves Qt's own texts as they are.
      if (GetLanguageManager().SetLanguage(name.toStdString())) UseQtTranslations(CurrentLanguageLocale());
    };
    setup.openPage = [](ui::AssistPage page) {
      // A page other than Guide and About opens Support.
      OpenWebPageOrSay(page == ui::AssistPage::Guide   ? WebPage::Guide
                       : page == ui::AssistPage::About ? WebPage::About
                                                       : WebPage::Support,
                       QApplication::activeWindow());
    };
    return setup;
  };
  return services;
}

CProgramWindow::CProgramWindow(QWidget* parent) : ui::CMainWnd(ProgramServices(), parent) {
  setWindowTitle(QString::fromLatin1(kProductName));
  setWindowIcon(ProgramIcon());
  AttachShadow(kShadowSize, kShadowColor);
  // Centred on the screen, and no larger than it at any scale.
  ui::KeepOnScreen(this, true);
  SetPreviewHandler(MakePreviewHandler(this));
}

}  // namespace zelvo
