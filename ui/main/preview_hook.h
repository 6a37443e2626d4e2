// Where the results page hands the selected found file to the preview pane
// ("PreviewEdit"). The preview builds on the preview window of ui/tasks; until
// a pane registers its handler, selecting a file shows nothing.
#pragma once

#include <QWidget>

#include <functional>

#include "engines/api/recovery_engine.h"

namespace zelvo::ui {

using PreviewHandler = std::function<void(QWidget* pane, IFileRecoveryParse* engine, const FoundFileRecord& record)>;

// Installed once at start-up by the preview pane (user-interface thread only).
void SetPreviewHandler(PreviewHandler handler);

// Shows `record` of `engine` in `pane`; nothing without a handler.
void ShowPreviewFor(QWidget* pane, IFileRecoveryParse* engine, const FoundFileRecord& record);

}  // namespace zelvo::ui
