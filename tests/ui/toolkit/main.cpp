// Runs every registered toolkit test class in one application, off screen
// or on an X display as the environment chooses.
#include <QApplication>
#include <QDir>
#include <QTest>
#include <memory>
#include <vector>

#include "tests/ui/toolkit/gui_test_support.h"
#include "ui/toolkit/toolkit_init.h"

namespace zelvo::ui::test {
namespace {

std::vector<QObject* (*)()>& Registry() {
  static std::vector<QObject* (*)()> makers;
  return makers;
}

}  // namespace

void RegisterTest(QObject* (*make)()) { Registry().push_back(make); }

bool SaveScreenshot(const QString& name, const QImage& image) {
  const QString folder = QStringLiteral(ZELVO_SCREENSHOT_DIR);
  QDir().mkpath(folder);
  const QString suffix = qEnvironmentVariable("ZELVO_SHOT_SUFFIX", QStringLiteral("@1x"));
  return !image.isNull() && image.save(folder + '/' + name + suffix + QStringLiteral(".png"));
}

}  // namespace zelvo::ui::test

int main(int argc, char** argv) {
  // The data and settings folders each test entry names are made first: a
  // data folder whose parent is missing is no place for the program's state,
  // which then falls back to a folder every program of this user shares
  // (/dev/shm/zelvo-UID), where two test programs running at once would
  // write the same preview file.
  for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
    if (const QString folder = qEnvironmentVariable(name); !folder.isEmpty()) QDir().mkpath(folder);
  }
  QApplication app(argc, argv);
  app.setFont(QFont(QStringLiteral("DejaVu Sans"), 10));
  zelvo::ui::InitSkinToolkit();
  // "ui_toolkit_tests CLASS [QTest options]" runs one test class.
  QString only;
  if (argc > 1 && argv[1][0] != '-') {
    only = QString::fromLocal8Bit(argv[1]);
    argv[1] = argv[0];
    --argc;
    ++argv;
  }
  int failures = 0;
  for (auto make : zelvo::ui::test::Registry()) {
    std::unique_ptr<QObject> test(make());
    if (!only.isEmpty() && only != QLatin1String(test->metaObject()->className())) continue;
    failures += QTest::qExec(test.get(), argc, argv);
  }
  return failures == 0 ? 0 : 1;
}
