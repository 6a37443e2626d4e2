#pragma once
// Shared helpers of the toolkit's GUI tests: driving modal windows and
// writing screenshots.
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QImage>
#include <QString>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <functional>

namespace zelvo::ui::test {

// Runs `action` on the first modal window once it shows (checked every
// 10 ms for up to 5 s, so a box that never opens fails instead of hanging).
inline void WhenModalShown(std::function<void(QWidget*)> action) {
  auto* clock = new QElapsedTimer;
  clock->start();
  auto* poll = new QTimer;
  QObject::connect(poll, &QTimer::timeout, [poll, clock, action] {
    QWidget* modal = QApplication::activeModalWidget();
    if ((modal != nullptr && modal->isVisible()) || clock->elapsed() > 5000) {
      poll->stop();
      poll->deleteLater();
      delete clock;
      if (modal != nullptr) action(modal);
    }
  });
  poll->start(10);
}

// Calls `action` with every window as it is about to show, while it lives
// (a window may be done before a poll would see it).
class CShowWatch : public QObject {
 public:
  explicit CShowWatch(std::function<void(QWidget*)> action) : action_(std::move(action)) {
    qApp->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show && watched->isWidgetType() && static_cast<QWidget*>(watched)->isWindow())
      action_(static_cast<QWidget*>(watched));
    return false;
  }

 private:
  std::function<void(QWidget*)> action_;
};

// Makes `window` the active one, also where no window manager does it (a
// bare X server); false when it never showed.
inline bool ActivateWindow(QWidget* window) {
  if (!QTest::qWaitForWindowExposed(window)) return false;
  window->activateWindow();
  if (!QTest::qWaitForWindowActive(window, 500)) QApplication::setActiveWindow(window);
  return window->isActiveWindow();
}

// Writes build/screenshots/NAME<suffix>.png; the suffix tells scale and
// platform apart ("@1x", "@2x", "-x11@1x").
bool SaveScreenshot(const QString& name, const QImage& image);

// A test class to run from main.
void RegisterTest(QObject* (*make)());

struct TestRegistration {
  explicit TestRegistration(QObject* (*make)()) { RegisterTest(make); }
};

}  // namespace zelvo::ui::test

#define ZELVO_GUI_TEST(Class)                                                              \
  static ::zelvo::ui::test::TestRegistration registration_##Class([]() -> QObject* { \
    return new Class;                                                                        \
  });
