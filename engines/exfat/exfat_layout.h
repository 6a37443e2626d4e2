// The exFAT on-disk layout: boot-region and directory-entry offsets, and the
// geometry of a volume read from its main (or backup) boot region.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace zelvo {

// Main boot sector.
namespace exfat_boot {
inline constexpr size_t kName = 3;  // "EXFAT   "
inline constexpr size_t kMustBeZero = 11;
inline constexpr size_t kMustBeZeroBytes = 53;
inline constexpr size_t kVolumeLength = 72;      // u64, sectors
inline constexpr size_t kFatOffset = 80;         // u32, sectors
inline constexpr size_t kFatLength = 84;         // u32, sectors
inline constexpr size_t kHeapOffset = 88;        // u32, sectors
inline constexpr size_t kClusterCount = 92;      // u32
inline constexpr size_t kRootCluster = 96;       // u32
inline constexpr size_t kVolumeFlags = 106;      // u16, left out of the checksum
inline constexpr size_t kSectorShift = 108;      // u8
inline constexpr size_t kClusterShift = 109;     // u8, sectors per cluster
inline constexpr size_t kFatCount = 110;         // u8
inline constexpr size_t kPercentInUse = 112;     // u8, left out of the checksum
inline constexpr size_t kSignature = 510;        // 0xAA55
inline constexpr uint32_t kMinSectorShift = 9;
inline constexpr uint32_t kMaxSectorShift = 12;
inline constexpr uint32_t kMaxClusterBytesShift = 25;  // 32 MiB
// The region: boot sector, 8 extended sectors, OEM, reserved, checksum.
inline constexpr uint32_t kRegionSectors = 12;
inline constexpr uint32_t kChecksumSector = 11;
inline constexpr uint32_t kBackupRegionSector = 12;
}  // namespace exfat_boot

// 32-byte directory entries.
namespace exfat_entry {
inline constexpr size_t kBytes = 32;
inline constexpr uint8_t kInUse = 0x80;
inline constexpr uint8_t kEndOfDirectory = 0x00;
inline constexpr uint8_t kBitmap = 0x81;
inline constexpr uint8_t kUpcase = 0x82;
inline constexpr uint8_t kLabel = 0x83;
inline constexpr uint8_t kFile = 0x85;
inline constexpr uint8_t kStream = 0xC0;
inline constexpr uint8_t kName = 0xC1;
// File entry.
inline constexpr size_t kSecondaryCount = 1;
inline constexpr size_t kSetChecksum = 2;   // u16, left out of its own sum
inline constexpr size_t kAttributes = 4;    // u16
inline constexpr size_t kCreated = 8;       // u32 timestamp
inline constexpr size_t kModified = 12;
inline constexpr size_t kAccessed = 16;
inline constexpr size_t kCreated10ms = 20;
inline constexpr size_t kModified10ms = 21;
inline constexpr size_t kCreatedUtcOffset = 22;
inline constexpr size_t kModifiedUtcOffset = 23;
inline constexpr size_t kAccessedUtcOffset = 24;
inline constexpr uint16_t kAttrDirectory = 0x10;
// Stream extension.
inline constexpr size_t kStreamFlags = 1;
inline constexpr uint8_t kFlagAllocationPossible = 0x01;
inline constexpr uint8_t kFlagNoFatChain = 0x02;
inline constexpr size_t kNameLength = 3;
inline constexpr size_t kValidDataLength = 8;  // u64
inline constexpr size_t kFirstCluster = 20;    // u32, also in bitmap entries
inline constexpr size_t kDataLength = 24;      // u64, also in bitmap entries
// File name entry: 15 UTF-16 units from byte 2.
inline constexpr size_t kNameChars = 2;
inline constexpr size_t kNameCharsPerEntry = 15;
inline constexpr uint32_t kMaxNameLength = 255;
inline constexpr uint32_t kMinSecondaries = 2;
inline constexpr uint32_t kMaxSecondaries = 18;
}  // namespace exfat_entry

inline constexpr uint32_t kExfatFirstCluster = 2;
inline constexpr uint32_t kExfatEndOfChain = 0xFFFFFFFFu;
inline constexpr uint32_t kExfatBadCluster = 0xFFFFFFF7u;

struct ExfatLayout {
  uint32_t bytesPerSector = 512;
  uint32_t sectorsPerCluster = 1;
  uint64_t volumeSectors = 0;
  uint32_t fatOffset = 0;    // sectors
  uint32_t fatLength = 0;    // sectors
  uint32_t heapOffset = 0;   // sectors
  uint32_t clusterCount = 0;
  uint32_t rootCluster = 0;

  uint64_t clusterBytes() const { return static_cast<uint64_t>(bytesPerSector) * sectorsPerCluster; }
  bool IsDataCluster(uint64_t cluster) const {
    return cluster >= kExfatFirstCluster && cluster < static_cast<uint64_t>(clusterCount) + kExfatFirstCluster;
  }
  // Byte offset of a cluster from the volume start.
  uint64_t ClusterOffset(uint32_t cluster) const {
    return (static_cast<uint64_t>(heapOffset) + static_cast<uint64_t>(cluster - kExfatFirstCluster) *
                                                     sectorsPerCluster) *
           bytesPerSector;
  }
};

// The boot-region checksum of the first 11 sectors of `region`
// (`bytesPerSector` each), VolumeFlags and PercentInUse left out.
uint32_t ExfatBootChecksum(std::span<const uint8_t> region, uint32_t bytesPerSector);

// The geometry test on a main boot sector alone (at least 512 bytes): name,
// zeroed legacy fields, signature, shifts, and FAT and heap inside the volume.
bool ParseExfatBootSector(std::span<const uint8_t> sector, ExfatLayout& out);

// A whole boot region (12 sectors): the boot sector's geometry and the
// checksum sector's every copy matching the computed sum.
bool ParseExfatBootRegion(std::span<const uint8_t> region, ExfatLayout& out);

// The recognition test on the first bytes of a volume: the boot sector's
// geometry, and the checksum whenever the head holds the whole region.
bool IsExfatBootRegion(std::span<const uint8_t> head);

}  // namespace zelvo
