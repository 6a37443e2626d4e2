/*
 * Opens an exFAT volume from its boot region and delivers the contents of files recorded on it,
 * deleted ones included. Open has to succeed first, because it sets the layout and source that
 * later reads go through and then loads the allocation bitmap. Reading a record starts from its
 * stream entry on the medium, which tells whether the file is one run or has to be followed
 * cluster by cluster. A followed chain takes its steps from a cached window of the FAT and turns
 * to the bitmap where the FAT entry is zero. Bytes past a file's valid length are delivered as
 * zeros.
 */
#include "engines/exfat/exfat_volume.h"

#include <algorithm>

#include "engines/api/le_bytes.h"
#include "engines/exfat/exfat_entry_set.h"
#include "engines/fat/fat_table.h"
#include "engines/recovery/contiguous_run.h"

namespace zelvo {
namespace {

constexpr size_t kFatWindowBytes = 4u << 20;
// Root directory clusters searched for the bitmap entry.
constexpr uint32_t kRootClustersForBitmap = 16;

// Hands `count` zero bytes to `sink` in pieces.
int32_t SendZeros(uint64_t count, const DataSink& sink) {
  static const std::vector<uint8_t> zeros(65536, 0);
  while (count > 0) {
    // A count of 150000 goes out as 65536, 65536 and 18928 bytes. A nonzero answer from the sink
    // ends the loop and is passed up unchanged.
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(count, zeros.size()));
    if (const int32_t answer = sink(zeros.data(), piece); answer != 0) return answer;
    count -= piece;
  }
  return kSuccess;
}

// The bytes of a record that hold data, and the zeros after them, within
// `limit` and the `room` the medium has from the first cluster on (a size
// no volume could hold is cut there).
void SplitLength(const FoundFileRecord& record, const ExfatStreamFacts& facts, uint64_t limit, uint64_t room,
                 uint64_t& data, uint64_t& zeros) {
  const uint64_t total = std::min({limit, record.size, room});
  // With size 10000, valid length 6000 and limit 8000, this gives 6000 data bytes and 2000 zeros;
  // with limit 4000 it gives 4000 and none. Without a matching stream entry the valid length is
  // unknown, so the whole size counts as data.
  data = std::min(total, facts.found ? facts.validLength : record.size);
  zeros = total - data;
}

}  // namespace

int32_t ReadExfatRun(CSectorSource& source, const FoundFileRecord& record, const ExfatStreamFacts& facts,
                     uint64_t limit, const DataSink& sink) {
  const uint32_t bps = source.bytesPerSector;
  if (record.firstCluster < kExfatFirstCluster || record.clusterBytes == 0 || bps == 0 ||
      record.clusterBytes % bps != 0) {
    // An empty file may have no cluster at all, so a missing first cluster is an error only when
    // there are bytes to read.
    return record.size == 0 ? kSuccess : kErrorInvalidParameter;
  }
  // Absolute source sector of the first cluster; clusters are numbered from 2. Partition start
  // 2048, heap start 4096, cluster 5 and 32768-byte clusters on 512-byte sectors give 2048 + 4096
  // + 3 * 64 = 6336.
  const uint64_t first = record.partitionStart + record.dataStart +
                         static_cast<uint64_t>(record.firstCluster - kExfatFirstCluster) * (record.clusterBytes / bps);
  const uint64_t room = first < source.totalSectors ? (source.totalSectors - first) * bps : 0;
  uint64_t data = 0;
  uint64_t zeros = 0;
  SplitLength(record, facts, limit, room, data, zeros);
  if (data > 0) {
    const int32_t result = ReadContiguousRun(source, first, bps, data, [&](const uint8_t* bytes, size_t n, uint64_t) {
      return sink(bytes, n);
    });
    if (result != kSuccess) return result;
  }
  return SendZeros(zeros, sink);
}

