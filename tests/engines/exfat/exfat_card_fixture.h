// Camera cards written by the exFAT FUSE driver for the exFAT engine tests:
// the card's deleted files by "folder path + name" with their bytes, and
// the scan of an image by any engine as the same map.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engines/api/recovery_engine.h"

namespace zelvo::test {

using FileBytes = std::map<std::string, std::vector<uint8_t>>;

// Writes camera folders, long and non-ASCII names, a file fragmented into
// the holes of deleted fillers and a deleted folder under `root` (a mounted
// card), deletes some of it, and returns what was deleted. `clusterBytes`
// sizes the fillers.
struct CameraCard {
  FileBytes deleted;                   // intact on the card
  FileBytes live;                      // still on the card
  std::vector<std::string> overwritten;  // deleted, their clusters written over since
};
CameraCard WriteCameraCard(const std::filesystem::path& root, uint32_t clusterBytes);

// Recovers every file `engine` found into `out` and returns them by
// "folder path + name"; folders with `folderDeleted` are listed in `deletedFolders`.
FileBytes RecoverAll(IFileRecoveryParse& engine, const std::filesystem::path& out,
                     std::vector<std::string>* deletedFolders = nullptr);

// What tsk_recover restores from the image, by path (empty when it is missing).
FileBytes PeerRecover(const std::filesystem::path& image, const std::filesystem::path& out);

}  // namespace zelvo::test
