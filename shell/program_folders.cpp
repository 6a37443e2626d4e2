/*
 * Finds the shipped files from the running executable's position and the user's settings from the
 * environment; no folder is created here.
 */
#include "shell/program_folders.h"

#include <cstdlib>

namespace zelvo {

namespace fs = std::filesystem;

fs::path ExecutableFolder() {
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  // If both the link and the current folder are unreadable, the result is an empty path, not an
  // exception.
  return error ? fs::current_path(error) : self.parent_path();
}

fs::path ProgramDataFolderFor(const fs::path& executableFolder) {
  const fs::path installed = executableFolder.parent_path() / "share" / "zelvo-video-recovery";
  std::error_code error;
  // A config.ini beside the executable wins; with neither present, the executable's folder is
  // still returned.
  if (!fs::exists(executableFolder / "config.ini", error) && fs::exists(installed / "config.ini", error)) {
    return installed;
  }
  return executableFolder;
}

const fs::path& ProgramDataFolder() {
  static const fs::path folder = ProgramDataFolderFor(ExecutableFolder());
  return folder;
}

fs::path UserConfigFolder() {
  fs::path base;
  const char* configHome = std::getenv("XDG_CONFIG_HOME");
  // A relative value is ignored, as if unset.
  if (configHome != nullptr && configHome[0] == '/') {
    base = configHome;
  } else {
    const char* home = std::getenv("HOME");
    base = fs::path(home != nullptr && home[0] != '\0' ? home : "/") / ".config";
  }
  return base / "ZelvoVideoRecovery";
}

}  // namespace zelvo