int32_t CExfatVolume::Open(CSectorSource& source, uint64_t partitionOffset, uint64_t volumeBytes) {
  // Stays null until a boot region is accepted, so after a failed Open the reading methods return
  // an error or empty facts instead of using an old layout.
  source_ = nullptr;
  bitmap_.clear();
  fatWindow_.clear();
  fatWindowEnd_ = 0;
  fatUnreadError_ = kSuccess;
  const size_t regionBytes = (size_t{1} << exfat_boot::kMaxSectorShift) * exfat_boot::kRegionSectors;
  std::vector<uint8_t> region(regionBytes);
  bool found = false;
  for (const uint32_t regionSector : {0u, exfat_boot::kBackupRegionSector}) {
    size_t received = 0;
    // The backup region's place depends on the sector size: try each.
    for (uint32_t shift = exfat_boot::kMinSectorShift; shift <= exfat_boot::kMaxSectorShift && !found; ++shift) {
      // The main region lies at offset 0 whatever the sector size, so one try is enough.
      if (regionSector == 0 && shift > exfat_boot::kMinSectorShift) break;
      const uint64_t at = static_cast<uint64_t>(regionSector) << shift;
      if (ReadVolumeBytes(source, partitionOffset, at, region.data(), region.size(), received) != kSuccess) {
        continue;
      }
      ExfatLayout layout;
      if (!ParseExfatBootRegion(std::span<const uint8_t>(region.data(), received), layout)) continue;
      // A backup region counts only if its own sector size is the one that led to it: found at 12
      // << 9 = 6144, it must state 512-byte sectors.
      if (regionSector != 0 && layout.bytesPerSector != (1u << shift)) continue;
      if (layout.volumeSectors > volumeBytes / layout.bytesPerSector) {
        // A volume longer than its window: only the clusters inside count.
        const uint64_t fit = volumeBytes / layout.bytesPerSector;
        if (fit <= layout.heapOffset) continue;
        // With a window of 2048 sectors, a heap at sector 1024 and 8 sectors per cluster, 128
        // clusters remain. The root must still be among them, or this region is passed over.
        layout.clusterCount = static_cast<uint32_t>(
            std::min<uint64_t>(layout.clusterCount, (fit - layout.heapOffset) / layout.sectorsPerCluster));
        if (layout.clusterCount == 0 || !layout.IsDataCluster(layout.rootCluster)) continue;
      }
      layout_ = layout;
      found = true;
    }
    if (found) break;
  }
  if (!found) return kErrorInvalidParameter;
  // Has to be set before LoadBitmap, which reads through ReadBytes and FatEntry.
  source_ = &source;
  partitionOffset_ = partitionOffset;
  volumeBytes_ = volumeBytes;
  LoadBitmap();  // without a bitmap every cluster counts as in use
  return kSuccess;
}

uint64_t CExfatVolume::heapStartInSourceSectors() const {
  const uint32_t bps = source_ ? source_->bytesPerSector : 512;
  // Converts from volume sectors to source sectors, the unit of a record's dataStart: heap offset
  // 4096 in 4096-byte sectors is 32768 on a 512-byte source.
  return static_cast<uint64_t>(layout_.heapOffset) * layout_.bytesPerSector / bps;
}

int32_t CExfatVolume::ReadBytes(uint64_t offset, void* buffer, size_t length, size_t& received) {
  received = 0;
  if (!source_) return kErrorInvalidHandle;
  return ReadVolumeBytes(*source_, partitionOffset_, offset, buffer, length, received);
}

