// Every task window, message box, the like-it pop-up and the assist menu in German, walked
// control by control against the same window in English: no text may be
// left in English, and no label's text may need more room than it has.
#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>

#include "shell/language_manager.h"
#include "tests/ui/tasks/recovery_media.h"
#include "tests/ui/tasks/task_test_steps.h"
#include "tests/ui/toolkit/gui_test_support.h"
#include "tests/ui/toolkit/shown_texts.h"
#include "ui/tasks/create_image_process_wnd.h"
#include "ui/tasks/like_it_wnd.h"
#include "ui/tasks/preview_process_wnd.h"
#include "ui/tasks/recover_process_wnd.h"
#include "ui/tasks/scan_process_wnd.h"
#include "ui/tasks/search_process_wnd.h"
#include "ui/tasks/task_texts.h"
#include "ui/toolkit/menu/assist_menu.h"
#include "ui/toolkit/popup/message_box.h"

using namespace zelvo;
using namespace zelvo::ui;
using namespace zelvo::ui::test;
namespace fs = std::filesystem;

namespace {

QString Language() { return QString::fromStdString(GetLanguageManager().GetCurrentLanguage()); }
QString Suffix() { return Language() == QLatin1String("German") ? QStringLiteral("-de") : QStringLiteral("-en"); }

// The window's texts at its second progress report (or its first, when it
// reports once), taken on the user-interface thread while the worker waits.
std::shared_ptr<QList<ShownText>> TextsAtReport(CTaskWnd& window, const QString& shot,
                                                std::shared_ptr<QStringList> clipped) {
  // Returned empty and filled later by the hook, so the caller reads it only after the window has
  // ended.
  auto texts = std::make_shared<QList<ShownText>>();
  auto reports = std::make_shared<std::atomic<int>>(0);
  window.Task().SetReportHook([&window, texts, reports, shot, clipped] {
    // The second report overwrites what the first one stored, and a window that reports once keeps
    // the first. Later reports pass straight through.
    if (++*reports > 2) return;
    // The blocking call holds the worker until the texts are taken. It must come from a thread
    // other than the window's, since a blocking call to its own thread would deadlock.
    QMetaObject::invokeMethod(&window, [&window, texts, shot, clipped] {
      *texts = ShownTexts(&window);
      *clipped = ClippedTexts(&window);
      SaveScreenshot(shot + Suffix(), window.Snapshot());
    }, Qt::BlockingQueuedConnection);
  });
  return texts;
}

// Runs `window` to its end; its texts at its second report go into `walk`
// under `name`.
void RunWalked(CTaskWnd& window, const QString& name, TextWalk& walk) {
  auto found = std::make_shared<QStringList>();
  auto texts = TextsAtReport(window, name + QStringLiteral("-window"), found);
  window.ShowModal();
  // A window that never reported stores an empty list here, which the test's minimum of texts per
  // window catches.
  walk.windows[name] = *texts;
  for (const QString& label : *found) walk.clipped << name + QStringLiteral(": ") + label;
}

// Every window of this folder in the current language.
TextWalk WalkWindows(const RecoveryMedium& card) {
  // The order below matters: the scan prepares `media`, the search lists its files, and the
  // preview and recover windows need both. The later windows do not depend on the card's listing.
  TextWalk walk;
  auto media = ImageItem(card.image);
  {
    CScanProcessWnd window(&media, ScanKind::kQuick);
    window.Create(nullptr, kScanWndWidth, kScanWndHeight);
    RunWalked(window, "scan", walk);
  }
  // Declared outside the blocks because `clip` and `photo` point into it until the recover window
  // is done.
  std::vector<app::ListedRecord> rows;
  {
    CSearchProcessWnd window(&media);
    window.Create(nullptr, kScanWndWidth, 200);
    RunWalked(window, "search", walk);
    rows = media[0].session->Listed();
  }
  const app::ListedRecord* clip = Named(rows, "holiday.mp4");
  const app::ListedRecord* photo = Named(rows, "beach.jpg");
  // An early return leaves only "scan" and "search" in the walk, so the test's count of windows
  // fails.
  if (clip == nullptr || photo == nullptr) return walk;
  {
    PreviewOutput output;
    // 1 << 20 is 1,048,576 bytes, the room given to the preview's output.
    output.buffer.resize(1 << 20);
    CPreviewProcessWnd window(media[0].Engine(), clip->entry.record, &output);
    window.Create(nullptr, kScanWndWidth, 200);
    RunWalked(window, "preview", walk);
  }
  {
    const fs::path dest = TestFolder() / ("texts-" + Language().toStdString());
    fs::remove_all(dest);
    CRecoverProcessWnd window({{media[0].Engine(), *clip}, {media[0].Engine(), *photo}}, dest);
    window.Create(nullptr, kScanWndWidth, kScanWndHeight);
    // RunWalked() would catch this window in mid-task. Its final state is wanted here, with the
    // details open, so a timer waits for the Finish button and closes the window itself.
    auto* poll = new QTimer(&window);
    QObject::connect(poll, &QTimer::timeout, &window, [&] {
      if (window.FindControl<QWidget>("FinishBtn")->isHidden()) return;
      // qWait() below runs the event loop, in which a timer still active would enter this handler
      // again.
      poll->stop();
      window.FindControl<QAbstractButton>("DetailBtn")->click();
      QTest::qWait(50);
      walk.windows["recover"] = ShownTexts(&window);
      for (const QString& label : ClippedTexts(&window)) walk.clipped << QStringLiteral("recover: ") + label;
      SaveScreenshot("recover-window-end" + Suffix(), window.Snapshot());
      window.FindControl<QAbstractButton>("FinishBtn")->click();
    });
    poll->start(10);
    window.ShowModal();
  }
  {
    ImageSource source;
    // A source that cannot be described skips the window, and the walk then has one entry too few
    // for the test.
    if (DescribeImageSource(card.image, source) == 0) {
      const fs::path copy = TestFolder() / ("texts-" + Language().toStdString() + ".img");
      CCreateImageProcessWnd window(source, copy);
      window.Create(nullptr, kScanWndWidth, kScanWndHeight);
      RunWalked(window, "create-image", walk);
      // The image was written only to have the window run, so it need not take up room until the
      // program ends.
      fs::remove(copy);
    }
  }
  const int kinds[] = {kMessageError, kMessageConfirm, kMessageInformation, kMessageWarning, kMessageQuestion};
  for (int kind : kinds) {
    const QString name = QStringLiteral("message-box-%1").arg(kind);
    // Registered before ShowMessageBox(), which blocks until this callback presses the button. The
    // kind's number in the name keeps the boxes apart and pairs each with its counterpart in the
    // other language.
    WhenModalShown([&](QWidget* box) {
      walk.windows[name] = ShownTexts(box);
      SaveScreenshot(name + Suffix(), box->grab().toImage());
      box->findChild<QAbstractButton*>("okbtn")->click();
    });
    ShowMessageBox(kind, nullptr, SectionText(LanguageTexts()("Messages"), "MSG0805"), LanguageTexts());
  }
  WhenModalShown([&](QWidget* shown) {
    walk.windows["like-it"] = ShownTexts(shown);
    for (const QString& text : ClippedTexts(shown)) walk.clipped << QStringLiteral("like-it: ") + text;
    SaveScreenshot("like-it-window" + Suffix(), shown->grab().toImage());
    shown->findChild<QAbstractButton*>("okbtn")->click();
  });
  ShowLikeItWindow(nullptr, LanguageTexts());
  AssistMenuSetup setup;
  setup.languages = {{"English", "English"}, {"German", "Deutsch"}};
  setup.currentLanguage = Language();
  setup.menuTexts = LanguageTexts()("MenuWnd");
  QWidget owner;
  // Declared after `owner`, so the menu is destroyed first. If it is a child of `owner`, it leaves
  // the parent's list then and is not deleted twice.
  std::unique_ptr<QMenu> menu(BuildAssistMenu(setup, &owner));
  walk.windows["menu"] = ShownTexts(menu.get());
  // The menu is never opened, so it is given its size by hand before it is grabbed.
  menu->adjustSize();
  SaveScreenshot("assist-menu" + Suffix(), menu->grab().toImage());
  return walk;
}

}  // namespace

