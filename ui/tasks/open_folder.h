// Showing a folder of the program's output (recovered files, a repaired clip)
// in the desktop's file manager.
#pragma once

#include <filesystem>

class QWidget;

namespace zelvo::ui {

// Opens `folder` in the file manager; where none takes it, an information
// box over `owner` says so and names the folder. False in that case.
bool OpenFolderOrSay(QWidget* owner, const std::filesystem::path& folder);

}  // namespace zelvo::ui
