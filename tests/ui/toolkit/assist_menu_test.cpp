// The assist menu: entries, the language sub-menu and the commands.
#include <QAccessible>
#include <QAction>
#include <QLineEdit>
#include <QToolButton>
#include <QPainter>
#include <QPushButton>
#include <QTest>

#include "tests/ui/toolkit/gui_test_support.h"
#include "ui/toolkit/menu/assist_keys.h"
#include "ui/toolkit/menu/assist_menu.h"

using namespace zelvo::ui;

namespace {

// Checks the assist menu from two sides: the QMenu built from a setup, and the commands run from
// entry names. Setup fills in callbacks that append a line such as "page 0" to a list owned by the
// test, so both the calls and their order can be compared. That list must outlive the menu,
// because the callbacks hold a bare pointer to it. CEventCounter plays the main window and counts
// the language-change events that reach it, which shows whether such an event arrives at once or
// only when the queue is processed.
class CEventCounter : public QWidget {
 public:
  int languageChanges = 0;

 protected:
  bool event(QEvent* event) override {
    if (event->type() == kMsgLanguageChanged) ++languageChanges;
    return QWidget::event(event);
  }
};

// The current language is the second of the three, so a mark on the first entry would show up as
// an error. Only three entries get a text, which leaves item_faq to its default. "Francais"
// differs from its caption "Français", so a mix-up of name and caption is noticed.
AssistMenuSetup Setup(QStringList* calls) {
  AssistMenuSetup setup;
  setup.languages = {{"English", "English"}, {"Deutsch", "Deutsch"}, {"Francais", QString::fromUtf8("Français")}};
  setup.currentLanguage = "Deutsch";
  setup.menuTexts = {{"item_help", "Hilfe"}, {"item_language", "Sprache"}, {"item_exit", "Beenden"}};
  setup.setLanguage = [calls](const QString& name) { *calls << "language " + name; };
  setup.openPage = [calls](AssistPage page) { *calls << QString("page %1").arg(int(page)); };
  setup.exit = [calls] { *calls << "exit"; };
  return setup;
}

// A sub-menu appears in its parent as an action, but its name sits on the QMenu behind that
// action, so the name is read from there. Separators give "-", which keeps their position in the
// compared list.
QStringList EntryNames(const QMenu* menu) {
  QStringList names;
  for (const QAction* action : menu->actions())
    names << (action->isSeparator() ? QStringLiteral("-")
              : action->menu()     ? action->menu()->objectName()
                                   : action->objectName());
  return names;
}

}  // namespace

class AssistMenuTest : public QObject {
  Q_OBJECT

 private slots:
  void entriesInOrderWithLanguages() {
    QStringList calls;
    QWidget owner;
    QMenu* menu = BuildAssistMenu(Setup(&calls), &owner);
    QCOMPARE(menu->objectName(), QStringLiteral("menu_assist"));
    QCOMPARE(EntryNames(menu), (QStringList{"item_help", "item_language", "item_faq", "-", "item_about",
                                            "item_support", "-", "item_exit"}));
    QCOMPARE(menu->actions().at(0)->text(), QStringLiteral("Hilfe"));
    QCOMPARE(menu->actions().at(2)->text(), QStringLiteral("FAQ"));  // no text in the section: skin default
    QMenu* languages = menu->findChild<QMenu*>("item_language");
    QCOMPARE(languages->title(), QStringLiteral("Sprache"));
    QCOMPARE(EntryNames(languages), (QStringList{"English", "Deutsch", "Francais"}));
    QCOMPARE(languages->actions().at(2)->text(), QString::fromUtf8("Français"));
    QVERIFY(languages->actions().at(0)->icon().isNull());
    QVERIFY(!languages->actions().at(1)->icon().isNull());  // the current language carries the point
    for (const QAction* action : menu->actions())
      if (!action->isSeparator()) QVERIFY2(!action->icon().isNull(), qPrintable(action->text()));
  }

  void anAddedLanguageShowsAtTheNextOpening() {
    QStringList calls;
    AssistMenuSetup setup = Setup(&calls);
    QWidget owner;
    // The language is added before the build, since the menu takes its entries from the setup it
    // is given.
    setup.languages.push_back({"Nederlands", "Nederlands"});
    QMenu* menu = BuildAssistMenu(setup, &owner);
    QCOMPARE(EntryNames(menu->findChild<QMenu*>("item_language")).last(), QStringLiteral("Nederlands"));
  }

