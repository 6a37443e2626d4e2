/*
 * Drives modal task windows from test code. RunScan() and Search() show a window and block until
 * it ends; the When... functions, AnswerNextBox() and StopAtFirstReport() are set up beforehand
 * and act while another call blocks. Most of these poll every 10 ms with a timer on the
 * user-interface thread. StopAtFirstReport() works from the task's report hook instead and shares
 * a release flag with AnswerNextBox(), which lets the waiting worker continue once the question is
 * open.
 */
#include "tests/ui/tasks/task_test_steps.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QElapsedTimer>
#include <QTimer>

#include <chrono>
#include <thread>

#include "shell/language_manager.h"
#include "tests/ui/toolkit/gui_test_support.h"
#include "ui/tasks/search_process_wnd.h"

namespace zelvo::ui::test {

QString Msg(const char* key) { return QString::fromStdString(GetLanguageManager().GetSection("Messages")[key]); }

std::vector<ScanMediaItem> ImageItem(const std::filesystem::path& image) {
  std::vector<ScanMediaItem> media(1);
  media[0].target = image.string();
  media[0].isImage = true;
  return media;
}

int RunScan(std::vector<ScanMediaItem>& media, ScanKind kind, const std::function<void(CScanProcessWnd&)>& before) {
  CScanProcessWnd window(&media, kind);
  window.Create(nullptr, kScanWndWidth, kScanWndHeight);
  if (before) before(window);
  return window.ShowModal();
}

std::vector<app::ListedRecord> Search(std::vector<ScanMediaItem>& media) {
  CSearchProcessWnd window(&media);
  window.Create(nullptr, kScanWndWidth, 200);
  window.ShowModal();
  // A medium without a session gives an empty list, so a later Named() returns null.
  return media[0].session ? media[0].session->Listed() : std::vector<app::ListedRecord>{};
}

const app::ListedRecord* Named(const std::vector<app::ListedRecord>& rows, std::string_view name) {
  for (const app::ListedRecord& row : rows) {
    const std::string_view found = row.entry.record.Name();
    // "_lip0001.mp4" matches "clip0001.mp4". Two empty names are already equal, so substr(1) is
    // never reached with an empty string. The result points into `rows`.
    if (found == name || (found.size() == name.size() && found.substr(1) == name.substr(1))) return &row;
  }
  return nullptr;
}

void WhenControlShows(QWidget& window, const QString& name, std::function<void()> action) {
  // As a child of the window, the timer dies with it and cannot fire on a destroyed window.
  auto* poll = new QTimer(&window);
  QObject::connect(poll, &QTimer::timeout, &window, [&window, poll, name, action] {
    auto* control = window.findChild<QWidget*>(name);
    if (control == nullptr || control->isHidden()) return;
    // Stopped first, because an action that runs its own event loop would otherwise be started
    // again by the next tick.
    poll->stop();
    action();
  });
  poll->start(10);
}

void WhenWindowShows(const QString& objectName, std::function<void(QWidget&)> action) {
  auto* clock = new QElapsedTimer;
  clock->start();
  auto* poll = new QTimer;
  QObject::connect(poll, &QTimer::timeout, [poll, clock, objectName, action] {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (top->objectName() != objectName || !top->isVisible()) continue;
      poll->stop();
      // The timer is inside its own signal here, so it is deleted later and not at once.
      poll->deleteLater();
      delete clock;
      action(*top);
      return;
    }
    // After a minute the polling ends quietly; the test notices only by the results the action did
    // not fill in.
    if (clock->elapsed() > 60000) {
      poll->stop();
      poll->deleteLater();
      delete clock;
    }
  });
  poll->start(10);
}

QWidget* OpenMessageBox() {
  for (QWidget* top : QApplication::topLevelWidgets())
    if (top->objectName() == QLatin1String("UIMessageBox") && top->isVisible()) return top;
  return nullptr;
}

QTimer* AnswerNextBox(const QString& button, QString* seen, std::shared_ptr<std::atomic<bool>> release,
                      QStringList* captions) {
  auto* poll = new QTimer;
  auto tries = std::make_shared<int>(0);
  QObject::connect(poll, &QTimer::timeout, [poll, tries, button, seen, release, captions] {
    QWidget* box = OpenMessageBox();
    // 500 ticks of 10 ms give the box about five seconds to open.
    if (box == nullptr && ++*tries < 500) return;
    poll->stop();
    poll->deleteLater();
    if (box == nullptr) return;
    if (release) {
      // The worker goes on to its next report and waits there while the box is open.
      *release = true;
      QTest::qWait(30);
    }
    if (seen) *seen = box->findChild<QLabel*>(QStringLiteral("message"))->text();
    if (captions) {
      auto* ok = box->findChild<QPushButton*>(QStringLiteral("okbtn"));
      auto* cancel = box->findChild<QPushButton*>(QStringLiteral("cancelbtn"));
      *captions = QStringList{ok->text(), cancel->text(), ok->isDefault() ? ok->text() : cancel->text()};
    }
    // A real key press leaves the choice to the default button; any other value names the button
    // to click.
    if (button == QLatin1String("Return")) QTest::keyClick(box, Qt::Key_Return);
    else if (auto* answer = box->findChild<QAbstractButton*>(button)) answer->click();
  });
  poll->start(10);
  return poll;
}

void StopAtFirstReport(CTaskWnd& window, const QString& stopButton, const QString& answer, QString* question,
                       const QString& shotName, QStringList* captions) {
  auto release = std::make_shared<std::atomic<bool>>(false);
  auto reports = std::make_shared<std::atomic<int>>(0);
  QPointer<CTaskWnd> target(&window);
  // The hook runs on the worker's thread after this function has returned, hence the shared
  // counters. `question` and `captions` are plain pointers and must stay valid until the window
  // ends.
  window.Task().SetReportHook([=] {
    if (++*reports != 1) return;
    QMetaObject::invokeMethod(target.data(), [=] {
      if (!shotName.isEmpty()) SaveScreenshot(shotName, target->Snapshot());
      // Starts waiting before the click, which may not return until the question is answered.
      AnswerNextBox(answer, question, release, captions);
      target->FindControl<QAbstractButton>(stopButton)->click();
    }, Qt::QueuedConnection);
    // The wait is limited to about five seconds, so a question that never opens cannot hang the
    // worker.
    for (int i = 0; i < 500 && !*release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  });
}

}  // namespace zelvo::ui::test
