// Steps the task-window tests share: a medium item for an image, a scan
// and a listing through their windows, a listed file by name, an action
// once a window shows a control, answering message boxes and stopping a
// task at its first report.
#pragma once

#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <filesystem>
#include <atomic>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "ui/tasks/scan_process_wnd.h"
#include "ui/tasks/task_wnd.h"

namespace zelvo::ui::test {

// A text of the current language's "Messages".
QString Msg(const char* key);

std::vector<ScanMediaItem> ImageItem(const std::filesystem::path& image);

// Runs the scan window over `media`; `before` sees the window before it shows.
int RunScan(std::vector<ScanMediaItem>& media, ScanKind kind,
            const std::function<void(CScanProcessWnd&)>& before = {});

// The listing of the first medium's session, made by the search window.
std::vector<app::ListedRecord> Search(std::vector<ScanMediaItem>& media);

// The row of `name`; a deleted FAT entry may have lost its first character.
const app::ListedRecord* Named(const std::vector<app::ListedRecord>& rows, std::string_view name);

// Runs `action` once `window` shows its control `name` (checked every 10 ms).
void WhenControlShows(QWidget& window, const QString& name, std::function<void()> action);

// Runs `action` on the top-level window named `objectName` once it shows
// (checked every 10 ms for up to 60 s).
void WhenWindowShows(const QString& objectName, std::function<void(QWidget&)> action);

// The message box that is open now, if any.
QWidget* OpenMessageBox();

// Answers the next message box with `button` ("okbtn" yes, "cancelbtn" no,
// "Return" the key) once it shows; `seen` gets its text, `captions` those of
// its buttons (ok, cancel, then the one Enter presses).
QTimer* AnswerNextBox(const QString& button, QString* seen = nullptr,
                      std::shared_ptr<std::atomic<bool>> release = {}, QStringList* captions = nullptr);

// Stops `window` at its first progress report: the worker waits there
// while `stopButton` is clicked on the user-interface thread, until the
// question is open; then it goes on into the task lock, which the open
// question holds. `answer` answers the question; `shotName` names a
// screenshot of the window taken then.
void StopAtFirstReport(CTaskWnd& window, const QString& stopButton, const QString& answer, QString* question,
                       const QString& shotName = {}, QStringList* captions = nullptr);

}  // namespace zelvo::ui::test
