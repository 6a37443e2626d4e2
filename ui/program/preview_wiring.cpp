/*
 * Joins the preview session to the preview task window: the handler passes a record to the
 * session, along with a callback that has the file copied out.
 */
#include "ui/program/preview_wiring.h"

#include <QPointer>

#include "ui/preview/preview_session.h"
#include "ui/tasks/preview_process_wnd.h"

namespace zelvo {
namespace {

// Pictures may come back in memory up to this size.
constexpr size_t kPreviewBufferBytes = 20u << 20;

}  // namespace

ui::PreviewHandler MakePreviewHandler(QWidget* mainWindow) {
  QPointer<ui::CPreviewSession> session = new ui::CPreviewSession(mainWindow);
  QPointer<QWidget> owner = mainWindow;
  return [session, owner](QWidget* pane, IFileRecoveryParse* engine, const FoundFileRecord& record) {
    // The session goes with the main window that owns it; the QPointer then reads null and a late
    // call does nothing.
    if (!session || engine == nullptr) return;
    // The engine is captured as a bare pointer, so it must outlive the session's use of this
    // callback.
    session->ShowPreview(pane, record, [owner, engine](const FoundFileRecord& found, std::filesystem::path& tempPath) {
      ui::PreviewOutput output;
      output.buffer.resize(kPreviewBufferBytes);
      const int code = ui::RunPreviewWindow(owner, engine, found, &output);
      tempPath = output.tempPath;
      return code;
    });
  };
}

}  // namespace zelvo
