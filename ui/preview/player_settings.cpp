/*
 * Turns the [Preview] settings into a program with options, and these into the argument list for
 * one file. LoadPlayerSettings fixes the order of the files, ReadPlayerSettings stops at the first
 * that names a player, and PlayerArguments adds the window's place and the file.
 */
#include "ui/preview/player_settings.h"

#include <algorithm>

#include "shell/ini_file.h"
#include "shell/program_folders.h"

namespace zelvo::ui {

std::vector<std::string> SplitPlayerOptions(const std::string& text) {
  std::vector<std::string> parts;
  std::string part;
  // Quotes have no special meaning here, so a single option cannot contain a blank.
  for (const char c : text) {
    if (c == ' ' || c == '\t') {
      if (!part.empty()) parts.push_back(std::move(part));
      // A moved-from string has an unspecified value, so it is emptied explicitly.
      part.clear();
    } else {
      part.push_back(c);
    }
  }
  if (!part.empty()) parts.push_back(std::move(part));
  return parts;
}

PlayerSettings ReadPlayerSettings(const std::vector<std::filesystem::path>& files) {
  PlayerSettings settings;
  for (const auto& file : files) {
    const auto document = ReadIniFile(file);
    if (!document) continue;
    const auto program = document->Value("Preview", "Player");
    // A file without a player is skipped whole, its PlayerOptions included.
    if (!program || program->empty()) continue;
    settings.program = *program;
    // A named player without PlayerOptions gets no options, not the default ones.
    settings.options = SplitPlayerOptions(document->Value("Preview", "PlayerOptions").value_or(""));
    return settings;
  }
  settings.options = SplitPlayerOptions(kDefaultPlayerOptions);
  return settings;
}

PlayerSettings LoadPlayerSettings() {
  return ReadPlayerSettings({UserConfigFolder() / "config.ini", ProgramDataFolder() / "config.ini"});
}

namespace {

bool TakesPlace(const PlayerSettings& settings) {
  // Only the last path component is compared, so "/usr/bin/mpv" counts too.
  if (std::filesystem::path(settings.program).filename() != kDefaultPlayer) return false;
  for (const std::string& option : settings.options)
    if (option.rfind("--geometry", 0) == 0) return false;
  return true;
}

}  // namespace

std::vector<std::string> PlayerArguments(const PlayerSettings& settings, const std::filesystem::path& file,
                                         const PlayerPlace& place) {
  std::vector<std::string> arguments{settings.program};
  arguments.insert(arguments.end(), settings.options.begin(), settings.options.end());
  // A 640 × 360 place at (-40, 30) becomes "--geometry=640x360+0+30".
  if (!place.empty() && TakesPlace(settings)) {
    // mpv reads "-X" from the right edge: a window reaching past the left stays at 0.
    arguments.push_back("--geometry=" + std::to_string(place.width) + "x" + std::to_string(place.height) + "+" +
                        std::to_string(std::max(0, place.x)) + "+" + std::to_string(std::max(0, place.y)));
  }
  arguments.push_back("--");
  arguments.push_back(file.string());
  return arguments;
}

}  // namespace zelvo::ui
