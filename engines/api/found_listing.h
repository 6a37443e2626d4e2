// Every record an engine found, walked folder by folder from the root
// (breadth first) through the engine interface, with each record's folder
// path and the depth of the key it is filed under.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engines/api/recovery_engine.h"

namespace zelvo {

// A record as the listing tells records apart: volume, engine kind, record id.
struct FoundRecordKey {
  uint16_t volume = 0;
  uint32_t kind = 0;
  uint32_t id = 0;
  auto operator<=>(const FoundRecordKey&) const = default;
};
inline FoundRecordKey KeyOf(const FoundFileRecord& record) {
  return {record.volumeLetter, record.engineKind, record.recordId};
}

struct FoundEntry {
  FoundFileRecord record;
  std::string folderPath;  // "A/B/" (empty in the root)
  uint32_t depth = 0;      // depth of the folder key that lists the record
  // The folder whose listing holds the record (volume, engine kind, record
  // id); record id 0 in the root.
  FoundRecordKey parent{};
};

// Files and folders in listing order: the root's records, then each folder's
// in the order met. Stops at the first listing error and returns it.
int32_t CollectFoundFiles(IFileRecoveryParse& engine, std::vector<FoundEntry>& out);
// The same walk, each entry handed to `each` as it is met.
int32_t CollectFoundFiles(IFileRecoveryParse& engine, const std::function<void(FoundEntry&& entry)>& each);

}  // namespace zelvo
