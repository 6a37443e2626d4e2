#pragma once
#include <QString>

namespace zelvo::ui {

// Prepares the application for skinned windows: the built-in skin, the
// skin folder from the settings (empty for none), the Fusion style over the
// desktop palette, the skin's style sheet, the desktop's icon theme and
// what screen readers are told of the skin's own windows.
// Call once after the QApplication exists.
void InitSkinToolkit(const QString& skinFolder = {});

}  // namespace zelvo::ui
