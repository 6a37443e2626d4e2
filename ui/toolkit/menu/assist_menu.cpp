/*
 * Builds the assist menu from a skin layout, fills its language sub-menu and carries out the
 * chosen entry. The object name of an action is what ties these steps together: BuildAssistMenu
 * gives each language entry its language name, and the triggered handler passes that name to
 * RunAssistCommand. The work itself is done by the callbacks in AssistMenuSetup, and all but the
 * exit callback are simply skipped when empty.
 */
#include "ui/toolkit/menu/assist_menu.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QProxyStyle>
#include <QStyleOptionMenuItem>

#include "ui/toolkit/skin/layout_loader.h"
#include "ui/toolkit/skin/skin_icons.h"

namespace zelvo::ui {
namespace {

constexpr char kLanguageMenu[] = "item_language";
constexpr char kMarkerPicture[] = "point.png";

// Entries show 18×18 pictures and get room to breathe around their text.
class CMenuStyle : public QProxyStyle {
 public:
  CMenuStyle() : QProxyStyle(QStringLiteral("Fusion")) {}
  int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
    if (metric == PM_SmallIconSize) return 18;
    if (metric == PM_MenuVMargin) return 4;
    return QProxyStyle::pixelMetric(metric, option, widget);
  }
  QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                         const QWidget* widget) const override {
    QSize result = QProxyStyle::sizeFromContents(type, option, size, widget);
    const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
    if (type == CT_MenuItem && item != nullptr && item->menuItemType != QStyleOptionMenuItem::Separator)
      result += QSize(16, 8);
    return result;
  }
};

QStyle* MenuStyle() {
  // One style is created on first use and shared by the menus. setStyle does not take ownership,
  // so the application object becomes its parent and deletes it; that object must exist before the
  // first call.
  static CMenuStyle* style = [] {
    auto* created = new CMenuStyle;
    created->setParent(QCoreApplication::instance());
    return created;
  }();
  return style;
}

bool IsLanguage(const QString& entry, const AssistMenuSetup& setup) {
  for (const LanguageChoice& language : setup.languages)
    if (language.name == entry) return true;
  return false;
}

void StyleMenu(QMenu* menu) {
  menu->setStyle(MenuStyle());
  // A style set on a widget does not pass to its children, so each sub-menu is given it as well.
  for (QMenu* sub : menu->findChildren<QMenu*>()) sub->setStyle(MenuStyle());
}

}  // namespace

QMenu* BuildAssistMenu(const AssistMenuSetup& setup, QWidget* owner) {
  QWidget* form = LoadLayout(QStringLiteral("menu_assist.xml"), owner);
  auto* menu = qobject_cast<QMenu*>(form);
  // Covers both a layout that did not load and one whose root is not a menu; deleting a null form
  // does nothing. The replacement has no language sub-menu, so the filling below is skipped.
  if (menu == nullptr) {
    delete form;
    menu = new QMenu(owner);
    menu->setObjectName(QStringLiteral("menu_assist"));
  }
  ApplySectionTexts(menu, setup.menuTexts);
  QMenu* languages = menu->findChild<QMenu*>(QString::fromLatin1(kLanguageMenu));
  if (languages != nullptr) {
    // Entries that came with the layout are dropped, leaving just the languages of the setup.
    languages->clear();
    const QIcon marker = SkinPictureIcon(QString::fromLatin1(kMarkerPicture));
    for (const LanguageChoice& language : setup.languages) {
      QAction* entry = languages->addAction(language.caption);
      // RunAssistCommand recognises a language by this name, not by the caption the user sees.
      entry->setObjectName(language.name);
      if (language.name == setup.currentLanguage) entry->setIcon(marker);
    }
  }
  StyleMenu(menu);
  return menu;
}

void RunAssistCommand(const QString& entry, const AssistMenuSetup& setup, QWidget* mainWindow) {
  if (entry == QLatin1String("item_help") || entry == QLatin1String("item_faq")) {
    if (setup.openPage) setup.openPage(AssistPage::Guide);
  } else if (entry == QLatin1String("item_about")) {
    if (setup.openPage) setup.openPage(AssistPage::About);
  } else if (entry == QLatin1String("item_support")) {
    if (setup.openPage) setup.openPage(AssistPage::Support);
  } else if (entry == QLatin1String("item_exit")) {
    // Without a callback the application's event loop is ended instead.
    if (setup.exit) setup.exit();
    else QCoreApplication::quit();
  } else if (IsLanguage(entry, setup)) {
    if (setup.setLanguage) setup.setLanguage(entry);
    // The event is posted after setLanguage has returned and is delivered later by the event loop,
    // so the window handles it with the new language already set. The event queue owns and deletes
    // the event.
    if (mainWindow != nullptr) QCoreApplication::postEvent(mainWindow, new QEvent(kMsgLanguageChanged));
  }
}

QMenu* OpenAssistMenu(QAbstractButton* button, const AssistMenuSetup& setup) {
  QWidget* mainWindow = button->window();
  QMenu* menu = BuildAssistMenu(setup, mainWindow);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  // popup returns at once, so the handler keeps its own copy of the setup for a choice made later.
  // The top menu also reports entries triggered in its sub-menus, which is how language choices
  // arrive here.
  QObject::connect(menu, &QMenu::triggered, menu, [setup, mainWindow](QAction* action) {
    RunAssistCommand(action->objectName(), setup, mainWindow);
  });
  menu->popup(button->mapToGlobal(QPoint(0, button->height())));
  return menu;
}

}  // namespace zelvo::ui
