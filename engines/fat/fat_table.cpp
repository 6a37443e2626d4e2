/*
 * Reads a FAT volume's layout from its boot sector and then answers what the table says about a
 * cluster and which cluster follows it. ParseFatLayout supplies the layout that Load needs, and
 * Load must come before any lookup. Lookups go through Entry, which serves them from one window of
 * the table held in memory and moves that window when an entry lies outside it. Pieces the first
 * copy cannot give are taken from the other copies while the window is filled.
 */
#include "engines/fat/fat_table.h"

#include <algorithm>

#include "engines/api/le_bytes.h"
#include "engines/fat/fat_layout.h"
#include "storage/error_codes.h"

namespace zelvo {
namespace {

bool IsPowerOfTwo(uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

}  // namespace

uint64_t FatVolumeLayout::ClusterSector(uint32_t cluster) const {
  // Clusters 0 and 1 hold no data, so they stand for the root: its fixed area on FAT12/16, the
  // start of the data area on FAT32. With dataStart 100 and 8 sectors per cluster, cluster 5 lies
  // at 100 + 3 * 8 = 124.
  if (cluster < 2) return isFat32() ? dataStart : rootStart;
  return dataStart + static_cast<uint64_t>(cluster - 2) * sectorsPerCluster;
}

bool FatVolumeLayout::IsEndOfChain(uint32_t entry) const {
  switch (type) {
    case FatType::kFat12: return entry >= fat_layout::kFat12ChainEnd;
    case FatType::kFat16: return entry >= fat_layout::kFat16ChainEnd;
    case FatType::kFat32: return (entry & 0x0FFFFFFF) >= fat_layout::kFat32ChainEnd;
  }
  return true;
}

// Leaves out untouched unless the whole sector passes the checks.
bool ParseFatLayout(std::span<const uint8_t> boot, FatVolumeLayout& out) {
  using namespace fat_layout;
  if (boot.size() < kBootSectorBytes) return false;
  FatVolumeLayout layout;
  layout.bytesPerSector = LeU16(boot, kBytesPerSector);
  layout.sectorsPerCluster = LeU8(boot, kSectorsPerCluster);
  layout.reservedSectors = LeU16(boot, kReservedSectors);
  layout.fatCount = LeU8(boot, kFatCount);
  layout.rootEntries = LeU16(boot, kRootEntries);
  const uint32_t fatSectors16 = LeU16(boot, kFatSectors16);
  // A zero 16-bit FAT size sends the reader to the 32-bit field, and the same zero decides below
  // that the volume is FAT32.
  layout.fatSectors = fatSectors16 != 0 ? fatSectors16 : LeU32(boot, kFatSectors32);
  layout.totalSectors =
      LeU16(boot, kTotalSectors16) != 0 ? LeU16(boot, kTotalSectors16) : LeU32(boot, kTotalSectors32);
  if (layout.bytesPerSector < 512 || layout.bytesPerSector > 4096 || !IsPowerOfTwo(layout.bytesPerSector)) {
    return false;
  }
  if (!IsPowerOfTwo(layout.sectorsPerCluster) || layout.sectorsPerCluster > 128) return false;
  if (layout.reservedSectors == 0 || layout.fatCount == 0 || layout.fatSectors == 0) return false;
  const bool fat32 = fatSectors16 == 0;
  // Rounded up to whole sectors: 512 root entries take 16384 bytes, which is 32 sectors of 512.
  layout.rootSectors =
      fat32 ? 0 : (layout.rootEntries * kDirEntryBytes + layout.bytesPerSector - 1) / layout.bytesPerSector;
  layout.fatStart = layout.reservedSectors;
  layout.rootStart = layout.fatStart + static_cast<uint64_t>(layout.fatCount) * layout.fatSectors;
  layout.dataStart = layout.rootStart + layout.rootSectors;
  if (layout.dataStart >= layout.totalSectors) return false;
  const uint64_t clusters = (layout.totalSectors - layout.dataStart) / layout.sectorsPerCluster;
  // Numbering starts at 2, so this limit keeps the highest cluster number, 0x0FFFFFF6, just below
  // the FAT32 chain-end values.
  if (clusters == 0 || clusters > 0x0FFFFFF5) return false;
  layout.clusterCount = static_cast<uint32_t>(clusters);
  if (fat32) {
    layout.type = FatType::kFat32;
    layout.rootCluster = LeU32(boot, kRootCluster);
  } else {
    layout.type = clusters < 4085 ? FatType::kFat12 : FatType::kFat16;
  }
  // The FAT must be able to hold an entry for every cluster.
  const uint64_t entryBits = layout.type == FatType::kFat12 ? 12 : layout.type == FatType::kFat16 ? 16 : 32;
  // A count too large for the table is cut, not refused. A FAT32 table of 100 sectors of 512 bytes
  // holds 12800 entries, and as the first two describe no cluster, 12798 clusters remain.
  if ((clusters + 2) * entryBits > static_cast<uint64_t>(layout.fatSectors) * layout.bytesPerSector * 8) {
    layout.clusterCount = static_cast<uint32_t>(
        static_cast<uint64_t>(layout.fatSectors) * layout.bytesPerSector * 8 / entryBits - 2);
  }
  out = layout;
  return true;
}

// A read that crosses the end of the medium is shortened and still succeeds, so callers must
// compare received with length. No bytes at all is an error.
int32_t ReadVolumeBytes(CSectorSource& source, uint64_t partitionOffset, uint64_t volumeOffset, void* buffer,
                        size_t length, size_t& received) {
  received = 0;
  if (!source.IsOpen()) return kErrorInvalidHandle;
  const uint64_t offset = partitionOffset + volumeOffset;
  const uint64_t size = source.medium->SizeBytes();
  // The first test catches a sum that wrapped around 64 bits.
  if (offset < partitionOffset || offset >= size) return kErrorInvalidParameter;
  const size_t want = static_cast<size_t>(std::min<uint64_t>(length, size - offset));
  const int32_t error = ReadBytesChunked(*source.medium, offset, buffer, want, received);
  if (error != kSuccess) return error;
  return received == 0 ? kErrorReadFault : kSuccess;
}

// Keeps a pointer to source, which must outlive the table. The first window is read at once, so a
// table lying past the end of the medium is reported here.
int32_t CFatTable::Load(CSectorSource& source, uint64_t partitionOffset, const FatVolumeLayout& layout) {
  source_ = &source;
  partitionOffset_ = partitionOffset;
  layout_ = layout;
  fatBytes_ = static_cast<uint64_t>(layout.fatSectors) * layout.bytesPerSector;
  window_.clear();
  return LoadWindow(0);
}

int32_t CFatTable::ReadCopy(uint32_t copy, uint64_t start, uint8_t* out, size_t length, size_t& received) {
  // The copies lie back to back: with fatStart 32 and 100 sectors per FAT, copy 1 starts at sector
  // 132.
  const uint64_t copyStart = (layout_.fatStart + uint64_t{copy} * layout_.fatSectors) * layout_.bytesPerSector;
  return ReadVolumeBytes(*source_, partitionOffset_, copyStart + start, out, length, received);
}

int32_t CFatTable::LoadWindow(uint64_t fatByte) {
  // The window starts on a sector boundary: byte 1300 with 512-byte sectors gives 1024.
  const uint64_t start = fatByte / layout_.bytesPerSector * layout_.bytesPerSector;
  const size_t length = static_cast<size_t>(std::min<uint64_t>(kWindowBytes, fatBytes_ - start));
  window_.resize(length);
  windowStart_ = start;
  size_t received = 0;
  const int32_t error = ReadCopy(0, start, window_.data(), length, received);
  if (error == kSuccess && received == length) return kSuccess;
  if (received == 0 && error == kErrorInvalidParameter) {
    window_.clear();
    return error;  // past the end of the medium
  }
  // A FAT that cannot be read whole is mended piece by piece from the other
  // copies (a failing card keeps the second copy readable more often than
  // not); a piece that none gives is taken as free.
  constexpr size_t kPiece = 4096;
  const size_t unit = std::max<size_t>(kPiece / layout_.bytesPerSector * layout_.bytesPerSector, layout_.bytesPerSector);
  std::vector<uint8_t> piece(unit);
  // Resumes at the last piece boundary the first read reached: 10000 bytes received with 4096-byte
  // pieces restarts at 8192.
  for (size_t at = received / unit * unit; at < length; at += unit) {
    const size_t want = std::min(unit, length - at);
    size_t got = 0;
    int32_t why = ReadCopy(0, start + at, window_.data() + at, want, got);
    if (why == kSuccess && got == want) continue;
    if ((why == kSuccess && got > 0) || (why == kErrorInvalidParameter && got == 0)) {
      // Cutting the window, instead of filling it with zeros, keeps entries beyond the medium from
      // passing as free clusters.
      window_.resize(at + got);  // the medium ends inside the FAT
      break;
    }
    bool mended = false;
    for (uint32_t copy = 1; copy < layout_.fatCount && !mended; ++copy) {
      got = 0;
      if (ReadCopy(copy, start + at, piece.data(), want, got) == kSuccess && got == want) {
        std::copy_n(piece.data(), want, window_.data() + at);
        mended = usedBackup_ = true;
      }
    }
    if (mended) continue;
    std::fill_n(window_.data() + at, want, uint8_t{0});
    // The zeros make later lookups succeed, so the loss shows only in these fields. They keep the
    // first unread piece, its position counted in bytes from the start of the medium.
    if (unreadError_ == kSuccess) {
      unreadError_ = why != kSuccess ? why : kErrorReadFault;
      unreadByte_ = partitionOffset_ + layout_.fatStart * layout_.bytesPerSector + start + at;
    }
  }
  return kSuccess;
}

int32_t CFatTable::Entry(uint32_t n, uint32_t& value) {
  if (source_ == nullptr) return kErrorInvalidHandle;
  // FAT12 packs two entries into three bytes: entries 4 and 5 share bytes 6 to 8. Entry 4 is read
  // at byte 6 and takes the low 12 bits, entry 5 at byte 7 and takes the high 12.
  const uint64_t offset = layout_.type == FatType::kFat12 ? n + n / 2ull
                          : layout_.type == FatType::kFat16 ? n * 2ull
                                                            : n * 4ull;
  const size_t width = layout_.type == FatType::kFat32 ? 4 : 2;
  if (offset + width > fatBytes_) return kErrorInvalidParameter;
  if (offset < windowStart_ || offset + width > windowStart_ + window_.size()) {
    if (const int32_t error = LoadWindow(offset); error != kSuccess) return error;
    // The new window may have been cut where the medium ends, so the entry can still lie outside
    // it.
    if (offset + width > windowStart_ + window_.size()) return kErrorReadFault;
  }
  const std::span<const uint8_t> bytes(window_);
  const size_t at = static_cast<size_t>(offset - windowStart_);
  switch (layout_.type) {
    case FatType::kFat12: {
      const uint16_t pair = LeU16(bytes, at);
      value = (n & 1) ? pair >> 4 : pair & 0x0FFF;
      break;
    }
    case FatType::kFat16: value = LeU16(bytes, at); break;
    // The top four bits are not part of a FAT32 cluster number.
    case FatType::kFat32: value = LeU32(bytes, at) & 0x0FFFFFFF; break;
  }
  return kSuccess;
}

// Success with next at 0 means the chain stops here; an error means the table could not be
// consulted.
int32_t CFatTable::NextCluster(uint32_t cluster, uint32_t& next) {
  next = 0;
  uint32_t entry = 0;
  if (const int32_t error = Entry(cluster, entry); error != kSuccess) return error;
  if (entry == 0) {
    // Free, as after a deletion: assume the file goes on in the following
    // cluster while that one is free too.
    const uint32_t following = cluster + 1;
    if (!layout_.IsDataCluster(following)) return kSuccess;
    uint32_t after = 0;
    if (const int32_t error = Entry(following, after); error != kSuccess) return error;
    // With clusters 10 and 11 both free, 10 leads to 11; if 11 is in use, the file is taken to end
    // at 10.
    if (after == 0) next = following;
    return kSuccess;
  }
  // A value that is no data cluster, such as 1 or a number beyond the volume, ends the chain like
  // an end mark.
  if (layout_.IsEndOfChain(entry) || !layout_.IsDataCluster(entry)) return kSuccess;
  next = entry;
  return kSuccess;
}

// Differs from NextCluster only when the cluster's own entry is free: it then skips clusters in
// use instead of stopping at them. With 10 free, 11 and 12 in use and 13 free, 10 leads to 13.
int32_t CFatTable::NextDataCluster(uint32_t cluster, uint32_t& next) {
  next = 0;
  uint32_t entry = 0;
  if (const int32_t error = Entry(cluster, entry); error != kSuccess) return error;
  if (entry != 0) return NextCluster(cluster, next);
  for (uint32_t following = cluster + 1; layout_.IsDataCluster(following); ++following) {
    uint32_t after = 0;
    if (const int32_t error = Entry(following, after); error != kSuccess) return error;
    if (after == 0) {
      next = following;
      return kSuccess;
    }
  }
  // No free cluster follows up to the end of the volume, so next stays 0.
  return kSuccess;
}

}  // namespace zelvo
