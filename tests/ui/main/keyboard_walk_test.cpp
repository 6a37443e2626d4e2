// The main window by keyboard and screen reader: the walk start → disk →
// scan → results → recover with keys only, focus at each page's first
// control, the assist menu's keys, the accessibility tree of every page, a
// close while a task runs, and a listing that found nothing.
#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#ifdef ZELVO_HAVE_XCB
#include <xcb/xcb.h>

#include <cstring>
#endif

#include "shell/language_manager.h"
#include "tests/support/image_tools.h"
#include "tests/ui/tasks/recovery_media.h"
#include "tests/ui/toolkit/gui_test_support.h"
#include "ui/main/main_wnd.h"
#include "ui/tasks/recover_process_wnd.h"
#include "ui/tasks/scan_process_wnd.h"
#include "ui/tasks/task_wnd.h"

using namespace zelvo;
using namespace zelvo::ui;
using namespace zelvo::ui::test;
namespace fs = std::filesystem;

namespace {

QString Msg(const char* key) { return QString::fromStdString(GetLanguageManager().GetSection("Messages")[key]); }

QString FocusName() {
  const QWidget* focus = QApplication::focusWidget();
  return focus != nullptr ? focus->objectName() : QStringLiteral("(none)");
}

// Presses Tab until the control `name` has the focus (at most 40 times).
bool TabTo(const QString& name) {
  for (int i = 0; i < 40; ++i) {
    if (FocusName() == name) return true;
    QWidget* focus = QApplication::focusWidget();
    if (focus == nullptr) return false;
    QTest::keyClick(focus, Qt::Key_Tab);
  }
  return FocusName() == name;
}

// Answers message boxes with Enter (their default) and finishes the recover
// window with Tab and Space, until stopped.
class CKeyboardDriver : public QObject {
 public:
  CKeyboardDriver() {
    connect(&poll_, &QTimer::timeout, this, [this] {
      QWidget* modal = QApplication::activeModalWidget();
      if (modal == nullptr || !modal->isVisible() || busy_) return;
      busy_ = true;
      if (modal->objectName() == QLatin1String("UIMessageBox")) {
        boxes << modal->findChild<QLabel*>(QStringLiteral("message"))->text();
        QTest::keyClick(modal, Qt::Key_Return);
      } else if (auto* recover = qobject_cast<CRecoverProcessWnd*>(modal)) {
        auto* finish = recover->FindControl<QAbstractButton>(QStringLiteral("FinishBtn"));
        if (finish != nullptr && !finish->isHidden() && ActivateWindow(recover)) {
          finishReached = TabTo(QStringLiteral("FinishBtn"));
          if (finishReached) QTest::keyClick(finish, Qt::Key_Space);
          else finish->click();
        }
      }
      busy_ = false;
    });
    poll_.start(10);
  }
  QStringList boxes;
  bool finishReached = false;

 private:
  QTimer poll_;
  bool busy_ = false;
};

MainWndServices Services(const fs::path& destination, const QString& image, QStringList* calls) {
  MainWndServices services;
  services.recoveryAllowed = [](QWidget*) { return true; };
  services.chooseFolder = [destination](QWidget*) { return QString::fromStdString(destination.string()); };
  services.chooseImage = [image](QWidget*) { return image; };
  services.assistMenu = [calls] {
    AssistMenuSetup setup;
    setup.languages = {{"English", "English"}, {"Deutsch", "Deutsch"}};
    setup.currentLanguage = "English";
    setup.openPage = [calls](AssistPage page) { *calls << QString("page %1").arg(int(page)); };
    setup.exit = [calls] { *calls << "exit"; };
    return setup;
  };
  return services;
}

// A task window that runs until it is stopped, as a long scan does.
class CEndlessTask : public CTaskWnd {
 public:
  CEndlessTask() : CTaskWnd(QStringLiteral("ScanProcessWnd.xml"), QStringLiteral("UIScanProcessWnd"), "ScanWnd", "MSG0709") {}

