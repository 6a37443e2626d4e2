// Facts about this machine's block devices and mounts as the platform layer
// reports them: plain values, shared by the volume catalogue and the
// platform code that gathers them.
#pragma once

#include <cstdint>
#include <string>

namespace zelvo {

struct DeviceNumbers {
  uint32_t major = 0;
  uint32_t minor = 0;
  bool operator==(const DeviceNumbers&) const = default;
};

// One line of mountinfo.
struct MountInfoEntry {
  uint32_t mountId = 0;
  uint32_t parentId = 0;
  DeviceNumbers dev;       // st_dev of files on the mount
  std::string fsRoot;      // the folder of the file system that is mounted
  std::string mountPoint;  // decoded (octal escapes resolved)
  std::string fsType;      // "ext4", "vfat", "fuseblk", ...
  std::string source;      // "/dev/sdb1", "proc", ...
};

struct FileSystemProbe {
  std::string type;     // blkid's TYPE: "vfat", "ntfs", "exfat", "ext4", ...
  std::string version;  // blkid's VERSION: "FAT32", "FAT16", "FAT12", ...
  std::string label;
};

// The type a probe reports for a device that the user may not read: what it
// holds cannot be told without rights.
inline constexpr char kUnknownFileSystem[] = "unknown";

struct PartitionTypeInfo {
  uint32_t number = 0;    // as the kernel numbers the partition
  uint8_t typeByte = 0;   // MBR partition type; 0 on tables without one (GPT)
  bool extended = false;  // an MBR extended container that holds logical partitions
};

}  // namespace zelvo
