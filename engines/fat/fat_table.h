// A FAT volume's layout from its boot sector, and its first FAT read through
// a 16 MiB window: FAT12 (12-bit), FAT16 and FAT32 (28-bit) entries, and the
// chain rule that the FAT engines follow for live and deleted files.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "storage/sector_source.h"

namespace zelvo {

enum class FatType : uint8_t { kFat12, kFat16, kFat32 };

// Sector numbers are volume-relative and counted in bytesPerSector.
struct FatVolumeLayout {
  FatType type = FatType::kFat16;
  uint32_t bytesPerSector = 512;
  uint32_t sectorsPerCluster = 1;
  uint32_t reservedSectors = 0;
  uint32_t fatCount = 0;
  uint32_t fatSectors = 0;
  uint32_t rootEntries = 0;   // FAT12/16
  uint32_t rootSectors = 0;   // FAT12/16: rootEntries * 32 / bytesPerSector, rounded up
  uint32_t rootCluster = 0;   // FAT32; 0 otherwise
  uint64_t totalSectors = 0;
  uint64_t fatStart = 0;
  uint64_t rootStart = 0;     // FAT12/16 root area
  uint64_t dataStart = 0;     // cluster 2
  uint32_t clusterCount = 0;  // data clusters, numbered 2 .. clusterCount + 1

  bool isFat32() const { return type == FatType::kFat32; }
  uint32_t clusterBytes() const { return bytesPerSector * sectorsPerCluster; }
  bool IsDataCluster(uint32_t cluster) const { return cluster >= 2 && cluster - 2 < clusterCount; }
  // The sector of a data cluster; cluster 0 is the FAT12/16 root area.
  uint64_t ClusterSector(uint32_t cluster) const;
  // A bad-cluster mark or an end-of-chain mark.
  bool IsEndOfChain(uint32_t entry) const;
  // The folder number of the root: rootCluster on FAT32, 0 otherwise.
  uint32_t rootFolder() const { return isFat32() ? rootCluster : 0; }
};

// Reads the BIOS parameter block. False when a field makes the layout
// unusable (sector size, cluster size, no FAT, data area past the end).
// The FAT32 layout is the one whose 16-bit FAT size is 0; FAT12 and FAT16
// are told apart by the cluster count (below 4085 is FAT12).
bool ParseFatLayout(std::span<const uint8_t> bootSector, FatVolumeLayout& out);

// Reads `length` bytes at `volumeOffset` bytes into the volume that starts
// `partitionOffset` bytes into the source's medium. 30 when nothing arrives,
// 87 past the end of the medium; `received` counts what arrived.
int32_t ReadVolumeBytes(CSectorSource& source, uint64_t partitionOffset, uint64_t volumeOffset, void* buffer,
                        size_t length, size_t& received);

class CFatTable {
 public:
  static constexpr size_t kWindowBytes = 16 * 1024 * 1024;

  // Reads the first window of the first FAT. The source stays borrowed. A
  // window of the first FAT that cannot be read is taken from the next copy
  // that can (usedBackupCopy()); what no copy gives reads as free.
  int32_t Load(CSectorSource& source, uint64_t partitionOffset, const FatVolumeLayout& layout);
  bool loaded() const { return source_ != nullptr; }

  // FAT entry n (masked to 12, 16 or 28 bits). 87 for an entry beyond the
  // FAT, 30 when the window cannot be reloaded, or the read error.
  int32_t Entry(uint32_t n, uint32_t& value);

  // The cluster after `cluster`: 0 when the chain ends there. A free entry
  // (as after a deletion) continues with the following cluster when that one
  // is free too. Entries outside the data area (bad or reserved values, wild
  // pointers) end the chain.
  int32_t NextCluster(uint32_t cluster, uint32_t& next);

  // The cluster after `cluster` in a file's data. As NextCluster, except that
  // after a free entry it passes over clusters in use to the next free one:
  // a deleted file written into the gaps between other files goes on in the
  // next gap, as long as those files are still there.
  int32_t NextDataCluster(uint32_t cluster, uint32_t& next);

  const FatVolumeLayout& layout() const { return layout_; }
  // A part of the first FAT came from another copy.
  bool usedBackupCopy() const { return usedBackup_; }
  // The first FAT-relative byte that no copy gave, and why (error 0: none).
  int32_t unreadError() const { return unreadError_; }
  uint64_t unreadByte() const { return unreadByte_; }

 private:
  int32_t LoadWindow(uint64_t fatByte);
  // Reads FAT bytes [start, start + length) of copy `copy` into `out`.
  int32_t ReadCopy(uint32_t copy, uint64_t start, uint8_t* out, size_t length, size_t& received);

  CSectorSource* source_ = nullptr;
  uint64_t partitionOffset_ = 0;
  FatVolumeLayout layout_;
  uint64_t fatBytes_ = 0;
  std::vector<uint8_t> window_;
  uint64_t windowStart_ = 0;  // FAT-relative byte of window_[0]
  bool usedBackup_ = false;
  int32_t unreadError_ = 0;
  uint64_t unreadByte_ = 0;
};

}  // namespace zelvo
