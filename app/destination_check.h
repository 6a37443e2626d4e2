// Whether a recovery destination lies on the medium being scanned: writing
// there could overwrite the very sectors that hold the lost files.
#pragma once

#include <filesystem>
#include <string>

#include "app/scan_target.h"

namespace zelvo::app {

// Why `destination` (which may not exist yet) is stored on the scanned
// medium, or "" when it is not. For a block device: the destination's file
// system sits on that device, on a partition of that disk, or on something
// built on it (loop, device mapper). For an image: the file system is a
// mount of that image (a loop device backed by it, or a FUSE mount of it).
// `sysRoot` and `mountInfo` are replaceable for tests.
std::string DestinationOnMedium(const std::filesystem::path& destination, const OpenedTarget& target,
                                const std::filesystem::path& sysRoot = "/sys",
                                const std::filesystem::path& mountInfo = "/proc/self/mountinfo");

}  // namespace zelvo::app
