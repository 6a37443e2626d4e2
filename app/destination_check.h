// Whether a recovery destination lies on the medium being scanned: writing
// there could overwrite the very sectors that hold the lost files.
#pragma once

#include <filesystem>
#include <string>

#include "app/scan_target.h"

namespace zelvo::app {

// Why `destination` (which may not exist yet) is stored on the scanned
// medium, or "" when it is not. The destination's file system is followed
// down every layer it is stored on (partition to disk, device mapper and
// RAID to their slaves, loop device to its backing file, FUSE mount to its
// source, file to the file system holding it); it is on the medium when any
// layer is the target image (the same file by device and inode) or overlaps
// the target's window of its disk. `root` replaces "/" for sysfs and the
// mount table.
std::string DestinationOnMedium(const std::filesystem::path& destination, const OpenedTarget& target,
                                const std::filesystem::path& root = "/");

}  // namespace zelvo::app
