// An opened exFAT volume: its geometry from the boot region (main, else
// backup), the FAT read through a window, the allocation bitmap, and the
// reading of a found file's data by its entry set.
#pragma once

#include <cstdint>
#include <vector>

#include "engines/api/found_file_record.h"
#include "engines/exfat/exfat_layout.h"
#include "engines/recovery/recovery_frame.h"
#include "storage/sector_source.h"

namespace zelvo {

// The largest allocation bitmap loaded (2^32 clusters would need 512 MiB).
inline constexpr uint64_t kMaxExfatBitmapBytes = 64ull << 20;

// What a record's data reading needs besides the record: the stream
// extension it re-reads at `record.location` (the volume byte offset of the
// stream entry) for the NoFatChain flag and the valid data length.
struct ExfatStreamFacts {
  bool found = false;
  bool noFatChain = false;
  uint64_t validLength = 0;
};

class CExfatVolume {
 public:
  // Reads the boot region at `partitionOffset` bytes into the source and
  // loads the bitmap named in the root directory. 87 when neither boot
  // region holds a valid exFAT volume that fits in `volumeBytes`.
  int32_t Open(CSectorSource& source, uint64_t partitionOffset, uint64_t volumeBytes);
  bool opened() const { return source_ != nullptr; }
  const ExfatLayout& layout() const { return layout_; }
  uint64_t partitionOffset() const { return partitionOffset_; }
  // Heap start in the source's sectors, as records keep it in dataStart.
  uint64_t heapStartInSourceSectors() const;

  // FAT entry of `cluster` (0 when it cannot be read).
  uint32_t FatEntry(uint32_t cluster);
  // The first FAT byte of the medium that a FatEntry could not read, and
  // why (kSuccess while every entry asked for was read): the chains that
  // needed it end early.
  int32_t fatUnreadError() const { return fatUnreadError_; }
  uint64_t fatUnreadByte() const { return fatUnreadByte_; }
  // True when the bitmap marks `cluster` in use (also when no bitmap loaded).
  bool Allocated(uint32_t cluster) const;
  bool bitmapLoaded() const { return !bitmap_.empty(); }
  // The next cluster of a chained file: its FAT entry while that points
  // into the heap; after a cleared entry the next cluster free in the
  // bitmap; 0 at the end of the chain.
  uint32_t NextDataCluster(uint32_t cluster);

  // Reads `length` bytes at volume byte `offset`; `received` counts them.
  int32_t ReadBytes(uint64_t offset, void* buffer, size_t length, size_t& received);
  ExfatStreamFacts StreamFacts(const FoundFileRecord& record);

  // Streams the data of an exFAT record: a NoFatChain file as one run of
  // its valid length (then zeros up to its size), a chained one cluster by
  // cluster along NextDataCluster. Records of another geometry (an older
  // volume found by a sweep) are read as one run from their first cluster.
  int32_t ReadRecordData(const FoundFileRecord& record, uint64_t limit, const DataSink& sink);

 private:
  int32_t LoadBitmap();

  CSectorSource* source_ = nullptr;
  uint64_t partitionOffset_ = 0;
  uint64_t volumeBytes_ = 0;
  ExfatLayout layout_;
  std::vector<uint8_t> bitmap_;
  std::vector<uint8_t> fatWindow_;
  uint64_t fatWindowStart_ = 0;  // FAT-relative byte of fatWindow_[0]
  uint64_t fatWindowEnd_ = 0;    // FAT-relative end of the window asked for (a failed read keeps less)
  int32_t fatUnreadError_ = 0;
  uint64_t fatUnreadByte_ = 0;
};

// Re-reads the stream entry at `record.location` (found only when it still
// names the record's first cluster and size).
ExfatStreamFacts ReadExfatStreamFacts(CSectorSource& source, const FoundFileRecord& record);

// Reads the data of `record` as one run at its first cluster, without any
// volume: `source` holds the partition, `record.dataStart` the heap start
// in source sectors. For volumes whose FAT and bitmap are gone.
int32_t ReadExfatRun(CSectorSource& source, const FoundFileRecord& record, const ExfatStreamFacts& facts,
                     uint64_t limit, const DataSink& sink);

}  // namespace zelvo
