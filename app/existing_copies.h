// Copies a recovery finds already in its destination: a file recovered by
// an earlier run into the same folder, byte for byte, and the room the
// files still to be written need.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/recover_plan.h"

namespace zelvo::app {

// The files in the folders a recovery copies into, each folder read once
// (when a copy first lands there) and kept by size, so that a run of many
// copies of one name compares each with the few of its size.
class ExistingCopies {
 public:
  // A file in `folder` other than `copy` with the same bytes, named
  // `cleanName`, one of its "(n)" forms or its incomplete form's; empty
  // when none.
  std::filesystem::path IdenticalTo(const std::filesystem::path& copy, const std::filesystem::path& folder,
                                    const std::string& cleanName);
  // A copy that stays: later copies are compared with it too.
  void Add(const std::filesystem::path& copy);

 private:
  using BySize = std::multimap<uint64_t, std::filesystem::path>;
  BySize& FolderFiles(const std::filesystem::path& folder, const std::filesystem::path& leaveOut);

  std::unordered_map<std::string, BySize> folders_;
};

// Bytes the planned copies will write into `root`; with `skipExisting`, a
// file whose name in its folder already holds a file of its size is not
// counted (it is most likely left out). No copy, and not all of them
// together, can hold more than the `mediumBytes` the target has (a record
// that claims more ends short), so that is the most counted.
uint64_t BytesToWrite(const std::vector<PlannedCopy>& planned, const std::filesystem::path& root, bool skipExisting,
                      uint64_t mediumBytes);

// "needs 44.0 MB, 5.00 MB free on DIR" when the file system holding
// `destination` (or the nearest folder above it that exists) has less room
// than `bytes`; "" when it has enough or cannot tell.
std::string FreeSpaceShortfall(const std::filesystem::path& destination, uint64_t bytes);

}  // namespace zelvo::app