int32_t CExfatVolume::LoadBitmap() {
  std::vector<uint8_t> cluster(layout_.clusterBytes());
  uint32_t current = layout_.rootCluster;
  for (uint32_t step = 0; step < kRootClustersForBitmap && layout_.IsDataCluster(current); ++step) {
    size_t received = 0;
    // The result is not checked: only the entries that arrived are searched, and after an empty
    // read the walk goes on with the next root cluster.
    ReadBytes(layout_.ClusterOffset(current), cluster.data(), cluster.size(), received);
    const std::span<const uint8_t> bytes(cluster.data(), received);
    for (size_t at = 0; at + exfat_entry::kBytes <= received; at += exfat_entry::kBytes) {
      const uint8_t type = bytes[at];
      if (type == exfat_entry::kEndOfDirectory) return kErrorInvalidParameter;
      // The first bitmap (the only one on a single-FAT volume).
      if (type != exfat_entry::kBitmap || (bytes[at + 1] & 1) != 0) continue;
      const uint32_t first = LeU32(bytes, at + exfat_entry::kFirstCluster);
      const uint64_t length = LeU64(bytes, at + exfat_entry::kDataLength);
      // One bit per cluster, rounded up to whole bytes: 1000 clusters need 125.
      const uint64_t needed = (static_cast<uint64_t>(layout_.clusterCount) + 7) / 8;
      if (!layout_.IsDataCluster(first) || length < needed || needed > kMaxExfatBitmapBytes) {
        return kErrorInvalidParameter;
      }
      // Filled apart from the member, so a short or failed read leaves bitmap_ empty, which
      // Allocated takes as everything in use, rather than half loaded.
      std::vector<uint8_t> bitmap(needed);
      size_t got = 0;
      if (ReadBytes(layout_.ClusterOffset(first), bitmap.data(), bitmap.size(), got) != kSuccess || got != needed) {
        return kErrorReadFault;
      }
      bitmap_ = std::move(bitmap);
      return kSuccess;
    }
    current = FatEntry(current);
  }
  return kErrorInvalidParameter;
}

uint32_t CExfatVolume::FatEntry(uint32_t cluster) {
  if (!source_ || !layout_.IsDataCluster(cluster)) return 0;
  const uint64_t byte = static_cast<uint64_t>(cluster) * 4;
  const uint64_t fatStart = static_cast<uint64_t>(layout_.fatOffset) * layout_.bytesPerSector;
  if (fatWindowEnd_ == 0 || byte < fatWindowStart_ || byte + 4 > fatWindowEnd_) {
    const uint64_t fatBytes = static_cast<uint64_t>(layout_.fatLength) * layout_.bytesPerSector;
    // Windows start at multiples of 4 MiB, so a 4-byte entry never straddles two. Cluster 2000000
    // is at byte 8000000, in the window that starts at 4194304.
    fatWindowStart_ = byte / kFatWindowBytes * kFatWindowBytes;
    fatWindow_.assign(static_cast<size_t>(std::min<uint64_t>(kFatWindowBytes, fatBytes - fatWindowStart_)), 0);
    // Taken before the buffer shrinks to what arrived, so the window still covers the unread part
    // and later lookups there do not read again.
    fatWindowEnd_ = fatWindowStart_ + fatWindow_.size();
    size_t received = 0;
    const int32_t error = ReadBytes(fatStart + fatWindowStart_, fatWindow_.data(), fatWindow_.size(), received);
    fatWindow_.resize(received);
    // What a failed read left out is not asked for again: a stalled FAT
    // would hold every step of every chain.
    if (error == kScanCancelled) {
      // A cancelled read says nothing about the medium, so the window is dropped and the next
      // lookup loads it afresh.
      fatWindowEnd_ = 0;
    } else if (error != kSuccess && fatUnreadError_ == kSuccess) {
      // Only the first failure since Open is kept, with the absolute byte where reading stopped.
      fatUnreadError_ = error;
      fatUnreadByte_ = partitionOffset_ + fatStart + fatWindowStart_ + received;
    }
  }
  return LeU32(fatWindow_, static_cast<size_t>(byte - fatWindowStart_));
}

bool CExfatVolume::Allocated(uint32_t cluster) const {
  if (bitmap_.empty() || !layout_.IsDataCluster(cluster)) return true;
  const uint32_t bit = cluster - kExfatFirstCluster;
  // Bit 0 of byte 0 stands for cluster 2, so cluster 12 is bit 10: byte 1, bit 2.
  return (bitmap_[bit / 8] >> (bit % 8) & 1) != 0;
}

