// The program's private folder for temporary preview copies: made with
// mkdtemp (mode 0700) in the application-data folder, next to where the
// engines write their extraction, so that taking a copy over is a rename.
// Each copy gets a numbered sub-folder of its own and keeps the found file's
// name (made safe), so the player shows it; files are mode 0600.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace zelvo::ui {

// The folder names start with this; RemoveStalePreviewFolders knows them by it.
inline constexpr const char* kPreviewFolderPrefix = "preview-";

// A found file's name as one harmless path component: '/', control
// characters and invalid UTF-8 become '_', at most 200 bytes (cut on a
// character boundary, the extension kept); "", "." and ".." become
// "preview". Blanks and a leading '-' stay: the path is absolute and
// follows "--" on the player's command line.
std::string SafePreviewName(std::string_view foundName);

class CPreviewFolder {
 public:
  explicit CPreviewFolder(const std::filesystem::path& parent);
  // Removes the folder with everything in it.
  ~CPreviewFolder();
  CPreviewFolder(const CPreviewFolder&) = delete;
  CPreviewFolder& operator=(const CPreviewFolder&) = delete;

  bool valid() const { return !path_.empty(); }
  int error() const { return error_; }
  const std::filesystem::path& path() const { return path_; }

  // Moves `extracted` (the engine's temporary file) into a new sub-folder
  // as SafePreviewName(foundName), mode 0600, copying when a rename cannot
  // cross file systems. Returns the new path, or empty with `error` set.
  std::filesystem::path Adopt(const std::filesystem::path& extracted, std::string_view foundName, int& error);
  // Removes one adopted copy and its sub-folder.
  void Remove(const std::filesystem::path& adopted);

 private:
  std::filesystem::path path_;
  int error_ = 0;
  uint64_t serial_ = 0;
};

// Removes the preview folders that an earlier run left in `parent` (one
// that crashed). Only for a single running copy of the program.
void RemoveStalePreviewFolders(const std::filesystem::path& parent);

}  // namespace zelvo::ui
