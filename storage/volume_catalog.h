// The catalogue of what can be scanned: every partition of every disk with
// its file system, label, sizes and position, the unpartitioned stretches of
// those disks and the disks that carry no volume at all. It is rebuilt from
// scratch on every refresh; nothing of it is stored.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "storage/device_facts.h"
#include "storage/disk_table.h"

namespace zelvo {

// The letter of an entry that has none yet; numbering replaces it.
inline constexpr uint16_t kNoVolumeLetter = '*';

inline constexpr uint8_t kPartitionTypeNone = 0;
inline constexpr uint8_t kPartitionTypeFat = 6;
inline constexpr uint8_t kPartitionTypeNtfs = 7;
inline constexpr uint8_t kPartitionTypeFat32 = 11;
// A volume the user may not read, on a table that could not be read either.
inline constexpr uint8_t kPartitionTypeUnknown = 0xFF;

// One catalogue row, copied by value.
struct VolumeEntry {
  uint16_t letter = kNoVolumeLetter;  // after numbering: the entry's 1-based position
  uint8_t partitionType = 0;          // 7 NTFS, 11 FAT32, 6 FAT, 0 unpartitioned space, 0xFF unreadable
  int32_t diskNumber = -1;
  int32_t partitionNumber = -1;       // 0 for unpartitioned space and whole-disk volumes
  uint64_t totalBytes = 0;
  uint64_t usedBytes = 0;
  uint64_t freeBytes = 0;
  uint64_t start = 0;   // bytes while the entry is built, then sectors
  uint64_t length = 0;  // bytes while the entry is built, then sectors
  std::string fileSystem;  // "NTFS", "FAT32", "FAT", "exFAT", "ext4", ... (at most 32 characters)
  std::string rootPath;    // where the volume is mounted, empty when it is not
  std::string label;       // at most 128 characters
  // Where the entry lives on this machine.
  std::filesystem::path devicePath;  // the partition node, or the disk's node for other entries
  std::string diskName;              // kernel name of the disk ("sdb")
  uint64_t diskSequence = 0;         // the kernel's sequence number of the disk's medium
  uint32_t bytesPerSector = 512;     // unit of start and length once complete
  bool removable = false;
};

struct DiskGeometry {
  uint32_t heads = 255;           // tracks per cylinder
  uint32_t sectorsPerTrack = 63;
};

// One disk with its candidate volumes (start and length in bytes), as
// gathered from the platform; the input of AssembleCatalog.
struct DiscoveredDisk {
  PlatformDisk disk;
  DiskGeometry geometry;
  std::vector<VolumeEntry> volumes;
};

// An entry that lies on `disk`: its disk fields filled, the rest empty.
VolumeEntry EntryOnDisk(const PlatformDisk& disk);

// The partition type an entry gets: the file system name decides for NTFS,
// FAT32 and FAT (any case), otherwise the partition table's type byte.
uint8_t PartitionTypeFor(const std::string& fileSystem, uint8_t tableTypeByte);
// The name a volume's file system goes by: "FAT32" / "FAT" for FAT volumes,
// "NTFS", "exFAT", else blkid's type.
std::string VolumeFileSystemName(const FileSystemProbe& probe);

// The platform-free half of a refresh: keeps the candidates that have a
// partition type and a disk, sorts each disk's list by start, converts bytes
// to sectors, adds unpartitioned stretches longer than one cylinder and one
// whole-disk entry for a disk without volumes, and numbers every letterless
// entry with its 1-based position in the complete listing. `sectorSize`
// ends as the last disk's sector size.
std::map<int32_t, std::vector<VolumeEntry>> AssembleCatalog(std::vector<DiscoveredDisk> disks,
                                                            int32_t& sectorSize);

// Where the catalogue's facts come from. Every member has a working default;
// tests replace the root with a fake tree and the probes with fakes.
struct DiscoverySources {
  std::filesystem::path root = "/";
  std::function<bool(const std::filesystem::path& device, FileSystemProbe& out)> probeFileSystem;
  std::function<std::vector<PartitionTypeInfo>(const std::filesystem::path& disk)> probePartitionTypes;
  // Heads and sectors per track of a disk; false when the device reports none.
  std::function<bool(const std::filesystem::path& disk, DiskGeometry& out)> queryGeometry;
  // Size and free bytes of a mounted file system.
  std::function<bool(const std::filesystem::path& mountPoint, uint64_t& total, uint64_t& free)> querySpace;
};
// The sources of this machine (the defaults filled in).
DiscoverySources SystemDiscoverySources();

// Gathers disks and their candidate volumes; false when the block-device
// tree cannot be read at all.
bool GatherDisks(const DiscoverySources& sources, std::vector<DiscoveredDisk>& out);

// Mount point of a block device (partition or disk) named by its kernel
// name and device numbers; empty when it is not mounted. Replaces the drive
// letter lookup: a device counts as mounted when a mount's files carry its
// numbers or the mount names its node as source (FUSE file systems).
std::string FindMountPointForDevice(const std::string& kernelName, DeviceNumbers dev,
                                    const std::vector<MountInfoEntry>& mounts);
// The mount itself, or nullptr.
const MountInfoEntry* FindMountForDevice(const std::string& kernelName, DeviceNumbers dev,
                                         const std::vector<MountInfoEntry>& mounts);

class CVolumeCatalog {
 public:
  CVolumeCatalog() : sources_(SystemDiscoverySources()) {}
  explicit CVolumeCatalog(DiscoverySources sources);

  // Empties and rebuilds the catalogue; 1 when the block-device tree could be
  // read, 0 otherwise (the catalogue then stays empty). Resets the cursor.
  int RefreshVolumes();
  // 1 and the next entry (disks ascending, then each disk's list), or 0 after the last.
  int NextVolume(VolumeEntry& out);
  // 1; `out` holds copies of all entries in order.
  int ListVolumes(std::vector<VolumeEntry>& out) const;
  // Refreshes, then appends every entry of `previous` that no current entry
  // matches. An entry matches when it lies on the same medium (same disk
  // name and sequence number) at the same start: disk numbers are positions
  // in the device list and shift when a device goes, so they cannot tell.
  void FindVanishedVolumes(const std::vector<VolumeEntry>& previous, std::vector<VolumeEntry>& out);

  // The disks of the last refresh, by disk number.
  const std::vector<PlatformDisk>& Disks() const { return platformDisks_; }

  int32_t sectorSize = 512;

 private:
  DiscoverySources sources_;
  std::map<int32_t, std::vector<VolumeEntry>> disks_;
  std::vector<PlatformDisk> platformDisks_;
  size_t cursorDisk_ = 0;
  size_t cursorEntry_ = 0;
};

}  // namespace zelvo