  void commands() {
    QStringList calls;
    const AssistMenuSetup setup = Setup(&calls);
    CEventCounter mainWindow;
    // Seven names go in but six calls come out: "nothing" matches no entry and must be ignored.
    // Help and FAQ both open page 0.
    for (const char* entry : {"item_help", "item_faq", "item_about", "item_support", "Francais", "item_exit", "nothing"})
      RunAssistCommand(entry, setup, &mainWindow);
    QCOMPARE(calls, (QStringList{"page 0", "page 0", "page 1", "page 2", "language Francais", "exit"}));
    QCOMPARE(mainWindow.languageChanges, 0);  // posted, not sent
    // Delivers the queued event right here, without running an event loop. One language was chosen
    // in the loop, so one event is expected.
    QCoreApplication::sendPostedEvents(&mainWindow);
    QCOMPARE(mainWindow.languageChanges, 1);
  }

  void opensBelowItsButtonAndRunsTheChosenEntry() {
    QStringList calls;
    CEventCounter mainWindow;
    mainWindow.setGeometry(0, 0, 300, 280);  // small enough for the menu to fit below at scale 2
    auto* button = new QPushButton("Menu", &mainWindow);
    button->setGeometry(10, 10, 80, 30);
    mainWindow.show();
    QVERIFY(QTest::qWaitForWindowExposed(&mainWindow));
    // QPointer turns null when the menu is deleted, which is what the wait after close() looks
    // for. A raw pointer would dangle there.
    QPointer<QMenu> menu = OpenAssistMenu(button, Setup(&calls));
    QVERIFY(QTest::qWaitForWindowExposed(menu));
    // The menu's top left corner meets the button's bottom left one: (0, 30) in the button, (10,
    // 40) in the main window.
    QCOMPARE(menu->geometry().topLeft(), button->mapToGlobal(QPoint(0, button->height())));
    menu->findChild<QMenu*>("item_language")->actions().at(0)->trigger();
    QCOMPARE(calls, QStringList{"language English"});
    menu->close();
    // Deletion and the posted event both need the event loop, so these two checks retry while it
    // runs instead of testing once.
    QTRY_VERIFY(menu.isNull());
    QTRY_COMPARE(mainWindow.languageChanges, 1);
  }