class TaskWindowTextsTest : public QObject {
  Q_OBJECT

 private slots:
  // Runs after each test, including a failed one, so a test that stopped in German does not affect
  // the next.
  void cleanup() { GetLanguageManager().SetLanguage("English"); }

  void everyWindowSpeaksGermanWithoutClipping() {
    const RecoveryMedium& card = FatCardImage();
    if (!card.unavailable.isEmpty()) QSKIP(qPrintable(card.unavailable));
    QVERIFY(GetLanguageManager().SetLanguage("English"));
    // The card and the steps are the same for both walks, so a text that is equal in the two
    // points to a string without a translation.
    const TextWalk english = WalkWindows(card);
    QVERIFY(GetLanguageManager().SetLanguage("German"));
    const TextWalk german = WalkWindows(card);
    // Scan, search, preview, recover and create-image make five, the message boxes five more, then
    // the like-it window and the menu.
    QCOMPARE(int(german.windows.size()), 12);
    // Guards against a window that was opened but whose texts were never taken: an empty list
    // would have nothing untranslated and would pass.
    for (const auto& [name, texts] : german.windows) QVERIFY2(texts.size() > 3, qPrintable(name));
    // Each language is offered in its own name.
    const QStringList untranslated = UntranslatedTexts(
        english, german, [](const QString& where) { return where.contains(QLatin1String("item_language@action")); });
    QVERIFY2(untranslated.isEmpty(), qPrintable(untranslated.join('\n')));
    QVERIFY2(english.clipped.isEmpty(), qPrintable(english.clipped.join('\n')));
    QVERIFY2(german.clipped.isEmpty(), qPrintable(german.clipped.join('\n')));
  }

  void timeLeftIsWrittenInTheLanguage() {
    struct Case {
      int64_t seconds;
      const char* english;
      const char* german;
    };
    // 65 s is 1 x 60 + 5, so both parts show. At 3600 s the hour form takes over: it leaves out
    // the seconds but writes the minutes even when they are 0.
    const Case cases[] = {{5, "5 s", "5 Sek."}, {65, "1 min 5 s", "1 Min. 5 Sek."}, {3600, "1 h 0 min", "1 Std. 0 Min."}};
    QVERIFY(GetLanguageManager().SetLanguage("English"));
    for (const Case& c : cases) QCOMPARE(DurationText(LanguageTexts()("Messages"), c.seconds), QString(c.english));
    QVERIFY(GetLanguageManager().SetLanguage("German"));
    for (const Case& c : cases) QCOMPARE(DurationText(LanguageTexts()("Messages"), c.seconds), QString(c.german));
    // Without a language file's words, the program's own.
    QCOMPARE(DurationText({}, 65), QStringLiteral("1 min 5 s"));
  }
};

// The moc file included after this line supplies the code that Q_OBJECT in a .cpp file needs.
ZELVO_GUI_TEST(TaskWindowTextsTest)
#include "task_window_texts_test.moc"
