/*
 * Rebuilds the folders and files of an exFAT volume from the directory entry sets met during a
 * sweep. OpenMedium sets the source and partition start, OnDirectorySector gathers sets and
 * possible directory sectors, and Finish, run after the last sector, turns them into store
 * records. Finish calls ChooseGeometry first, because FolderNumberOf needs geometry_ to convert
 * sectors into clusters. A folder is known throughout by its first cluster, with 0 standing for
 * the root. Listing, search and path calls answer from the store, while file contents are read
 * from the medium through ReadRecordData.
 */
#include "engines/exfat/deep_exfat_engine.h"

#include <algorithm>
#include <unordered_map>

#include "engines/api/le_bytes.h"
#include "engines/deep/saved_scans.h"
#include "engines/recovery/recovery_frame.h"
#include "engines/store/store_browsing.h"

namespace zelvo {
namespace fs = std::filesystem;
namespace {

// Bounds of the geometry vote: folders and directory sectors taken, and the
// nesting followed when folders are given their depth.
constexpr size_t kVoteFolders = 128;
constexpr size_t kVoteStarts = 4096;
constexpr uint32_t kMaxFolderDepth = 64;
constexpr uint64_t kSmallestClusterBytes = 512;
constexpr uint64_t kLargestClusterBytes = 1ull << exfat_boot::kMaxClusterBytesShift;

// Compares the whole type byte, in-use bit included, so a deleted label or bitmap entry does not
// mark a root.
bool StartsRootEntries(const uint8_t* sector) {
  const uint8_t type = sector[0];
  return type == exfat_entry::kBitmap || type == exfat_entry::kUpcase || type == exfat_entry::kLabel;
}

}  // namespace

bool IsExfatDirectorySector(const uint8_t* sector, uint32_t sectorSize, uint32_t available) {
  // At least sectorSize bytes must be readable even when available is smaller. Bytes beyond the
  // sector let a set that starts in its last slots be checked as a whole.
  const std::span<const uint8_t> bytes(sector, std::max(available, sectorSize));
  for (size_t at = 0; at + exfat_entry::kBytes <= sectorSize; at += exfat_entry::kBytes) {
    // Setting the in-use bit before comparing accepts live and deleted file entries alike.
    if ((sector[at] | exfat_entry::kInUse) != exfat_entry::kFile) continue;
    ExfatEntrySet set;
    if (ParseExfatEntrySet(bytes.subspan(at), set)) return true;
  }
  return false;
}

// Each pair of folder cluster and directory sector votes for the heap start that would join them.
// With 512-byte sectors and 4096-byte clusters (8 sectors), cluster 10 lies 64 sectors into the
// heap, so a directory at sector 2112 votes for 2048; cluster 20 with a directory at 2192 votes
// for 2048 too. The true pairing gathers votes while chance pairings scatter.
ExfatGeometryGuess InferExfatGeometry(const std::vector<uint32_t>& folderClusters,
                                      const std::vector<uint64_t>& directoryStarts, uint32_t sectorSize) {
  ExfatGeometryGuess best;
  if (sectorSize == 0) return best;
  const size_t folders = std::min(folderClusters.size(), kVoteFolders);
  const size_t starts = std::min(directoryStarts.size(), kVoteStarts);
  // Starting no lower than the sector size keeps the sectors per cluster at one or more.
  for (uint64_t clusterBytes = std::max<uint64_t>(kSmallestClusterBytes, sectorSize);
       clusterBytes <= kLargestClusterBytes; clusterBytes *= 2) {
    const uint64_t spc = clusterBytes / sectorSize;
    std::unordered_map<uint64_t, uint32_t> votes;
    for (size_t f = 0; f < folders; ++f) {
      // Cluster numbers start at kExfatFirstCluster; a lower one names no data and would wrap the
      // subtraction below.
      if (folderClusters[f] < kExfatFirstCluster) continue;
      const uint64_t offset = static_cast<uint64_t>(folderClusters[f] - kExfatFirstCluster) * spc;
      for (size_t s = 0; s < starts; ++s) {
        // A directory closer to the medium's start than the offset would put the heap before
        // sector 0.
        if (directoryStarts[s] >= offset) ++votes[directoryStarts[s] - offset];
      }
    }
    for (const auto& [heap, count] : votes) {
      // Larger clusters win ties: a folder cluster then names fewer sectors by chance.
      if (count > best.votes || (count == best.votes && count > 0)) {
        // Within one cluster size the lower heap start wins a tie, so the result does not depend
        // on the map's iteration order.
        if (count == best.votes && spc == best.sectorsPerCluster && heap > best.heapSector) continue;
        best = {spc, heap, count};
      }
    }
  }
  return best;
}

CProfessionalExfatRecovery::CProfessionalExfatRecovery() = default;
CProfessionalExfatRecovery::~CProfessionalExfatRecovery() {
  if (store_) store_->Close();
}

// Resets what the sweep gathers, but leaves known_, the callbacks and an open store as they are.
// Must run before OnDirectorySector and before OpenStore makes a default name, as both use the
// source or partition start set here.
int32_t CProfessionalExfatRecovery::OpenMedium(MediumPtr medium, const MediumOrigin& origin, uint64_t firstSector,
                                               uint64_t sectorCount, VolumeLetter letter) {
  if (!medium) return kErrorInvalidHandle;
  AttachSource(source_, std::move(medium), origin);
  letter_ = letter;
  partitionStart_ = firstSector;
  const uint64_t partitionOffset = firstSector * source_.bytesPerSector;
  const uint64_t mediumBytes = source_.medium->SizeBytes();
  // The partition is cut to the medium's end, and the test comes first because the unsigned
  // subtraction would wrap for a partition starting beyond it.
  const uint64_t volumeBytes =
      partitionOffset >= mediumBytes ? 0 : std::min(sectorCount * source_.bytesPerSector, mediumBytes - partitionOffset);
  // The current volume, when there is one, is the first geometry to try.
  volume_.Open(source_, partitionOffset, volumeBytes);
  seen_.clear();
  seenStreams_.clear();
  directoryStarts_.clear();
  rootSectors_.clear();
  return kSuccess;
}

int32_t CProfessionalExfatRecovery::OpenStore(const std::optional<std::string>& savedLogName) {
  if (store_) store_->Close();
  store_ = std::make_unique<CScanResultStore>();
  // Hands on a callback that was set before any store existed.
  store_->SetSearchCallback(search_);
  const std::string name =
      savedLogName && !savedLogName->empty() ? *savedLogName : MakeLogName(kProExfatLogPrefix, partitionStart_);
  return store_->Open(name);
}

// Keeps every valid set that starts in this sector. Sets are keyed by the absolute byte of their
// stream entry, so a sector handed in twice adds nothing to seen_. The size limit is tested once
// per sector, so the last one accepted may run slightly past it.
void CProfessionalExfatRecovery::OnDirectorySector(const uint8_t* sector, uint32_t available,
                                                   uint64_t absoluteSector) {
  const uint32_t sectorSize = source_.bytesPerSector;
  if (sector == nullptr || available < sectorSize || seen_.size() >= kMaxDeepExfatSets) return;
  const std::span<const uint8_t> bytes(sector, available);
  if (StartsRootEntries(sector)) rootSectors_.insert(absoluteSector);
  bool startsWithSet = false;
  for (size_t at = 0; at + exfat_entry::kBytes <= sectorSize;) {
    ExfatEntrySet set;
    if ((sector[at] | exfat_entry::kInUse) != exfat_entry::kFile || !ParseExfatEntrySet(bytes.subspan(at), set)) {
      at += exfat_entry::kBytes;
      continue;
    }
    if (at == 0) startsWithSet = true;
    // The stream entry directly follows the file entry. For sector 2112 of 512 bytes and a set at
    // byte 64 this gives 1081344 + 64 + 32 = 1081440.
    const uint64_t streamByte = absoluteSector * sectorSize + at + exfat_entry::kBytes;
    // Steps over the whole set, and must read entryCount before the set is moved away below.
    at += static_cast<size_t>(set.entryCount) * exfat_entry::kBytes;
    if (seenStreams_.insert(streamByte).second) seen_.push_back({std::move(set), absoluteSector, streamByte});
  }
  // Only a sector whose first slot opens a set or root entries can be the start of a folder's
  // cluster, so others are kept out of the vote.
  if (startsWithSet || rootSectors_.count(absoluteSector) != 0) directoryStarts_.push_back(absoluteSector);
}

// Scores the opened volume's geometry by how many folder clusters land on a directory sector, and
// votes for another only when fewer than half do. With five folders, three hits keep it (6 >= 5)
// and two do not (4 < 5). With no folders at all, an opened volume's geometry stands.
void CProfessionalExfatRecovery::ChooseGeometry() {
  const uint32_t sectorSize = source_.bytesPerSector;
  std::vector<uint32_t> folderClusters;
  for (const SeenSet& seen : seen_) {
    if (seen.set.folder()) folderClusters.push_back(seen.set.firstCluster);
  }
  // The binary search below needs sorted starts, and a start listed twice would vote twice.
  std::sort(directoryStarts_.begin(), directoryStarts_.end());
  directoryStarts_.erase(std::unique(directoryStarts_.begin(), directoryStarts_.end()), directoryStarts_.end());
  ExfatGeometryGuess current;
  if (volume_.opened()) {
    current.sectorsPerCluster = volume_.layout().clusterBytes() / sectorSize;
    current.heapSector = partitionStart_ + volume_.heapStartInSourceSectors();
    for (const uint32_t cluster : folderClusters) {
      if (cluster < kExfatFirstCluster) continue;
      const uint64_t sector = current.heapSector + static_cast<uint64_t>(cluster - kExfatFirstCluster) *
                                                        current.sectorsPerCluster;
      if (std::binary_search(directoryStarts_.begin(), directoryStarts_.end(), sector)) ++current.votes;
    }
  }
  if (current.sectorsPerCluster != 0 && current.votes * 2 >= folderClusters.size()) {
    geometry_ = current;
    return;
  }
  const ExfatGeometryGuess voted = InferExfatGeometry(folderClusters, directoryStarts_, sectorSize);
  // The voted geometry must be strictly better. With no opened volume and no votes,
  // sectorsPerCluster stays 0, which Finish takes as no geometry.
  geometry_ = voted.votes > current.votes ? voted : current;
}

// Returns the first cluster of the folder holding the sector, and in depth the level of that
// folder's children. The root gives number 0 and depth 0. A cluster belonging to neither becomes a
// lost folder, so a call may add to lostFolders_. With the heap at 2048 and 8 sectors per cluster,
// sector 2115 is 67 sectors in, index 8, and so cluster 10.
uint32_t CProfessionalExfatRecovery::FolderNumberOf(uint64_t absoluteSector, uint32_t& depth) {
  depth = 1;
  const ExfatGeometryGuess& g = geometry_;
  if (g.sectorsPerCluster == 0 || absoluteSector < g.heapSector) return 0;
  const uint64_t clusterIndex = (absoluteSector - g.heapSector) / g.sectorsPerCluster;
  const uint64_t cluster = clusterIndex + kExfatFirstCluster;
  const uint64_t clusterBytes = g.sectorsPerCluster * source_.bytesPerSector;
  // The folder whose (contiguous) clusters hold the sector.
  auto folder = folders_.upper_bound(static_cast<uint32_t>(std::min<uint64_t>(cluster, UINT32_MAX)));
  // upper_bound finds the first folder past the cluster, so the one before it is the nearest that
  // starts at or below it.
  if (folder != folders_.begin()) {
    --folder;
    // Rounds the length up to clusters, with at least one for an empty length. A folder at cluster
    // 10 with 8192 bytes in 4096-byte clusters covers 10 and 11.
    const uint64_t length = std::max<uint64_t>(1, (seen_[folder->second].set.dataLength + clusterBytes - 1) / clusterBytes);
    if (cluster < folder->first + length) {
      const auto known = folderRecords_.find(folder->first);
      // Depth 1 is a provisional value while Finish has not yet reached this folder; its later
      // rounds correct it.
      depth = known != folderRecords_.end() ? known->second : 1;
      return folder->first;
    }
  }
  const uint64_t clusterStart = g.heapSector + clusterIndex * g.sectorsPerCluster;
  // The whole cluster is searched for a root marker, since the sector asked about may be a later
  // one of that cluster.
  const auto root = rootSectors_.lower_bound(clusterStart);
  if (root != rootSectors_.end() && *root < clusterStart + g.sectorsPerCluster) {
    depth = 0;
    return 0;
  }
  // Numbers run from 1 in order of first meeting, and a cluster met again keeps its number.
  auto [lost, added] = lostFolders_.try_emplace(cluster, static_cast<uint32_t>(lostFolders_.size() + 1));
  (void)lost, (void)added;
  return static_cast<uint32_t>(std::min<uint64_t>(cluster, UINT32_MAX));
}

FoundFileRecord CProfessionalExfatRecovery::MakeRecord(const SeenSet& seen) const {
  const uint32_t sectorSize = source_.bytesPerSector;
  FoundFileRecord record = EmptyRecord();
  record.volumeLetter = letter_;
  record.engineKind = static_cast<uint32_t>(EngineKind::kDeepExfat);
  record.isFolder = seen.set.folder() ? 1 : 0;
  record.folderDeleted = seen.set.folder() ? 1 : 0;
  record.state = 1;
  record.firstCluster = seen.set.firstCluster;
  record.clusterBytes = static_cast<uint32_t>(geometry_.sectorsPerCluster * sectorSize);
  record.created = seen.set.created;
  record.accessed = seen.set.accessed;
  record.modified = seen.set.modified;
  record.size = seen.set.folder() ? 0 : seen.set.dataLength;
  record.dataStart = geometry_.heapSector >= partitionStart_ ? geometry_.heapSector - partitionStart_ : 0;
  // Relative to the partition, the same form as known_, which Finish compares against.
  record.location = seen.streamByte - partitionStart_ * sectorSize;
  record.partitionStart = partitionStart_;
  record.SetName(seen.set.name);
  return record;
}

// Works in a fixed order: geometry, folder table, depths, files, then the folders above them.
// Without a geometry the store is left with no new records.
void CProfessionalExfatRecovery::Finish() {
  if (!store_) OpenStore(std::nullopt);
  ChooseGeometry();
  folders_.clear();
  folderRecords_.clear();
  lostFolders_.clear();
  if (geometry_.sectorsPerCluster == 0) return;
  for (size_t i = 0; i < seen_.size(); ++i) {
    const ExfatEntrySet& set = seen_[i].set;
    // When several sets name the same cluster, the first one seen stands for the folder.
    if (set.folder() && set.firstCluster >= kExfatFirstCluster) folders_.try_emplace(set.firstCluster, i);
  }
  // Each folder's depth, parents first: a folder is one deeper than the
  // folder its entry lies in. Nesting that loops ends at the bound.
  for (uint32_t round = 0; round < kMaxFolderDepth; ++round) {
    bool changed = false;
    for (const auto& [cluster, index] : folders_) {
      uint32_t parentDepth = 0;
      const uint32_t parent = FolderNumberOf(seen_[index].sector, parentDepth);
      // A folder whose entry lies in its own clusters is treated as lying in the root.
      const uint32_t depth = parent == cluster ? 1 : parentDepth + 1;
      auto [it, added] = folderRecords_.try_emplace(cluster, depth);
      if (!added && it->second != depth && depth <= kMaxFolderDepth) {
        it->second = depth;
        changed = true;
      }
      changed = changed || added;
    }
    if (!changed) break;
  }
  // The rounds above numbered lost folders that may hold no finds; clearing lets numbering start
  // again with those that are used.
  lostFolders_.clear();

  std::set<uint32_t> foldersWithFinds;
  const uint32_t sectorSize = source_.bytesPerSector;
  const auto file = [&](FoundFileRecord record, uint32_t number, uint32_t depth, const char* name) {
    FoundFileRecord* slot = store_->AppendRecord();
    if (slot == nullptr) return false;
    // The store's record number is saved because copying the record over the slot would overwrite
    // it.
    const uint32_t recordId = slot->recordId;
    *slot = record;
    slot->recordId = recordId;
    store_->AddToFolder(number, depth, recordId, record.firstCluster, name);
    return true;
  };
  for (const SeenSet& seen : seen_) {
    // Folders are filed later, and only when something was found beneath them.
    if (seen.set.folder() || known_.count(seen.streamByte - partitionStart_ * sectorSize) != 0) continue;
    uint32_t depth = 0;
    const uint32_t number = FolderNumberOf(seen.sector, depth);
    if (!file(MakeRecord(seen), number, depth, nullptr)) return;
    if (number != 0) foldersWithFinds.insert(number);
  }
  // The folders that lead to the finds, each once.
  std::set<uint32_t> filed;
  for (uint32_t cluster : foldersWithFinds) {
    // Climbs from each folder with finds to the root. The insert into filed stops the climb at a
    // folder already done, which also ends a loop of parents. If 5 lies in 20 and both hold finds,
    // starting at 5 files both, and the later start at 20 stops at once.
    for (uint32_t steps = 0; steps < kMaxFolderDepth && cluster != 0 && filed.insert(cluster).second; ++steps) {
      const auto folder = folders_.find(cluster);
      if (folder == folders_.end()) {
        // A lost folder: filed at the root under its number.
        FoundFileRecord record = EmptyRecord();
        record.volumeLetter = letter_;
        record.engineKind = static_cast<uint32_t>(EngineKind::kDeepExfat);
        record.isFolder = 1;
        record.folderDeleted = 1;
        record.state = 1;
        record.firstCluster = cluster;
        record.partitionStart = partitionStart_;
        const auto lost = lostFolders_.find(cluster);
        record.SetName("LostFolder" + std::to_string(lost != lostFolders_.end() ? lost->second : cluster));
        file(record, 0, 0, record.name);
        break;
      }
      uint32_t parentDepth = 0;
      const uint32_t parent = FolderNumberOf(seen_[folder->second].sector, parentDepth);
      FoundFileRecord record = MakeRecord(seen_[folder->second]);
      file(record, parent == cluster ? 0 : parent, parent == cluster ? 0 : parentDepth, record.name);
      cluster = parent == cluster ? 0 : parent;
    }
  }
  store_->Flush();
}

int32_t CProfessionalExfatRecovery::ListFolder(const FoundFileRecord* folder, uint32_t depth,
                                               std::vector<FoundFileRecord>& out) {
  return ListStoreFolder(store_.get(), 0, folder, depth, out);
}

int32_t CProfessionalExfatRecovery::CountFolderFiles(const FoundFileRecord* folder, uint32_t depth,
                                                     uint32_t& count) {
  return CountStoreFolder(store_.get(), 0, folder, depth, count);
}

uint64_t CProfessionalExfatRecovery::GetFoundCount() { return StoreFoundCount(store_.get()); }

int32_t CProfessionalExfatRecovery::GetFolderPath(const FoundFileRecord& record, std::string& path) {
  return StoreFolderPath(store_.get(), record, path);
}

int32_t CProfessionalExfatRecovery::SetCallbacks(ProgressCallback progress, RecoverProgressCallback recover,
                                                 int32_t weight) {
  (void)progress, (void)weight;
  recover_ = std::move(recover);
  return 0;
}

int32_t CProfessionalExfatRecovery::SetSearchCallback(SearchProgressCallback callback) {
  // A copy is kept so that OpenStore can give it to a store created later.
  search_ = callback;
  if (store_) store_->SetSearchCallback(std::move(callback));
  return 0;
}

int32_t CProfessionalExfatRecovery::SearchFiles(std::string_view extensionList, std::vector<FoundFileRecord>& out) {
  if (!store_) return 0;
  return store_->SearchFiles(extensionList, out);
}

int32_t CProfessionalExfatRecovery::ReadRecordData(const FoundFileRecord& record, uint64_t limit,
                                                   const DataSink& sink) {
  // An opened volume serves the read; otherwise the record and the source alone must supply the
  // run.
  if (volume_.opened()) return volume_.ReadRecordData(record, limit, sink);
  return ReadExfatRun(source_, record, ReadExfatStreamFacts(source_, record), limit, sink);
}

int32_t CProfessionalExfatRecovery::RecoverFile(const FoundFileRecord& record, const fs::path& destination,
                                                uint32_t depthOffset) {
  // The callbacks capture this, so the engine must outlive the recovery call.
  RecoveryFrame frame;
  frame.readData = [this](const FoundFileRecord& r, uint64_t limit, const DataSink& sink) {
    return ReadRecordData(r, limit, sink);
  };
  frame.listFolder = [this](const FoundFileRecord* folder, uint32_t depth, std::vector<FoundFileRecord>& out) {
    return ListFolder(folder, depth, out);
  };
  frame.progress = recover_;
  const uint32_t childDepth = store_ ? FolderChildDepth(*store_, record) : 1;
  return RecoverRecord(frame, record, destination, depthOffset, childDepth);
}

int32_t CProfessionalExfatRecovery::ExtractPreview(const FoundFileRecord& record, fs::path& tempPath,
                                                   uint8_t* buffer, int32_t& size, PreviewProgressCallback callback) {
  const RecordDataReader read = [this](const FoundFileRecord& r, uint64_t limit, const DataSink& sink) {
    return ReadRecordData(r, limit, sink);
  };
  return ExtractPreviewWithFrame(read, &record, tempPath, buffer, size, callback);
}

}  // namespace zelvo
