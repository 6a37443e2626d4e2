// Reading the kernel's block-device tree (/sys/block) and the mount table
// (/proc/self/mountinfo). Every reader takes a `root` that replaces "/", so
// tests and fuzzers can hand in a fake tree; the text parsers take plain text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/device_facts.h"
#include "storage/disk_table.h"

namespace zelvo {

// A sysfs number such as the content of "size" ("2048\n"); nullopt for
// anything that is not a plain decimal number that fits in 64 bits.
std::optional<uint64_t> ParseSysfsNumber(std::string_view text);
// The content of a "dev" file ("259:3\n").
std::optional<DeviceNumbers> ParseDeviceNumbers(std::string_view text);

struct SysPartition {
  std::string name;         // "sdb1", "loop0p2"
  uint32_t number = 0;      // content of "partition"
  uint64_t start512 = 0;    // first sector in 512-byte units
  uint64_t size512 = 0;     // length in 512-byte units
  DeviceNumbers dev;
};

struct SysBlockDevice {
  std::string name;           // "sda", "mmcblk0", "loop3"
  DeviceNumbers dev;
  uint64_t size512 = 0;       // length in 512-byte units
  uint32_t logicalBlockSize = 512;
  bool removableFlag = false; // the "removable" attribute
  std::string transport;      // "usb", "mmc", "loop" or ""
  uint64_t diskSequence = 0;  // "diskseq"; 0 when the kernel has none
  std::string backingFile;    // loop devices: the attached file
  std::vector<SysPartition> partitions;  // ascending by start
};

// "usb", "mmc" or "" from the target of a /sys/block/<name> link, e.g.
// "../devices/pci0000:00/0000:00:14.0/usb2/2-1/.../block/sdb".
std::string TransportFromSysfsLink(std::string_view linkTarget);

// Removable: the kernel's flag, or a USB or MMC/SD transport.
bool IsRemovable(const SysBlockDevice& device);

// Whether a device can hold user data: no RAM disks, compressed swap,
// floppies, unattached loop devices or drives without a medium.
bool HoldsUserData(const SysBlockDevice& device);

// Reads one device's entry under <root>/sys/block/<name>; nullopt when the
// folder is missing.
std::optional<SysBlockDevice> ReadSysBlockDevice(const std::filesystem::path& root, const std::string& name);

// Every device under <root>/sys/block, sorted by name (no filtering).
std::vector<SysBlockDevice> ReadSysBlockDevices(const std::filesystem::path& root);

// The order that gives disks their numbers: loop devices after all others,
// names in natural order ("loop2" before "loop10"). Attaching and detaching
// a loop device keeps its entry, and new loop devices come last, so test and
// image disks never move the numbers of other disks.
bool DiskOrderLess(const std::string& a, const std::string& b);
// Every device in disk order: a device's position is its disk number.
std::vector<SysBlockDevice> ReadSysBlockDevicesInDiskOrder(const std::filesystem::path& root);

// The disk-table row of a device with disk number `number`.
PlatformDisk PlatformDiskFrom(const SysBlockDevice& device, uint32_t number, const std::filesystem::path& root);

// Resolves the \040-style octal escapes the kernel uses in mount fields.
std::string DecodeMountField(std::string_view field);
// Parses mountinfo text; malformed lines are left out.
std::vector<MountInfoEntry> ParseMountInfo(std::string_view text);
// Reads <root>/proc/self/mountinfo.
std::vector<MountInfoEntry> ReadMountInfo(const std::filesystem::path& root);

// The mount whose files carry these device numbers (the last one mounted
// when there are several), or nullptr.
const MountInfoEntry* FindMountByDevice(const std::vector<MountInfoEntry>& mounts, DeviceNumbers dev);

}  // namespace zelvo
