// The results page's preview: one preview session for the main window, its
// files copied out by the preview task window.
#pragma once

#include <QWidget>

namespace zelvo {

// Installs the preview handler of the results page for `mainWindow`, which
// owns the session (and so its private folder) for its life.
void InstallPreview(QWidget* mainWindow);

}  // namespace zelvo
