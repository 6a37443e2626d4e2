// Where the desktop program finds its shipped files and keeps the user's settings.
#pragma once

#include <filesystem>

namespace zelvo {

// The folder of the running executable.
std::filesystem::path ExecutableFolder();

// The folder holding "config.ini" and "Languages/": beside the executable in a
// build tree, or <prefix>/share/zelvo-video-recovery/ once installed. Worked
// out once.
const std::filesystem::path& ProgramDataFolder();
// The same choice for an executable in `executableFolder`.
std::filesystem::path ProgramDataFolderFor(const std::filesystem::path& executableFolder);

// $XDG_CONFIG_HOME/ZelvoVideoRecovery (default ~/.config/ZelvoVideoRecovery):
// the user's own settings, read over the shipped ones.
std::filesystem::path UserConfigFolder();

}  // namespace zelvo
