// The platform's table of whole disks. A "disk number" everywhere in the
// program is a device's position among all entries of <root>/sys/block in
// disk order (loop devices last, names in natural order); the table lists
// the disks that can hold user data, so numbers may have gaps. Attaching or
// detaching a loop device moves no other disk's number.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zelvo {

struct PlatformDisk {
  uint32_t number = 0;
  std::string name;                 // kernel name, e.g. "sda", "mmcblk0", "loop3"
  std::filesystem::path devicePath; // e.g. /dev/sda
  uint64_t sizeBytes = 0;
  uint32_t logicalSectorSize = 512;
  bool removable = false;
  std::string transport;            // "usb", "mmc", "loop" or "" when not known
  uint64_t diskSequence = 0;        // changes whenever the medium changes; 0 when unknown
};

// A partition (or any stretch) of a disk: its first sector counted in the
// disk's logical sector size and its length in the same unit.
struct PartitionWindow {
  uint32_t diskNumber = 0;
  uint64_t firstSector = 0;
  uint64_t sectorCount = 0;
  uint32_t bytesPerSector = 512;
};

// Lists the disks; `root` replaces "/" so tests can use a fake sysfs tree.
std::vector<PlatformDisk> ListPlatformDisks(const std::filesystem::path& root = "/");

// The device node of a disk number; 2 when there is no such disk.
int32_t DiskDevicePath(uint32_t diskNumber, std::filesystem::path& out,
                       const std::filesystem::path& root = "/");

// Removable: sysfs says so, or the disk sits on a USB or MMC/SD transport.
bool IsRemovableDisk(uint32_t diskNumber, const std::filesystem::path& root = "/");
bool IsRemovableBlockDevice(const std::string& kernelName, const std::filesystem::path& root = "/");
// "usb", "mmc", "loop" or "" for a whole-disk kernel name.
std::string BlockDeviceTransport(const std::string& kernelName, const std::filesystem::path& root = "/");

int32_t GetDiskLengthBytes(uint32_t diskNumber, uint64_t& bytes);

// Resolves a partition node such as /dev/sdb1 to its disk and window. A whole
// disk node resolves to the whole disk. 2 when the path is no block device
// of the table.
int32_t ResolveBlockDevice(const std::filesystem::path& device, PartitionWindow& out,
                           const std::filesystem::path& root = "/");
// The same for a device named by its numbers (st_rdev's major and minor).
int32_t ResolveDeviceNumbers(uint32_t major, uint32_t minor, PartitionWindow& out,
                             const std::filesystem::path& root = "/");

// Free bytes and file-system name of a mounted volume, named by any path on
// it. The name is the one the volume goes by ("FAT32", "FAT", "NTFS", "ext4"):
// FAT and NTFS mounts are told apart by probing the device they come from.
int32_t GetVolumeFreeBytes(const std::filesystem::path& mountRoot, uint64_t& bytes);
int32_t GetVolumeFileSystemName(const std::filesystem::path& mountRoot, std::string& name);

#ifdef _WIN32
// The disk windows of the volume that holds `path` (its extents); empty when
// they cannot be told.
std::vector<PartitionWindow> VolumeWindowsOfPath(const std::filesystem::path& path);
#endif

// Size of a file in bytes.
int32_t GetFileLength(const std::filesystem::path& path, uint64_t& bytes);

}  // namespace zelvo
