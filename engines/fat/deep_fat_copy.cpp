// Copying the deep FAT engine's files out: each record carries its own
// layout (cluster size, cluster 2, partition start). Chains follow the
// volume's live FAT only when the record's layout is the boot sector's;
// otherwise a file's clusters are taken to follow each other.
#include <algorithm>
#include <unordered_set>

#include "engines/fat/deep_fat_engine.h"
#include "engines/fat/deep_fat_state.h"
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
  }

  // The next cluster, or 0 when the chain ends.
  uint32_t Next(uint32_t cluster) {
    visited_.insert(cluster);
    const uint32_t next = Follow(cluster);
    return visited_.count(next) != 0 ? 0 : next;  // a looping chain ends where it closes
  }

 private:
  // The volume's FAT rule (a deleted file goes on in the next free cluster,
  // past clusters other files still hold); without a usable FAT, or where
  // it cannot be read, a file's clusters are taken to follow each other.
  uint32_t Follow(uint32_t cluster) {
    if (!useFat_) return cluster + 1;
    uint32_t next = 0;
    if (s_.bootFat.table.NextDataCluster(cluster, next) != kSuccess) return cluster + 1;
    return next;
  }

  CProfessionalFatRecovery::Impl& s_;
  bool useFat_ = false;
  std::unordered_set<uint32_t> visited_;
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
    current = chain.Next(current);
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