  // F10 and Alt alone open the menu with its first entry chosen, Alt in a
  // chord does not, F1 is Help; the button takes focus and Space opens it too.
  void keysReachTheMenu() {
    QStringList calls;
    CEventCounter mainWindow;
    mainWindow.setGeometry(0, 0, 300, 280);
    auto* field = new QLineEdit(&mainWindow);
    field->setGeometry(10, 50, 120, 30);
    auto* button = new QToolButton(&mainWindow);
    button->setObjectName("BtnAssist");
    button->setFocusPolicy(Qt::NoFocus);  // as the skin has it
    button->setGeometry(10, 10, 30, 30);
    new CAssistKeys(&mainWindow, button, [&calls] { return Setup(&calls); });
    QObject::connect(button, &QToolButton::clicked, button, [&] { OpenAssistMenu(button, Setup(&calls)); });
    mainWindow.show();
    QVERIFY(test::ActivateWindow(&mainWindow));
    QCOMPARE(button->focusPolicy(), Qt::StrongFocus);
    field->setFocus();

    const auto openMenu = [] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); };
    const auto closeMenu = [&] {
      QMenu* menu = openMenu();
      QVERIFY(menu != nullptr);
      QCOMPARE(menu->activeAction(), menu->actions().first());
      QTest::keyClick(menu, Qt::Key_Escape);
      QTRY_VERIFY(openMenu() == nullptr);
    };
    QTest::keyClick(field, Qt::Key_F10);
    QTRY_VERIFY(openMenu() != nullptr);
    closeMenu();
    QTest::keyPress(field, Qt::Key_Alt);
    QTest::keyRelease(field, Qt::Key_Alt);
    QTRY_VERIFY(openMenu() != nullptr);
    closeMenu();
    QTest::keyPress(field, Qt::Key_Alt);
    QTest::keyClick(field, Qt::Key_X, Qt::AltModifier);
    QTest::keyRelease(field, Qt::Key_Alt);
    QTest::qWait(50);
    QVERIFY(openMenu() == nullptr);  // Alt+X is someone else's
    // Tab reaches the button; Space presses it.
    QVERIFY(test::ActivateWindow(&mainWindow));
    button->setFocus(Qt::TabFocusReason);
    QVERIFY(button->hasFocus());
    QTest::keyClick(button, Qt::Key_Space);
    QTRY_VERIFY(openMenu() != nullptr);
    QTest::keyClick(openMenu(), Qt::Key_Escape);
    QTRY_VERIFY(openMenu() == nullptr);
    QTest::keyClick(field, Qt::Key_F1);
    QCOMPARE(calls, QStringList{"page 0"});
  }

  // The button and the open menu with its entries are in the accessibility tree.
  void theMenuIsInTheAccessibilityTree() {
    QStringList calls;
    QWidget mainWindow;
    mainWindow.setGeometry(0, 0, 300, 280);
    auto* button = new QToolButton(&mainWindow);
    button->setAccessibleName("Menu");
    button->setGeometry(10, 10, 30, 30);
    CAssistKeys keys(&mainWindow, button, [&calls] { return Setup(&calls); });
    mainWindow.show();
    QVERIFY(QTest::qWaitForWindowExposed(&mainWindow));
    QAccessibleInterface* buttonNode = QAccessible::queryAccessibleInterface(button);
    QCOMPARE(buttonNode->role(), QAccessible::Button);
    QCOMPARE(buttonNode->text(QAccessible::Name), QStringLiteral("Menu"));
    QVERIFY(buttonNode->state().focusable);
    QPointer<QMenu> menu = keys.OpenFromKeyboard();
    QVERIFY(QTest::qWaitForWindowExposed(menu));
    QAccessibleInterface* menuNode = QAccessible::queryAccessibleInterface(menu.data());
    QVERIFY(menuNode != nullptr);
    QVERIFY(menuNode->parent() != nullptr);
    QCOMPARE(menuNode->parent()->role(), QAccessible::Application);
    QCOMPARE(menuNode->role(), QAccessible::PopupMenu);
    QStringList entries;
    for (int i = 0; i < menuNode->childCount(); ++i)
      if (menuNode->child(i)->role() == QAccessible::MenuItem) entries << menuNode->child(i)->text(QAccessible::Name);
    QCOMPARE(entries.first(), QStringLiteral("Hilfe"));
    QVERIFY(entries.contains(QStringLiteral("Sprache")));
    QCOMPARE(entries.size(), 6);
    menu->close();
    QTRY_VERIFY(menu.isNull());
  }

  void screenshotWithTheLanguageMenuOpen() {
    QStringList calls;
    QWidget owner;
    QMenu* menu = BuildAssistMenu(Setup(&calls), &owner);
    QMenu* languages = menu->findChild<QMenu*>("item_language");
    menu->popup(QPoint(20, 20));
    QVERIFY(QTest::qWaitForWindowExposed(menu));
    QAction* languageEntry = languages->menuAction();
    // The sub-menu is opened by hand below, so its entry has to be highlighted by hand too.
    menu->setActiveAction(languageEntry);
    const QRect entry = menu->actionGeometry(languageEntry);
    // Overlaps the parent by 4 pixels and starts 4 pixels above the language entry.
    languages->popup(menu->mapToGlobal(QPoint(menu->width() - 4, entry.top() - 4)));
    QVERIFY(QTest::qWaitForWindowExposed(languages));
    languages->setActiveAction(languages->actions().at(1));
    // Both menus as they stand on screen, on the window colour.
    const QRect area = menu->geometry().united(languages->geometry()).adjusted(-12, -12, 12, 12);
    const qreal ratio = menu->devicePixelRatioF();
    // The image is sized in device pixels: an area of 200 x 100 at ratio 2 gives 400 x 200. With
    // the ratio set before the painter starts, the drawing below can keep using logical
    // coordinates.
    QImage shot(area.size() * ratio, QImage::Format_ARGB32_Premultiplied);
    shot.setDevicePixelRatio(ratio);
    shot.fill(menu->palette().color(QPalette::Window).darker(104));
    QPainter painter(&shot);
    painter.drawPixmap(menu->geometry().topLeft() - area.topLeft(), menu->grab());
    painter.drawPixmap(languages->geometry().topLeft() - area.topLeft(), languages->grab());
    painter.end();
    QVERIFY(test::SaveScreenshot("assist-menu", shot));
    languages->close();
    menu->close();
  }
};

ZELVO_GUI_TEST(AssistMenuTest)
#include "assist_menu_test.moc"
