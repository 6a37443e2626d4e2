// One exFAT directory entry set (a file entry, its stream extension and
// name entries), in use or deleted, checked and decoded.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "engines/api/found_file_record.h"
#include "engines/exfat/exfat_layout.h"

namespace zelvo {

struct ExfatEntrySet {
  bool deleted = false;
  uint32_t entryCount = 0;  // the file entry and its secondaries
  uint16_t attributes = 0;
  uint8_t streamFlags = 0;
  uint32_t firstCluster = 0;
  uint64_t validLength = 0;
  uint64_t dataLength = 0;
  FileTime created = 0;
  FileTime modified = 0;
  FileTime accessed = 0;
  std::string name;  // UTF-8

  bool folder() const { return (attributes & exfat_entry::kAttrDirectory) != 0; }
  bool noFatChain() const { return (streamFlags & exfat_entry::kFlagNoFatChain) != 0; }
};

// The set checksum over `entries` (whole entries), the checksum field of
// the first left out. With `asInUse` every entry's type counts with its
// in-use bit set, as it was when the set was written.
uint16_t ExfatSetChecksum(std::span<const uint8_t> entries, bool asInUse);

// Decodes the entry set that starts at `bytes` (a file entry, 0x85 or a
// deleted 0x05). False unless every secondary the set counts lies in the
// span and shares the file entry's in-use state, the second is a stream
// extension and the names follow it, the name length is 1-255 and fits the
// name entries, and the checksum matches (for a deleted set also the sum of
// its entries as they were in use).
bool ParseExfatEntrySet(std::span<const uint8_t> bytes, ExfatEntrySet& out);

// An exFAT timestamp with its 10-ms increment and UTC-offset byte as
// FILETIME (UTC when the offset is marked valid); false when out of range.
bool ExfatTimeToFileTime(uint32_t stamp, uint8_t tenMs, uint8_t utcOffset, FileTime& out);

}  // namespace zelvo
