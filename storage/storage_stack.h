// What a file system or a device is stored on, followed down to whole
// disks and image files: a partition lies on its parent disk, a device-mapper
// or RAID device on its slaves, a loop device on its backing file, a FUSE
// mount on the device or file it was mounted from (or, when its mount table
// entry names none, on what its server process holds open), and a file on
// the file system that holds it. Both the recovery and the imaging destination checks
// compare such places to make sure nothing is written onto the source.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zelvo {

// A stretch of something that stores bytes, in 512-byte units: a block
// device ("b:MAJOR:MINOR") or a regular file ("f:DEV:INODE").
struct StoredWindow {
  std::string holder;
  uint64_t start = 0;
  uint64_t length = 0;  // UINT64_MAX: to the end
};

// Every stretch a place occupies, on every layer below it.
struct StoragePlace {
  std::vector<StoredWindow> windows;
  // Mount points of FUSE file systems met on the way whose source could not
  // be told (no server found to look at): anything may lie below them.
  std::vector<std::string> undecided;
  bool Overlaps(const StoragePlace& other) const;
};

// A window of the block device with these numbers (length 0: the whole
// device), and what it lies on below. Files a loop device is backed by are
// included, but not the file systems those files sit on.
StoragePlace PlaceOfDeviceWindow(dev_t device, uint64_t start512, uint64_t length512,
                                 const std::filesystem::path& root = "/");

// A whole regular file.
StoragePlace PlaceOfFile(dev_t fileSystem, ino_t inode);

// Everything that a write to the file system whose files carry st_dev
// `fileSystem` may land on: the devices and files it is stored on, and the
// file systems that hold those files, recursively.
StoragePlace PlaceOfFileSystem(dev_t fileSystem, const std::filesystem::path& root = "/");

}  // namespace zelvo