 protected:
  void Work() override {
    while (Report([] {}) != kScanCancelled) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    FinishWith(kTaskCancelled);
  }
};

// The desktop's close of `window`: WM_DELETE_WINDOW on X11 (which Qt drops
// for a window a modal one blocks), else the window's own close.
void CloseFromTheDesktop(QWidget& window) {
#ifdef ZELVO_HAVE_XCB
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 != nullptr && x11->connection() != nullptr) {
    xcb_connection_t* connection = x11->connection();
    const auto atom = [connection](const char* name) {
      xcb_intern_atom_reply_t* reply =
          xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, std::strlen(name), name), nullptr);
      const xcb_atom_t value = reply != nullptr ? reply->atom : XCB_ATOM_NONE;
      free(reply);
      return value;
    };
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = xcb_window_t(window.winId());
    event.type = atom("WM_PROTOCOLS");
    event.data.data32[0] = atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(connection, 0, event.window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    xcb_flush(connection);
    return;
  }
#endif
  window.close();
}

// The named, visible controls of `root` a screen reader meets, as "Role:name".
void CollectAccessible(QAccessibleInterface* node, QStringList* unnamed, QStringList* named, int depth = 0) {
  if (node == nullptr || depth > 40) return;
  if (!node->state().invisible) {
    const QAccessible::Role role = node->role();
    const bool control = role == QAccessible::PushButton || role == QAccessible::Button ||
                         role == QAccessible::CheckBox || role == QAccessible::Tree || role == QAccessible::List ||
                         role == QAccessible::Table;
    QObject* object = node->object();
    if (control && object != nullptr && !object->objectName().isEmpty()) {
      const QString name = node->text(QAccessible::Name);
      (name.trimmed().isEmpty() ? unnamed : named)->append(object->objectName() + ":" + name);
    }
  }
  for (int i = 0; i < node->childCount(); ++i) CollectAccessible(node->child(i), unnamed, named, depth + 1);
}

}  // namespace

class KeyboardWalkTest : public QObject {
  Q_OBJECT

 private slots:
  // Start → disk → scan → results → recover with keys only; after each
  // page change the keyboard is on the page's first control.
  void keyboardOnlyWalk() {
    const RecoveryMedium& card = FatCardImage();
    if (!card.unavailable.isEmpty()) QSKIP(qPrintable(card.unavailable));
    const fs::path dest = TestFolder() / "keyboard-recovered";
    QStringList calls;
    CKeyboardDriver driver;
    CMainWnd window(Services(dest, QString::fromStdString(card.image.string()), &calls));
    window.show();
    QVERIFY(ActivateWindow(&window));
    QCOMPARE(FocusName(), QStringLiteral("BtnStart"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    QCOMPARE(int(window.CurrentPage()), int(WizardPage::kDisk));
    QCOMPARE(FocusName(), QStringLiteral("DiskList"));
    QVERIFY2(TabTo("BtnLoadImage"), qPrintable(FocusName()));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);  // the image chooser answers with the card
    QVERIFY(window.FindControl<QAbstractButton>("BtnScan")->isEnabled());
    QVERIFY2(TabTo("BtnScan"), qPrintable(FocusName()));
    QTest::qWait(20);  // the banner lays out its new texts first
    SaveScreenshot("keyboard-disk-page-scan-focused", window.Snapshot());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);  // scan and listing run modally
    QCOMPARE(int(window.CurrentPage()), int(WizardPage::kResults));
    QVERIFY(ActivateWindow(&window));
    QCOMPARE(FocusName(), QStringLiteral("TypeTree"));
    QVERIFY2(TabTo("FileList"), qPrintable(FocusName()));
    auto* list = window.FindControl<QTreeWidget>("FileList");
    QVERIFY(list->currentItem() != nullptr);
    QTest::keyClick(list, Qt::Key_Space);  // ticks the current row
    QCOMPARE(list->currentItem()->checkState(0), Qt::Checked);
    QVERIFY(window.FindControl<QAbstractButton>("BtnRecover")->isEnabled());
    QVERIFY2(TabTo("BtnRecover"), qPrintable(FocusName()));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    QVERIFY(driver.finishReached);
    std::error_code ec;
    int copied = 0;
    for (const auto& entry : fs::recursive_directory_iterator(dest, ec)) copied += entry.is_regular_file() ? 1 : 0;
    QCOMPARE(copied, 1);
  }

