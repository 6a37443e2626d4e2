#include "ui/program/program_run.h"

#include <QApplication>
#include <QFileInfo>

#include <filesystem>
#include <memory>

#include "engines/deep/saved_scans.h"
#include "shell/crash_report.h"
#include "shell/player_processes.h"
#include "ui/program/main_window.h"
#include "ui/program/program_icon.h"
#include "ui/program/qt_translations.h"
#include "ui/program/single_instance.h"
#include "ui/program/termination_signals.h"
#include "ui/program/texts.h"
#include "ui/tasks/task_texts.h"
#include "ui/toolkit/popup/message_box.h"
#include "ui/toolkit/toolkit_init.h"

namespace zelvo {
namespace {

// "zelvo-video-recovery IMAGE": the image's absolute path, if it is a file.
QString ImageArgument() {
  const QStringList arguments = QApplication::arguments();
  if (arguments.size() < 2 || arguments[1].startsWith(QLatin1Char('-'))) return {};
  const QString image = QFileInfo(arguments[1]).absoluteFilePath();
  return QFileInfo(image).isFile() ? image : QString();
}

// Lists the image on the disk page (once) and selects it. Not while a task
// window runs: the media are lent to it.
void OpenImage(CProgramWindow& window, const QString& image) {
  if (QApplication::activeModalWidget() != nullptr) return;
  window.DiskPage().Prepare(ui::TaskMode::kRecover);
  window.ShowDiskPage();
  if (window.DiskPage().SelectRowOfTarget(image)) return;
  window.DiskPage().AddImageFileEntry(image);
  window.DiskPage().SelectRowOfTarget(image);
}

// Runs the windows until the last one closes; the toolkit's resources are
// gone when this returns.
int RunWindows(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setApplicationName(QString::fromLatin1(kProductName));
  QApplication::setDesktopFileName(QStringLiteral("zelvo-video-recovery"));
  UseQtTranslations(CurrentLanguageLocale());
  QApplication::setWindowIcon(ProgramIcon());

  const QString image = ImageArgument();
  CSingleInstance instance;
  if (!instance.Acquire()) {
    // The running copy lists the image this one was started with.
    if (instance.AskToShow(3000, image) != CSingleInstance::Answer::Shown) ShowAlreadyRunning();
    return 0;
  }

  // The picture component and the system libraries the windows need are
  // linked in; nothing is registered at start-up on this platform.
  const CTerminationSignals termination;
  ui::InitSkinToolkit();
  const auto window = std::make_unique<CProgramWindow>();
  // "zelvo-video-recovery IMAGE" opens with that image listed and selected,
  // and so does a later copy started with one.
  if (!image.isEmpty()) OpenImage(*window, image);
  instance.SetWindow(window.get());
  instance.SetImageHandler([&window](const QString& later) { OpenImage(*window, later); });
  window->show();
  window->activateWindow();
  window->setFocus();
  const int status = QApplication::exec();
  instance.SetWindow(nullptr);
  return status;
}

}  // namespace

void ShowAlreadyRunning() {
  // The first copy has no window yet (or does not answer): the skinned box
  // says so, without an owner.
  ui::InitSkinToolkit();
  QString text = LocalText("MSG1311");
  if (text.isEmpty()) text = QStringLiteral("Zelvo Video Recovery is running.");
  ui::ShowMessageBox(ui::kMessageInformation, nullptr, text, ui::LanguageTexts());
}

int RunProgram(int argc, char** argv) {
  // First of all, so that any later crash leaves a report.
  InstallCrashHandler(ApplicationDataFolder());

  const int status = RunWindows(argc, argv);

  // After the toolkit: the players the preview started (only those), then
  // the temporary preview video they played.
  EndPlayerProcesses();
  std::error_code ignored;
  std::filesystem::remove(ScanLogFolder() / "tmp.avi", ignored);
  return status;
}

}  // namespace zelvo
