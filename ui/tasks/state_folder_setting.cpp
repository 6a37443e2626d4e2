/*
 * Takes the state folder from the first settings file that gives a non-empty value, trying the
 * user's file before the program's own.
 */
#include "ui/tasks/state_folder_setting.h"

#include "shell/ini_file.h"
#include "shell/program_folders.h"

namespace zelvo::ui {

std::filesystem::path ReadStateFolderSetting(const std::vector<std::filesystem::path>& files) {
  for (const auto& file : files) {
    const auto document = ReadIniFile(file);
    // An unreadable or missing file is no error; the next one is tried.
    if (!document) continue;
    const auto folder = document->Value("Scan", "StateFolder");
    if (folder && !folder->empty()) return *folder;
  }
  return {};
}

std::filesystem::path LoadStateFolderSetting() {
  return ReadStateFolderSetting({UserConfigFolder() / "config.ini", ProgramDataFolder() / "config.ini"});
}

}  // namespace zelvo::ui
