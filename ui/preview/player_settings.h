// Which program plays audio and video previews, read from "config.ini":
//
//   [Preview]
//   Player=mpv
//   PlayerOptions=--force-window=yes
//
// Player is a program name looked up in PATH or a full path; the options are
// split at blanks and come before the file, which always follows "--" as one
// argument. Nothing here goes through a shell. mpv's window opens over the
// program's window (a "--geometry" option of the user's own wins).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zelvo::ui {

inline constexpr const char* kDefaultPlayer = "mpv";
// A window kept open for audio too, so that it can be closed.
inline constexpr const char* kDefaultPlayerOptions = "--force-window=yes";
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

// Where the player's window goes, in the screen's device pixels; empty: where
// the player puts it.
struct PlayerPlace {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool empty() const { return width <= 0 || height <= 0; }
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

// The player's argument list: program, options, "--", file; for mpv with no
// "--geometry" of its own, the place as "--geometry=WxH+X+Y" after the options.
std::vector<std::string> PlayerArguments(const PlayerSettings& settings, const std::filesystem::path& file,
                                         const PlayerPlace& place = {});

}  // namespace zelvo::ui
