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
// (or the path cannot be opened).
bool ProbeFileSystem(const std::filesystem::path& path, FileSystemProbe& out);

// The partition table entries of a whole disk; empty when it has none.
std::vector<PartitionTypeInfo> ProbePartitionTypes(const std::filesystem::path& disk);

}  // namespace zelvo
