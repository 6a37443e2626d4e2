/*
 * Recognises an exFAT boot area and decodes its volume layout. ParseExfatBootSector checks the
 * fields against each other, ParseExfatBootRegion adds the checksum over the leading sectors, and
 * IsExfatBootRegion picks between them by how many bytes it has. Layouts are copied out only once
 * their checks pass.
 */
#include "engines/exfat/exfat_layout.h"

#include "engines/api/le_bytes.h"

namespace zelvo {

// Rotates a 32-bit sum right and adds each byte of the sectors before the checksum sector. A
// shorter region is summed only to its end, so callers check the size first.
uint32_t ExfatBootChecksum(std::span<const uint8_t> region, uint32_t bytesPerSector) {
  uint32_t sum = 0;
  const size_t length = static_cast<size_t>(bytesPerSector) * exfat_boot::kChecksumSector;
  for (size_t i = 0; i < length && i < region.size(); ++i) {
    // The volume flags and percentage in use change during normal use without the checksum being
    // rewritten.
    if (i == exfat_boot::kVolumeFlags || i == exfat_boot::kVolumeFlags + 1 || i == exfat_boot::kPercentInUse) {
      continue;
    }
    sum = ((sum & 1) != 0 ? 0x80000000u : 0) + (sum >> 1) + region[i];
  }
  return sum;
}

bool ParseExfatBootSector(std::span<const uint8_t> sector, ExfatLayout& out) {
  using namespace exfat_boot;
  if (sector.size() < 512 || !BytesEqual(sector, kName, "EXFAT   ")) return false;
  if (LeU16(sector, kSignature) != 0xAA55) return false;
  for (size_t i = 0; i < kMustBeZeroBytes; ++i) {
    if (sector[kMustBeZero + i] != 0) return false;
  }
  const uint32_t sectorShift = LeU8(sector, kSectorShift);
  const uint32_t clusterShift = LeU8(sector, kClusterShift);
  if (sectorShift < kMinSectorShift || sectorShift > kMaxSectorShift) return false;
  // Shifts add as sizes multiply: 9 and 3 mean 512-byte sectors and 4096-byte clusters. The bound
  // also keeps the shifts below within 32 bits.
  if (sectorShift + clusterShift > kMaxClusterBytesShift) return false;
  const uint8_t fats = LeU8(sector, kFatCount);
  if (fats != 1 && fats != 2) return false;
  ExfatLayout layout;
  layout.bytesPerSector = 1u << sectorShift;
  layout.sectorsPerCluster = 1u << clusterShift;
  layout.volumeSectors = LeU64(sector, kVolumeLength);
  layout.fatOffset = LeU32(sector, kFatOffset);
  layout.fatLength = LeU32(sector, kFatLength);
  layout.heapOffset = LeU32(sector, kHeapOffset);
  layout.clusterCount = LeU32(sector, kClusterCount);
  layout.rootCluster = LeU32(sector, kRootCluster);
  // The FAT follows the boot regions, the heap the FAT(s); both lie inside
  // the volume, and the FAT has an entry for every cluster.
  if (layout.fatOffset < 2 * kRegionSectors || layout.fatLength == 0 || layout.clusterCount == 0) return false;
  // Widened to 64 bits so that large on-disk values cannot wrap and pass the order test.
  const uint64_t fatsEnd = layout.fatOffset + static_cast<uint64_t>(layout.fatLength) * fats;
  if (layout.heapOffset < fatsEnd) return false;
  const uint64_t heapSectors = static_cast<uint64_t>(layout.clusterCount) << clusterShift;
  if (layout.volumeSectors < layout.heapOffset + heapSectors) return false;
  // FAT entries take four bytes, and the numbers below kExfatFirstCluster use entries too. Eight
  // 512-byte sectors hold 1024 entries, enough for 1000 clusters, which need 1002.
  if (static_cast<uint64_t>(layout.fatLength) * layout.bytesPerSector / 4 <
      static_cast<uint64_t>(layout.clusterCount) + kExfatFirstCluster) {
    return false;
  }
  if (!layout.IsDataCluster(layout.rootCluster)) return false;
  out = layout;
  return true;
}

bool ParseExfatBootRegion(std::span<const uint8_t> region, ExfatLayout& out) {
  ExfatLayout layout;
  if (!ParseExfatBootSector(region, layout)) return false;
  const size_t bps = layout.bytesPerSector;
  if (region.size() < bps * exfat_boot::kRegionSectors) return false;
  const uint32_t sum = ExfatBootChecksum(region, layout.bytesPerSector);
  const size_t at = bps * exfat_boot::kChecksumSector;
  // The checksum sector repeats the sum in every four-byte word, and a single mismatch rejects the
  // region.
  for (size_t i = 0; i < bps; i += 4) {
    if (LeU32(region, at + i) != sum) return false;
  }
  out = layout;
  return true;
}

bool IsExfatBootRegion(std::span<const uint8_t> head) {
  ExfatLayout layout;
  if (!ParseExfatBootSector(head, layout)) return false;
  // With too few bytes for the checksum, the boot sector's own checks decide.
  if (head.size() < static_cast<size_t>(layout.bytesPerSector) * exfat_boot::kRegionSectors) return true;
  return ParseExfatBootRegion(head, layout);
}

}  // namespace zelvo
