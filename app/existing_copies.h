// Copies a recovery finds already in its destination: a file recovered by
// an earlier run into the same folder, byte for byte, and the room the
// files still to be written need.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "app/recover_plan.h"

namespace zelvo::app {

// A file in `folder` other than `copy` with the same bytes, named
// `cleanName`, its "(n)" forms or its incomplete form's; empty when none.
std::filesystem::path IdenticalFileBeside(const std::filesystem::path& copy, const std::filesystem::path& folder,
                                          const std::string& cleanName);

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