  // F10 and Alt open the assist menu, F1 is Help; every control of every
  // page is named in the accessibility tree, the menu's button with it.
  void menuKeysAndTheAccessibilityTree() {
    QStringList calls;
    CMainWnd window(Services(TestFolder() / "unused", QString(), &calls));
    window.show();
    QVERIFY(ActivateWindow(&window));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F10);
    QTRY_VERIFY(qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr);
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    QCOMPARE(menu->objectName(), QStringLiteral("menu_assist"));
    QCOMPARE(menu->activeAction(), menu->actions().first());
    QTest::keyClick(menu, Qt::Key_Escape);
    QTRY_VERIFY(QApplication::activePopupWidget() == nullptr);
    QVERIFY(ActivateWindow(&window));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F1);
    QCOMPARE(calls, QStringList{"page 0"});
    auto* assist = window.FindControl<QAbstractButton>("BtnAssist");
    QVERIFY(assist->focusPolicy() & Qt::TabFocus);

    for (const WizardPage page : {WizardPage::kStart, WizardPage::kDisk, WizardPage::kResults}) {
      if (page == WizardPage::kDisk) window.ShowDiskPage();
      if (page == WizardPage::kResults) window.ShowListing({});
      QTest::qWait(20);
      QStringList unnamed, named;
      CollectAccessible(QAccessible::queryAccessibleInterface(&window), &unnamed, &named);
      QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(", ")));
      QVERIFY2(named.contains(QStringLiteral("BtnAssist:Menu")), qPrintable(named.join(", ")));
      if (page == WizardPage::kDisk) QVERIFY2(named.contains(QStringLiteral("DiskList:Media")), qPrintable(named.join(", ")));
    }
  }

  // Red is for failures only: no button of the disk page shows red.
  void noButtonOfTheDiskPageIsRed() {
    QStringList calls;
    CMainWnd window(Services(TestFolder() / "unused", QString(), &calls));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.FindControl<QAbstractButton>("BtnStart")->click();
    for (const char* name : {"BtnLoadImage", "BtnCreateImage", "BtnPrev", "BtnScan"}) {
      auto* button = window.FindControl<QAbstractButton>(name);
      QVERIFY2(button != nullptr && button->isVisible(), name);
      const QImage shot = button->grab().toImage();
      int red = 0;
      for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
          const QColor c = shot.pixelColor(x, y);
          red += c.red() > 150 && c.green() < 90 && c.blue() < 90 ? 1 : 0;
        }
      QVERIFY2(red < 4, qPrintable(QStringLiteral("%1: %2 red pixels").arg(name).arg(red)));
    }
  }

  // Closing the main window while a task runs asks the task's stop
  // question; "Continue" keeps both, "Stop" ends the task and then the window.
  void closingDuringATaskAsks() {
    QStringList calls;
    CMainWnd window(Services(TestFolder() / "unused", QString(), &calls));
    window.show();
    QVERIFY(ActivateWindow(&window));
    QStringList questions;
    QStringList answers{"cancelbtn", "okbtn"};
    int closes = 0;
    QTimer poll;
    connect(&poll, &QTimer::timeout, this, [&] {
      QWidget* modal = QApplication::activeModalWidget();
      if (modal == nullptr || !modal->isVisible()) return;
      if (modal->objectName() == QLatin1String("UIMessageBox")) {
        questions << modal->findChild<QLabel*>(QStringLiteral("message"))->text();
        if (questions.size() == 1) SaveScreenshot("main-close-during-task", window.Snapshot());
        modal->findChild<QAbstractButton*>(answers.value(questions.size() - 1, "okbtn"))->click();
      } else if (closes == questions.size() && closes < 2) {
        ++closes;
        // Outside this timer's slot: the question's own loop needs the timer.
        QTimer::singleShot(0, &window, [&window] { CloseFromTheDesktop(window); });
      }
    });
    poll.start(50);
    {
      CEndlessTask task;
      task.Create(&window, kScanWndWidth, kScanWndHeight);
      task.ShowModal();
      QCOMPARE(questions.size(), 2);
      QVERIFY(window.isVisible());  // the window waits for the task window to go
    }
    poll.stop();
    QCOMPARE(questions, (QStringList{Msg("MSG0709"), Msg("MSG0709")}));
    QTRY_VERIFY(!window.isVisible());
  }

  // A quick scan that found nothing says so and offers a deep scan; the
  // select-all box is cleared with the list.
  void anEmptyListingOffersADeepScan() {
    const fs::path empty = TestFolder() / "nothing-deleted.img";
    testing::AssertionResult made = zelvo::test::MakeFatImage(empty, {16, 20 << 20});
    if (!made) QSKIP(made.message());
    const RecoveryMedium& card = FatCardImage();
    if (!card.unavailable.isEmpty()) QSKIP(qPrintable(card.unavailable));
    QStringList calls;
    CKeyboardDriver driver;
    CMainWnd window(Services(TestFolder() / "unused", QString(), &calls));
    window.show();
    QVERIFY(ActivateWindow(&window));
    window.FindControl<QAbstractButton>("BtnStart")->click();
    // First a card with files, all ticked.
    window.DiskPage().AddImageFileEntry(QString::fromStdString(card.image.string()));
    QVERIFY(window.DiskPage().SelectRowOfTarget(QString::fromStdString(card.image.string())));
    window.DiskPage().SetDeepScan(false);
    window.FindControl<QAbstractButton>("BtnScan")->click();
    auto* selectAll = window.FindControl<QCheckBox>("ChkAllListSel");
    selectAll->click();
    QCOMPARE(selectAll->checkState(), Qt::Checked);
    QVERIFY(!window.FindControl("EmptyResults")->isVisible());
    // Then a volume where nothing was deleted.
    window.ShowDiskPage();
    window.DiskPage().AddImageFileEntry(QString::fromStdString(empty.string()));
    QVERIFY(window.DiskPage().SelectRowOfTarget(QString::fromStdString(empty.string())));
    window.DiskPage().SetDeepScan(false);
    window.FindControl<QAbstractButton>("BtnScan")->click();
    QCOMPARE(int(window.CurrentPage()), int(WizardPage::kResults));
    QCOMPARE(window.Results().Rows().size(), size_t(0));
    QCOMPARE(selectAll->checkState(), Qt::Unchecked);
    QVERIFY(window.FindControl("EmptyResults")->isVisible());
    QCOMPARE(window.FindControl<QLabel>("LblNoFiles")->text(), Msg("MSG0821"));
    auto* deep = window.FindControl<QAbstractButton>("BtnDeepScanAgain");
    QVERIFY(deep->isVisible());
    QVERIFY(ActivateWindow(&window));
    QCOMPARE(FocusName(), QStringLiteral("BtnDeepScanAgain"));  // the page's first control
    SaveScreenshot("main-results-empty-quick", window.Snapshot());
    QTest::keyClick(deep, Qt::Key_Space);  // the deep scan runs and finds nothing either
    QCOMPARE(int(window.CurrentPage()), int(WizardPage::kResults));
    QVERIFY(window.DiskPage().DeepScan());
    QCOMPARE(window.FindControl<QLabel>("LblNoFiles")->text(), Msg("MSG0822"));
    QVERIFY(!deep->isVisible());
    SaveScreenshot("main-results-empty-deep", window.Snapshot());
  }
};

ZELVO_GUI_TEST(KeyboardWalkTest)
#include "keyboard_walk_test.moc"
