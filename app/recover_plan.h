// Which listed files a recovery copies and into which folder below the
// destination: the filter's picks, a folder picked by id standing for every
// file under it, laid out by category or as the found folder tree.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "app/scan_session.h"

namespace zelvo::app {

enum class CopyLayout {
  kByCategory,  // DIR/photo/NAME, DIR/video/NAME, ...; a folder picked by id: DIR/others/FOLDER/... as found
  kKeepPaths,   // DIR/FOUND/PATH/NAME, one tree as the scan lists it ("partition-N/" first on a partitioned target)
};

struct PlannedCopy {
  const ListedRecord* record = nullptr;
  // Below the destination root, every component cleaned (empty: the root
  // itself), unless the copy goes to the category folder of its name.
  std::filesystem::path folder;
  bool inCategory = true;
};

// The files `filter` picks from `listed`, each once, in listing order. A
// folder picked by id brings the files under it (those the filter's other
// criteria pass) into one folder named after it in its category folder,
// "(n)" when that name is taken in `root` unless `mergeFolders`, with the
// folders between as found.
std::vector<PlannedCopy> PlanCopies(const std::vector<ListedRecord>& listed, const RecoverFilter& filter,
                                    CopyLayout layout, const std::filesystem::path& root, bool mergeFolders);

// The folder a planned copy goes to (root / its folder, or the category folder).
std::filesystem::path CopyFolder(const std::filesystem::path& root, const PlannedCopy& copy);

}  // namespace zelvo::app
