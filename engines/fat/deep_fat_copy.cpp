// Copying the deep FAT engine's files out: each record carries its own
// layout (cluster size, cluster 2, partition start). Chains follow the
// volume's live FAT only when the record's layout is the boot sector's;
// otherwise a file's clusters are taken to follow each other.
#include <algorithm>
#include <vector>

#include "engines/fat/deep_fat_engine.h"
#include "engines/fat/deep_fat_state.h"
#include "engines/fat/fat_continuation.h"
#include "engines/recovery/recovery_frame.h"

namespace zelvo {

namespace {

class FatChainWalker {
 public:
  FatChainWalker(CProfessionalFatRecovery::Impl& s, const FoundFileRecord& record) : s_(s) {
    BootFat& fat = s.bootFat;
    useFat_ = fat.present && record.partitionStart == fat.geometry.partitionStart &&
              record.dataStart == fat.geometry.dataStart &&
              record.clusterBytes == s.bytesPerSector * fat.geometry.sectorsPerCluster;
    if (useFat_ && !fat.table.loaded()) {
      fat.table.Load(s.source, s.partitionStart * s.bytesPerSector, fat.layout);
    }
    const uint64_t spc = fat.geometry.sectorsPerCluster;
    const uint64_t dataSectors = s.sectorCount > fat.geometry.dataStart ? s.sectorCount - fat.geometry.dataStart : 0;
    lastCluster_ = spc == 0 ? 1 : static_cast<uint32_t>(std::min<uint64_t>(1 + dataSectors / spc, 0x0FFFFFF6));
  }

  // Whether the file's chain was cleared (a deleted file on the volume
  // whose FAT this is): its first cluster's entry is free.
  bool ChainCleared(uint32_t first) { return useFat_ && first >= 2 && first <= lastCluster_ && Free(first); }
  bool Free(uint32_t cluster) {
    uint32_t entry = 1;
    return s_.bootFat.table.Entry(cluster, entry) == kSuccess && entry == 0;
  }
  uint32_t lastCluster() const { return lastCluster_; }

  // The next cluster, or 0 when the chain ends.
  uint32_t Next(uint32_t cluster) {
    if (!useFat_) return cluster + 1;  // clusters taken to follow each other never loop
    // One bit per cluster of the volume, however long the file: a chain
    // that closes a loop ends where it closes, one that leaves the volume
    // ends there.
    if (visited_.empty()) visited_.assign(size_t{lastCluster_} + 1, false);
    if (cluster <= lastCluster_) visited_[cluster] = true;
    const uint32_t next = Follow(cluster);
    if (next > lastCluster_ || visited_[next]) return 0;
    return next;
  }

 private:
  // The volume's FAT rule (a deleted file goes on in the next free cluster,
  // past clusters other files still hold); where the FAT cannot be read, a
  // file's clusters are taken to follow each other.
  uint32_t Follow(uint32_t cluster) {
    uint32_t next = 0;
    if (s_.bootFat.table.NextDataCluster(cluster, next) != kSuccess) return cluster + 1;
    return next;
  }

  CProfessionalFatRecovery::Impl& s_;
  bool useFat_ = false;
  uint32_t lastCluster_ = 1;   // the volume's last data cluster
  std::vector<bool> visited_;  // sized by the cluster count on first use
};

}  // namespace

static int32_t ReadFatRecordData(CProfessionalFatRecovery::Impl& s, const FoundFileRecord& record,
                                 uint64_t limit, const DataSink& sink) {
  if (record.clusterBytes > kMaxClusterBytes) return kErrorClusterTooLarge;
  const uint32_t spc = record.clusterBytes / s.bytesPerSector;
  if (spc == 0) return kErrorInvalidParameter;
  uint64_t remaining = std::min<uint64_t>(record.size, limit);
  FatChainWalker chain(s, record);
  std::vector<uint8_t> cluster;
  uint32_t current = record.firstCluster;
  // A deleted file whose chain is gone: its clusters in allocation order.
  std::vector<uint32_t> planned;
  size_t plannedNext = 1;
  if (record.size > record.clusterBytes && chain.ChainCleared(current)) {
    ClusterSpace space;
    space.count = chain.lastCluster() - 1;
    space.clusterBytes = record.clusterBytes;
    space.isFree = [&chain](uint32_t c) { return chain.Free(c); };
    std::vector<uint8_t> piece;
    space.read = [&](uint32_t c, uint32_t offset, uint8_t* out, size_t length) {
      const uint64_t sector = record.partitionStart + record.dataStart + uint64_t{c - 2} * spc;
      if (s.Read(sector, spc, piece) < uint64_t{offset} + length) return false;
      std::copy_n(piece.begin() + offset, length, out);
      return true;
    };
    space.readClusters = [&](uint32_t first, uint32_t count, uint8_t* out) {
      const uint64_t sector = record.partitionStart + record.dataStart + uint64_t{first - 2} * spc;
      const uint64_t length = uint64_t{count} * record.clusterBytes;
      if (s.Read(sector, spc * count, piece) < length) return false;
      std::copy_n(piece.begin(), length, out);
      return true;
    };
    planned = PlanDeletedFile(space, record, nullptr).clusters;
  }
  while (remaining > 0 && current != 0) {
    const uint64_t origin = record.partitionStart + record.dataStart;
    uint64_t sector;
    if (current == 1) return kSuccess;
    if (current == 0) {
      sector = origin >= 32 ? origin - 32 : 0;
    } else {
      sector = origin + uint64_t{current - 2} * spc;
    }
    const size_t got = s.Read(sector, spc, cluster);
    if (got == 0) return kErrorReadFault;
    const size_t take = static_cast<size_t>(std::min<uint64_t>(remaining, got));
    if (const int32_t stop = sink(cluster.data(), take); stop != 0) return stop;
    remaining -= take;
    if (got < cluster.size()) return remaining == 0 ? kSuccess : kErrorReadFault;
    if (planned.empty()) {
      current = chain.Next(current);
    } else {
      current = plannedNext < planned.size() ? planned[plannedNext++] : 0;
    }
  }
  return kSuccess;
}

int32_t CProfessionalFatRecovery::RecoverFile(const FoundFileRecord& record, const std::filesystem::path& destination,
                                              uint32_t depthOffset) {
  Impl& s = *impl_;
  RecoveryFrame frame;
  frame.readData = [&s](const FoundFileRecord& r, uint64_t limit, const DataSink& sink) {
    return ReadFatRecordData(s, r, limit, sink);
  };
  frame.listFolder = [this](const FoundFileRecord* folder, uint32_t depth, std::vector<FoundFileRecord>& out) {
    return ListFolder(folder, depth, out);
  };
  frame.progress = s.recover;
  uint32_t childDepth = 1;
  if (record.folder() && s.store && s.store->IsOpen()) {
    s.store->Flush();
    childDepth = FolderChildDepth(*s.store, record);
  }
  return RecoverRecord(frame, record, destination, depthOffset, childDepth);
}

int32_t CProfessionalFatRecovery::ExtractPreview(const FoundFileRecord& record, std::filesystem::path& tempPath,
                                                 uint8_t* buffer, int32_t& size, PreviewProgressCallback callback) {
  Impl& s = *impl_;
  const RecordDataReader reader = [&s](const FoundFileRecord& r, uint64_t limit, const DataSink& sink) {
    return ReadFatRecordData(s, r, limit, sink);
  };
  return ExtractPreviewWithFrame(reader, &record, tempPath, buffer, size, callback);
}

}  // namespace zelvo
