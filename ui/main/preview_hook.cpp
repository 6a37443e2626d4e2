/*
 * Holds one preview handler for the whole program; setting replaces it, and showing does nothing
 * while it is empty.
 */
#include "ui/main/preview_hook.h"

namespace zelvo::ui {
namespace {

PreviewHandler& Handler() {
  static PreviewHandler handler;
  return handler;
}

}  // namespace

void SetPreviewHandler(PreviewHandler handler) { Handler() = std::move(handler); }

void ShowPreviewFor(QWidget* pane, IFileRecoveryParse* engine, const FoundFileRecord& record) {
  if (Handler()) Handler()(pane, engine, record);
}

}  // namespace zelvo::ui