uint32_t CExfatVolume::NextDataCluster(uint32_t cluster) {
  const uint32_t entry = FatEntry(cluster);
  // A nonzero entry is trusted as the link; an end-of-chain or bad-cluster mark is no data cluster
  // and gives 0, the end.
  if (entry != 0) return layout_.IsDataCluster(entry) ? entry : 0;
  // A zero entry holds no link, so the next free cluster is taken as a guess, skipping those in
  // use by other files. If 11 and 12 are in use and 13 is free, cluster 10 leads to 13. Without a
  // bitmap no cluster counts as free and the chain ends here.
  for (uint32_t following = cluster + 1; layout_.IsDataCluster(following); ++following) {
    if (!Allocated(following)) return following;
  }
  return 0;
}

ExfatStreamFacts ReadExfatStreamFacts(CSectorSource& source, const FoundFileRecord& record) {
  ExfatStreamFacts facts;
  uint8_t entry[exfat_entry::kBytes] = {};
  size_t received = 0;
  const uint64_t partition = record.partitionStart * source.bytesPerSector;
  if (ReadVolumeBytes(source, partition, record.location, entry, sizeof entry, received) != kSuccess ||
      received != sizeof entry) {
    return facts;
  }
  const std::span<const uint8_t> bytes(entry);
  // Setting the in-use bit lets a deleted stream entry (0x40) match as well as a live one (0xC0).
  // First cluster and size must also agree with the record, since the slot may have been reused
  // for another file.
  if ((entry[0] | exfat_entry::kInUse) != exfat_entry::kStream ||
      LeU32(bytes, exfat_entry::kFirstCluster) != record.firstCluster ||
      LeU64(bytes, exfat_entry::kDataLength) != record.size) {
    return facts;
  }
  facts.found = true;
  facts.noFatChain = (entry[exfat_entry::kStreamFlags] & exfat_entry::kFlagNoFatChain) != 0;
  facts.validLength = std::min(LeU64(bytes, exfat_entry::kValidDataLength), record.size);
  return facts;
}

ExfatStreamFacts CExfatVolume::StreamFacts(const FoundFileRecord& record) {
  return source_ ? ReadExfatStreamFacts(*source_, record) : ExfatStreamFacts{};
}

int32_t CExfatVolume::ReadRecordData(const FoundFileRecord& record, uint64_t limit, const DataSink& sink) {
  if (!source_) return kErrorInvalidHandle;
  if (record.clusterBytes > kMaxClusterBytes) return kErrorClusterTooLarge;
  const ExfatStreamFacts facts = StreamFacts(record);
  // The FAT and bitmap loaded here describe a record only if its cluster size, heap start and
  // partition agree with this volume; otherwise the file is read as one contiguous run.
  const bool sameVolume = record.clusterBytes == layout_.clusterBytes() &&
                          record.dataStart == heapStartInSourceSectors() &&
                          record.partitionStart * source_->bytesPerSector == partitionOffset_;
  if (!sameVolume || facts.noFatChain) return ReadExfatRun(*source_, record, facts, limit, sink);
  if (!layout_.IsDataCluster(record.firstCluster)) return record.size == 0 ? kSuccess : kErrorInvalidParameter;
  const uint64_t room = static_cast<uint64_t>(layout_.clusterCount) * layout_.clusterBytes();
  uint64_t data = 0;
  uint64_t zeros = 0;
  SplitLength(record, facts, limit, room, data, zeros);
  std::vector<uint8_t> buffer(layout_.clusterBytes());
  uint32_t cluster = record.firstCluster;
  // The step limit ends a chain that loops back on itself.
  for (uint64_t steps = 0; data > 0 && steps < layout_.clusterCount; ++steps) {
    size_t received = 0;
    const int32_t error = ReadBytes(layout_.ClusterOffset(cluster), buffer.data(), buffer.size(), received);
    if (received == 0) return error != kSuccess ? error : kErrorReadFault;
    if (error != kSuccess) return error;
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(data, received));
    if (const int32_t answer = sink(buffer.data(), piece); answer != 0) return answer;
    data -= piece;
    // Leaves before the next lookup: the last cluster usually links to an end mark, and the
    // resulting 0 would return below without sending the zeros.
    if (data == 0) break;
    cluster = NextDataCluster(cluster);
    if (cluster == 0) return kSuccess;  // the chain ends early: the file keeps what was read
  }
  return SendZeros(zeros, sink);
}

}  // namespace zelvo
