// The results page's preview: one preview session for the main window, its
// files copied out by the preview task window.
#pragma once

#include <QWidget>

#include "ui/main/main_wnd.h"

namespace zelvo {

// The preview of the results page for `mainWindow`, which owns the preview
// session (and so its private folder) for its life.
ui::PreviewHandler MakePreviewHandler(QWidget* mainWindow);

}  // namespace zelvo
