/*
 * Recognises a volume's file system from its first bytes and names it for messages and media
 * lists. DetectFileSystem tries the tests in a fixed order and the first match wins; the naming
 * functions then read the same head again to split FAT by cluster count and EXT by feature bits.
 * They trust the kind they are given, so it must come from that same head.
 */
#include "engines/api/file_system_detect.h"

#include "engines/api/le_bytes.h"
#include "engines/exfat/exfat_layout.h"

namespace zelvo {
namespace {

constexpr size_t kSuperblockOffset = 1024;
constexpr uint16_t kExtMagic = 0xEF53;
constexpr uint32_t kLargestBlockShift = 6;  // 64 KiB blocks
// Superblock feature words and the bits that tell the versions apart.
constexpr size_t kFeatureCompat = 92;
constexpr size_t kFeatureIncompat = 96;
constexpr size_t kFeatureRoCompat = 100;
constexpr uint32_t kCompatHasJournal = 0x4;
// extents, 64-bit, flex_bg, inline data
constexpr uint32_t kIncompatExt4 = 0x40 | 0x80 | 0x200 | 0x8000;
// huge_file, gdt_csum, dir_nlink, extra_isize, metadata_csum
constexpr uint32_t kRoCompatExt4 = 0x8 | 0x10 | 0x20 | 0x40 | 0x400;

}  // namespace

bool IsExtSuperblock(ByteSpan head) {
  // subspan needs an offset within the head. A head of exactly 1024 bytes passes, but its magic
  // then reads as 0 and is refused below.
  if (head.size() < kSuperblockOffset) return false;
  const ByteSpan sb = head.subspan(kSuperblockOffset);
  if (LeU16(sb, 56) != kExtMagic) return false;
  // The 32-bit fields are widened to signed 64-bit so that the subtractions below cannot wrap.
  const int64_t inodes = LeU32(sb, 0);
  const int64_t blocks = LeU32(sb, 4);
  const int64_t firstDataBlock = LeU32(sb, 20);
  const uint32_t blockShift = LeU32(sb, 24);
  const int64_t blocksPerGroup = LeU32(sb, 32);
  const int64_t inodesPerGroup = LeU32(sb, 40);
  const int64_t firstInode = LeU32(sb, 84);
  if (inodes == 0 || blocks == 0 || blocksPerGroup == 0 || inodesPerGroup == 0) return false;
  if (firstInode <= 2 || inodes <= firstInode) return false;
  // A block count at or below the first data block describes no group at all.
  if (blocks <= firstDataBlock || blockShift > kLargestBlockShift) return false;
  // Both divisions round up, and the two group counts must agree: 100000 blocks at 32768 per group
  // make 4 groups, as do 25024 inodes at 6256.
  const int64_t groupsByBlocks = (blocks - firstDataBlock - 1) / blocksPerGroup + 1;
  const int64_t groupsByInodes = (inodes - 1) / inodesPerGroup + 1;
  if (groupsByBlocks != groupsByInodes) return false;
  // With 1 KiB blocks the superblock fills block 1; with larger ones it lies inside block 0.
  const bool smallBlocks = (1024u << blockShift) == 1024;
  return firstDataBlock == (smallBlocks ? 1 : 0);
}

FileSystemKind DetectFileSystem(ByteSpan head) {
  if (IsNtfsBootSector(head)) return FileSystemKind::kNtfs;
  if (IsExfatBootRegion(head)) return FileSystemKind::kExfat;
  if (IsFatBootSector(head)) return FileSystemKind::kFat;
  if (IsExtSuperblock(head)) return FileSystemKind::kExt;
  return FileSystemKind::kNone;
}

std::string_view FileSystemName(FileSystemKind kind, ByteSpan head) {
  switch (kind) {
    case FileSystemKind::kNtfs: return "NTFS";
    case FileSystemKind::kExt: return "EXT";
    case FileSystemKind::kExfat: return "exFAT";
    case FileSystemKind::kNone: return "none";
    case FileSystemKind::kFat: break;
  }
  if (LeU16(head, fat_layout::kFatSectors16) == 0) return "FAT32";
  const int64_t clusters = FatClusterCount(head);
  // The limits are exclusive: 4084 clusters are FAT12, 4085 FAT16 and 65525 FAT32.
  if (clusters < kFat12ClusterLimit) return "FAT12";
  if (clusters < kFat16ClusterLimit) return "FAT16";
  return "FAT32";
}

std::string_view VolumeTypeName(FileSystemKind kind, ByteSpan head) {
  if (kind == FileSystemKind::kNone) return "";
  if (kind != FileSystemKind::kExt) return FileSystemName(kind, head);
  const ByteSpan sb = head.subspan(kSuperblockOffset);
  // Tested before the journal bit, because an ext4 volume usually has a journal too and would
  // otherwise be called ext3.
  if ((LeU32(sb, kFeatureIncompat) & kIncompatExt4) != 0 || (LeU32(sb, kFeatureRoCompat) & kRoCompatExt4) != 0)
    return "ext4";
  return (LeU32(sb, kFeatureCompat) & kCompatHasJournal) != 0 ? "ext3" : "ext2";
}

}  // namespace zelvo
