// Every record an engine found, walked folder by folder from the root
// (breadth first) through the engine interface, with each record's folder
// path and the depth of the key it is filed under.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engines/api/recovery_engine.h"

namespace zelvo {

struct FoundEntry {
  FoundFileRecord record;
  std::string folderPath;  // "A/B/" (empty in the root)
  uint32_t depth = 0;      // depth of the folder key that lists the record
};

// Files and folders in listing order: the root's records, then each folder's
// in the order met. Stops at the first listing error and returns it.
int32_t CollectFoundFiles(IFileRecoveryParse& engine, std::vector<FoundEntry>& out);

}  // namespace zelvo
