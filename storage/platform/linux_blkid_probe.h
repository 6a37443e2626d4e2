// File-system and partition-table probes through libblkid. The probes open
// the device or image read-only and only read from it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "storage/device_facts.h"

namespace zelvo {

// Looks for a file system on a device or image; false when none is found
// (or the path cannot be opened). A device that may not be read is not
// guessed at: true with type kUnknownFileSystem.
bool ProbeFileSystem(const std::filesystem::path& path, FileSystemProbe& out);

// The same for the window of `length` bytes at `offset` of a device or image.
bool ProbeFileSystemAt(const std::filesystem::path& path, uint64_t offset, uint64_t length, FileSystemProbe& out);

struct RawPartitionEntry;
struct RawPartitionTable {
  std::string scheme;  // blkid's table type: "dos", "gpt"; empty when none
  std::vector<RawPartitionEntry> entries;
};
// Reads the partition table of a disk or image as libblkid sees it when the
// medium is counted in `sectorSize`-byte sectors; false when the path cannot
// be probed.
bool ProbePartitionTable(const std::filesystem::path& path, uint32_t sectorSize, RawPartitionTable& out);

// The partition table entries of a whole disk; empty when it has none.
std::vector<PartitionTypeInfo> ProbePartitionTypes(const std::filesystem::path& disk);

}  // namespace zelvo
