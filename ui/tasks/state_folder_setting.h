// The folder the desktop program keeps its own files in while it scans and
// previews (scan logs, the saved-scan list, preview copies), read from
// "config.ini" at start-up, as `--state DIR` chooses it on the command line:
//
//   [Scan]
//   StateFolder=/path/to/a/folder/off/the/medium
//
// Empty or missing: the usual folder, or a fallback off the scanned medium.
#pragma once

#include <filesystem>
#include <vector>

namespace zelvo::ui {

// StateFolder of the [Scan] section of the first file in `files` that names
// one (the user's settings before the shipped ones); empty when none does.
std::filesystem::path ReadStateFolderSetting(const std::vector<std::filesystem::path>& files);

// The user's config.ini, then the shipped one.
std::filesystem::path LoadStateFolderSetting();

}  // namespace zelvo::ui
