// The partition table at the start of a whole-disk image or disk: its
// entries as byte windows of the medium, checked against the medium's size
// and against each other. A table with faults still yields its sane entries.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "storage/medium.h"

namespace zelvo {

struct PartitionTableEntry {
  uint32_t number = 0;       // as the table numbers it: MBR logical partitions from 5 on
  uint64_t firstByte = 0;    // offset of the partition in the medium
  uint64_t lengthBytes = 0;  // cut to the medium's end when the table names more
  std::string type;          // MBR "0x0c", or the GPT type GUID
  std::string name;          // GPT partition name, when it has one
  bool truncated = false;    // the table's entry reaches past the end of the medium
};

struct PartitionTable {
  std::string scheme;         // "dos", "gpt", or empty when the medium has no table
  uint32_t sectorSize = 512;  // the unit the table counts in
  std::vector<PartitionTableEntry> entries;  // usable entries in table order; no extended containers
  std::vector<std::string> problems;         // what was wrong with the table, one sentence each
};

// The scheme as media lists show it: "MBR", "GPT", or "" without a table.
inline std::string SchemeDisplayName(const std::string& scheme) {
  return scheme.empty() ? "" : scheme == "gpt" ? "GPT" : scheme == "dos" ? "MBR" : scheme;
}

// A raw entry as the table states it, before any check.
struct RawPartitionEntry {
  uint32_t number = 0;
  uint64_t firstByte = 0;
  uint64_t lengthBytes = 0;
  std::string type;
  std::string name;
  bool extended = false;  // an MBR container of logical partitions
};

// Checks raw entries of a table counted in `sectorSize` against a medium of
// `mediumBytes`: containers and empty entries are left out, entries that
// start past the end are reported and dropped, entries that run past it are
// cut and reported, overlapping entries are reported and both kept (reading
// them twice loses nothing).
PartitionTable CheckPartitionEntries(std::string scheme, uint32_t sectorSize, const std::vector<RawPartitionEntry>& raw,
                                     uint64_t mediumBytes);

// The name people know a partition type by ("Microsoft basic data",
// "Linux filesystem", "FAT32 (LBA)"), or the type as stored when it is not
// one of the common ones. `type` is an MBR "0x0c" or a GPT type GUID.
std::string PartitionTypeName(const std::string& type);

// Reads the table of the image file or device at `path` (opened read-only).
// `sectorSize` 0 means "not known": a table counted in 512-byte sectors is
// tried first, then 4096-byte sectors, and the unit whose partitions start
// with a boot record wins. 0 with an empty scheme when there is no table.
int32_t ReadPartitionTable(const std::filesystem::path& path, IMedium& medium, uint32_t sectorSize,
                           PartitionTable& out);

}  // namespace zelvo
