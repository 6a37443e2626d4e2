// Which program plays audio and video previews, read from "config.ini":
//
//   [Preview]
//   Player=mpv
//   PlayerOptions=--force-window=yes --geometry=326x189+845+260
//
// Player is a program name looked up in PATH or a full path; the options are
// split at blanks and come before the file, which always follows "--" as one
// argument. Nothing here goes through a shell.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zelvo::ui {

inline constexpr const char* kDefaultPlayer = "mpv";
// A small window at a fixed place, kept open for audio so it can be closed.
inline constexpr const char* kDefaultPlayerOptions = "--force-window=yes --geometry=326x189+845+260";
// How the setting is named in messages.
inline constexpr const char* kPlayerSettingName = "Player in the [Preview] section of config.ini";

struct PlayerSettings {
  std::string program = kDefaultPlayer;
  std::vector<std::string> options;
  // After the player has ended, how many rounds of `roundMs` its output is
  // still awaited before it counts as never having started.
  int settleRounds = 100;
  int roundMs = 5;
};

// The options text split at blanks (spaces and tabs); empty parts dropped.
std::vector<std::string> SplitPlayerOptions(const std::string& text);

// Player and its PlayerOptions from the first file in `files` that names a
// player (the user's settings before the shipped ones), so that options
// meant for one player never reach another; without one, mpv with the
// default options.
PlayerSettings ReadPlayerSettings(const std::vector<std::filesystem::path>& files);

// The user's config.ini, then the shipped one.
PlayerSettings LoadPlayerSettings();

// The player's argument list: program, options, "--", file.
std::vector<std::string> PlayerArguments(const PlayerSettings& settings, const std::filesystem::path& file);

}  // namespace zelvo::ui
