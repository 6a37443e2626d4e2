/*
 * Scans an exFAT volume by draining a queue of directories: the walk of one directory appends its
 * subfolders to the queue, writes deleted files straight to the result store and parks folders in
 * a pending map keyed by first cluster. That cluster number also serves as the folder number in
 * the store, so finds, parents and listings meet through it. Folder records are written after the
 * walk, when it is known which folders lead to a find. A fresh scan needs the medium opened first,
 * while a saved log is loaded into the store without touching the volume.
 */
#include "engines/exfat/quick_exfat_engine.h"

#include <unistd.h>

#include <algorithm>

#include "engines/carving/signature_catalogue.h"
#include "engines/deep/saved_scans.h"
#include "engines/recovery/file_categories.h"
#include "engines/store/store_browsing.h"
#include "shell/text_format.h"

namespace zelvo {
namespace fs = std::filesystem;

CFastExfatRecovery::CFastExfatRecovery() = default;
CFastExfatRecovery::~CFastExfatRecovery() {
  if (store_) store_->Close();
}

int32_t CFastExfatRecovery::OpenMedium(MediumPtr medium, const MediumOrigin& origin, uint64_t firstSector,
                                       uint64_t sectorCount, VolumeLetter letter) {
  // Once the volume is open, a further call reports success and keeps the first medium; its
  // arguments are ignored.
  if (volume_.opened()) return kSuccess;
  if (!medium) return kErrorInvalidHandle;
  AttachSource(reader_, std::move(medium), origin);
  letter_ = letter;
  partitionStart_ = firstSector;
  const uint64_t partitionOffset = firstSector * reader_.bytesPerSector;
  partitionOffset_ = partitionOffset;
  const uint64_t mediumBytes = reader_.medium->SizeBytes();
  const uint64_t windowBytes = sectorCount * reader_.bytesPerSector;
  // Clips the window to the medium: with 1000 sectors and a start at 900, a count of 200 becomes
  // 100. A start at or past the end gives 0, because the unsigned subtraction would wrap there.
  volumeBytes_ = partitionOffset >= mediumBytes ? 0 : std::min(windowBytes, mediumBytes - partitionOffset);
  // The result is kept because Scan returns it when the volume is not open.
  return openResult_ = volume_.Open(reader_, partitionOffset, volumeBytes_);
}

int32_t CFastExfatRecovery::SetCallbacks(ProgressCallback progress, RecoverProgressCallback recover,
                                         int32_t weight) {
  progress_ = std::move(progress);
  recover_ = std::move(recover);
  weight_ = weight;
  return 0;
}

int32_t CFastExfatRecovery::SetSearchCallback(SearchProgressCallback callback) {
  // A copy stays here because each Scan creates a new store and must hand the callback on to it.
  search_ = callback;
  if (store_) store_->SetSearchCallback(std::move(callback));
  return 0;
}

// A nonzero answer from the callback means stop, and Scan passes that value on to its caller. The
// time left is given only when this scan carries the whole weight; otherwise it is -1.
int32_t CFastExfatRecovery::Report(int32_t percent, int32_t secondsLeft) {
  if (!progress_) return 0;
  ScanProgress progress;
  progress.percent = percent;
  progress.weight = weight_;
  progress.secondsLeft = weight_ == kWeightWhole ? secondsLeft : -1;
  progress.sectorsDone = bytesRead_ / reader_.bytesPerSector;
  progress.totalSectors = volumeBytes_ / reader_.bytesPerSector;
  progress.filesFound = store_ ? store_->count() : 0;
  return progress_(progress);
}

int32_t CFastExfatRecovery::Scan(const std::optional<std::string>& savedLogName) {
  store_ = std::make_unique<CScanResultStore>();
  store_->SetSearchCallback(search_);
  if (savedLogName) {
    logName_ = *savedLogName;
    return store_->Open(*savedLogName);
  }
  if (!volume_.opened()) return openResult_;
  pendingFolders_.clear();
  foldersWithFinds_.clear();
  notices_.clear();
  bytesRead_ = 0;
  logName_ = MakeLogName(kFastLogPrefix, partitionStart_);
  // A scan starts empty, even when a log of the same name is still there.
  const fs::path base = GetSavedScanList().GetCurrentScanFolder() / logName_;
  // The log consists of three files sharing one base name. Results of unlink are ignored, so a
  // file that does not exist is no error.
  for (const char* suffix : {"", "_Relation", "_DirInfo"}) ::unlink((base.string() + suffix).c_str());
  if (const int32_t error = store_->Open(logName_); error != kSuccess) return error;

  clock_.Start();
  // A stop requested here leaves the queue empty, so no directory is read.
  int32_t stop = Report(1, -1);
  std::deque<QueuedDirectory> queue;
  std::set<uint32_t> walked;
  uint64_t done = 0;
  if (stop == 0) queue.push_back({volume_.layout().rootCluster, 0, false, false, 0});
  while (!queue.empty()) {
    const QueuedDirectory directory = queue.front();
    queue.pop_front();
    // Each directory once, however many entries name it.
    if (!walked.insert(directory.cluster).second) continue;
    WalkDirectory(directory, queue);
    ++done;
    if (clock_.ReportDue()) {
      // The total is only what is known so far, so the fraction can fall as subfolders are queued.
      // With 3 done and 1 waiting it is 0.75, reported as 59 percent; a full 1.0 gives 79, just
      // below the 80 that follows the walk.
      const double fraction = static_cast<double>(done) / static_cast<double>(done + queue.size());
      if ((stop = Report(static_cast<int32_t>(1 + 78 * fraction), clock_.SecondsLeft(fraction))) != 0) break;
    }
  }
  if (stop == 0) stop = Report(80, 10);
  if (volume_.fatUnreadError() != kSuccess) {
    notices_.push_back({"the FAT (chains end early)", volume_.fatUnreadByte(), volume_.fatUnreadError(), true});
  }
  // Runs after a stop as well, so files already found keep the folders above them. A stop value
  // then takes precedence over a flush error.
  WriteFolderRecords();
  if (const int32_t error = store_->Flush(); error != kSuccess && stop == 0) return error;
  if (stop != 0) return stop;
  return Report(100, 0);
}

void CFastExfatRecovery::ReadDirectory(const QueuedDirectory& directory, std::vector<uint8_t>& bytes,
                                       std::vector<uint64_t>& offsets) {
  const ExfatLayout& layout = volume_.layout();
  const uint64_t clusterBytes = layout.clusterBytes();
  const uint64_t wanted = directory.length == 0 ? kMaxExfatDirectoryBytes
                                                : std::min(directory.length, kMaxExfatDirectoryBytes);
  std::set<uint32_t> chain;
  uint32_t cluster = directory.cluster;
  // The set of visited clusters ends a chain that loops. The size is tested before each whole
  // cluster, so the result can pass the wanted length: 40 KiB wanted with 32 KiB clusters reads 64
  // KiB.
  while (bytes.size() < wanted && layout.IsDataCluster(cluster) && chain.insert(cluster).second) {
    const size_t at = bytes.size();
    bytes.resize(at + clusterBytes);
    size_t received = 0;
    const int32_t error = volume_.ReadBytes(layout.ClusterOffset(cluster), bytes.data() + at, clusterBytes, received);
    bytesRead_ += received;
    // Cuts off what was not received. A short read also ends the loop, so every cluster but the
    // last is complete, and WalkDirectory relies on this when it turns a byte position into an
    // index into the offsets.
    bytes.resize(at + received);
    offsets.push_back(layout.ClusterOffset(cluster));
    if (received < clusterBytes) {
      if (error != kSuccess && error != kErrorInvalidParameter) {
        // The folder's name is available here because WalkDirectory enters a folder in the pending
        // map before queueing it.
        const auto pending = pendingFolders_.find(directory.cluster);
        const std::string what = directory.cluster == layout.rootCluster ? std::string("the root folder")
                                 : pending != pendingFolders_.end()
                                     ? "folder " + std::string(pending->second.record.Name())
                                     : "folder at cluster " + std::to_string(directory.cluster);
        // The notice gives the position on the medium, not in the volume, of the first byte that
        // did not arrive.
        notices_.push_back({what, partitionOffset_ + layout.ClusterOffset(cluster) + received, error, true});
      }
      return;
    }
    if (directory.contiguous) {
      // A NoFatChain directory has no valid FAT entries, so its clusters are simply counted up.
      ++cluster;
    } else if (directory.deleted) {
      // Deletion may have cleared the chain, so this lookup may go on to the next free cluster. A
      // live directory must not do that, or it would take in clusters that are not its own.
      cluster = volume_.NextDataCluster(cluster);
    } else {
      const uint32_t next = volume_.FatEntry(cluster);
      // An end mark or an unreadable entry becomes 0, which is no data cluster and ends the loop.
      cluster = layout.IsDataCluster(next) ? next : 0;
    }
  }
}

void CFastExfatRecovery::WalkDirectory(const QueuedDirectory& directory, std::deque<QueuedDirectory>& queue) {
  using namespace exfat_entry;
  std::vector<uint8_t> bytes;
  std::vector<uint64_t> offsets;
  ReadDirectory(directory, bytes, offsets);
  const uint64_t clusterBytes = volume_.layout().clusterBytes();
  const std::span<const uint8_t> all(bytes);
  for (size_t at = 0; at + kBytes <= bytes.size();) {
    const uint8_t type = bytes[at];
    if (type == kEndOfDirectory) return;
    ExfatEntrySet set;
    // Deletion clears the in-use bit, so setting it again lets one comparison match both kinds:
    // 0x05 and 0x85 both give 0x85. A set that fails to parse is passed by one entry only, so that
    // a good set right behind it is still found.
    if ((type | kInUse) != kFile || !ParseExfatEntrySet(all.subspan(at), set)) {
      at += kBytes;
      continue;
    }
    const size_t stream = at + kBytes;
    // The stream entry follows the file entry and may lie in the next cluster, which can be
    // anywhere on the volume. With 32768-byte clusters and a file entry at 32736, the stream is at
    // 32768, so the second cluster's offset plus 0 is used.
    const uint64_t streamOffset = offsets[stream / clusterBytes] + stream % clusterBytes;
    at += set.entryCount * kBytes;
    // Entries inside a deleted folder may still carry their in-use bit, so the parent's deletion
    // is passed down through every level.
    const bool folderDeleted = set.deleted || directory.deleted;
    // Without a bitmap Allocated answers true, so a folder marked deleted itself is then not
    // entered.
    if (set.folder()) {
      // A deleted folder whose cluster is in use again holds someone else's entries.
      const bool reused = set.deleted && volume_.Allocated(set.firstCluster);
      // The first entry to name a cluster wins, which gives each folder a single parent for
      // MarkFinds to climb to.
      if (set.firstCluster == directory.cluster || !volume_.layout().IsDataCluster(set.firstCluster) || reused ||
          pendingFolders_.count(set.firstCluster) != 0) {
        continue;
      }
      pendingFolders_[set.firstCluster] = {MakeRecord(set, streamOffset, folderDeleted), directory.cluster,
                                           directory.depth};
      queue.push_back({set.firstCluster, directory.depth + 1, folderDeleted, set.noFatChain(), set.dataLength});
      continue;
    }
    if (!folderDeleted) continue;
    FoundFileRecord* record = store_->AppendRecord();
    if (record == nullptr) return;
    // The store assigns the number, and the assignment below overwrites the whole record, so it is
    // saved and put back.
    const uint32_t recordId = record->recordId;
    *record = MakeRecord(set, streamOffset, false);
    record->recordId = recordId;
    record->state = HeaderState(set.firstCluster, set.name);
    store_->AddToFolder(directory.cluster, directory.depth, recordId, set.firstCluster, nullptr);
    MarkFinds(directory.cluster);
  }
}

FoundFileRecord CFastExfatRecovery::MakeRecord(const ExfatEntrySet& set, uint64_t streamOffset, bool folderDeleted) {
  FoundFileRecord record = EmptyRecord();
  record.volumeLetter = letter_;
  record.engineKind = static_cast<uint32_t>(EngineKind::kQuickExfat);
  record.isFolder = set.folder() ? 1 : 0;
  record.folderDeleted = set.folder() && folderDeleted ? 1 : 0;
  record.state = 1;
  record.firstCluster = set.firstCluster;
  record.clusterBytes = static_cast<uint32_t>(volume_.layout().clusterBytes());
  record.created = set.created;
  record.accessed = set.accessed;
  record.modified = set.modified;
  // A folder's length is not kept in its record; the walk carries it in the queue instead.
  record.size = set.folder() ? 0 : set.dataLength;
  record.dataStart = volume_.heapStartInSourceSectors();
  record.location = streamOffset;
  record.partitionStart = partitionStart_;
  record.SetName(set.name);
  return record;
}

// Returns 0 only when the first sector was read and its content fails the check for the extension.
// With no extension, a cluster outside the heap or a failed read there is nothing to judge by, and
// the state stays 1.
uint32_t CFastExfatRecovery::HeaderState(uint32_t cluster, std::string_view name) {
  const std::string extension = LowercaseExtension(name);
  const ExfatLayout& layout = volume_.layout();
  if (extension.empty() || !layout.IsDataCluster(cluster)) return 1;
  std::vector<uint8_t> sector(layout.bytesPerSector);
  size_t received = 0;
  const uint64_t offset = layout.ClusterOffset(cluster);
  if (volume_.ReadBytes(offset, sector.data(), sector.size(), received) != kSuccess || received == 0) return 1;
  // The sector is counted from the start of the source: a partition at 1 MiB and an offset of 64
  // KiB give sector 2176 with 512-byte sectors.
  const uint64_t absolute = (volume_.partitionOffset() + offset) / reader_.bytesPerSector;
  return CheckSignatureByExtension(sector.data(), received, extension, reader_, reader_.bytesPerSector, absolute)
             ? 1
             : 0;
}

// Marks the folder and its ancestors up to the root. A folder already marked has had its ancestors
// marked too, so the climb ends there; the step limit ends it if parents ever form a ring.
void CFastExfatRecovery::MarkFinds(uint32_t folderNumber) {
  uint32_t current = folderNumber;
  for (size_t steps = 0; steps <= pendingFolders_.size(); ++steps) {
    const auto pending = pendingFolders_.find(current);
    if (pending == pendingFolders_.end()) return;  // the root
    if (!foldersWithFinds_.insert(current).second) return;
    current = pending->second.parentNumber;
  }
}

void CFastExfatRecovery::WriteFolderRecords() {
  for (const uint32_t cluster : foldersWithFinds_) {
    const auto pending = pendingFolders_.find(cluster);
    if (pending == pendingFolders_.end()) continue;
    FoundFileRecord* slot = store_->AppendRecord();
    if (slot == nullptr) return;
    const uint32_t recordId = slot->recordId;
    *slot = pending->second.record;
    slot->recordId = recordId;
    store_->AddToFolder(pending->second.parentNumber, pending->second.parentDepth, recordId, cluster,
                        pending->second.record.name);
  }
}

int32_t CFastExfatRecovery::ListFolder(const FoundFileRecord* folder, uint32_t depth,
                                       std::vector<FoundFileRecord>& out) {
  // Files lying directly in the root were stored under the root cluster's number, so listing and
  // counting need it.
  return ListStoreFolder(store_.get(), volume_.layout().rootCluster, folder, depth, out);
}

int32_t CFastExfatRecovery::CountFolderFiles(const FoundFileRecord* folder, uint32_t depth, uint32_t& count) {
  return CountStoreFolder(store_.get(), volume_.layout().rootCluster, folder, depth, count);
}

uint64_t CFastExfatRecovery::GetFoundCount() {
  return store_ ? static_cast<uint64_t>(store_->recordsAtOpen()) + store_->count() : 0;
}

int32_t CFastExfatRecovery::GetFolderPath(const FoundFileRecord& record, std::string& path) {
  return StoreFolderPath(store_.get(), record, path);
}

int32_t CFastExfatRecovery::SearchFiles(std::string_view extensionList, std::vector<FoundFileRecord>& out) {
  if (!store_) return 0;
  return store_->SearchFiles(extensionList, out);
}

int32_t CFastExfatRecovery::ReadRecordData(const FoundFileRecord& record, uint64_t limit, const DataSink& sink) {
  return volume_.ReadRecordData(record, limit, sink);
}

RecordDataReader CFastExfatRecovery::DataReader() {
  // The returned reader holds a pointer to this engine and must not outlive it.
  return [this](const FoundFileRecord& r, uint64_t limit, const DataSink& sink) { return ReadRecordData(r, limit, sink); };
}

int32_t CFastExfatRecovery::RecoverFile(const FoundFileRecord& record, const std::filesystem::path& destination,
                                uint32_t depthOffset) {
  return RecoverStoredRecord(*this, store_.get(), DataReader(), recover_, record, destination, depthOffset);
}

int32_t CFastExfatRecovery::ExtractPreview(const FoundFileRecord& record, std::filesystem::path& tempPath, uint8_t* buffer,
                                   int32_t& size, PreviewProgressCallback callback) {
  return ExtractPreviewWithFrame(DataReader(), &record, tempPath, buffer, size, callback);
}

int32_t CFastExfatRecovery::BuildClusterMap() { return volume_.bitmapLoaded() ? 0 : kErrorInvalidParameter; }

// Gives the first free run at or after startSector. It returns 0 when the bitmap cannot serve, and
// 1 otherwise; at the end startSector is the volume's sector count and the length is 0.
int32_t CFastExfatRecovery::NextFreeExtent(uint64_t& startSector, uint64_t& lengthSectors) {
  lengthSectors = 0;
  if (!volume_.bitmapLoaded()) return 0;
  const ExfatLayout& layout = volume_.layout();
  const uint64_t unit = reader_.bytesPerSector;
  const uint64_t heap = volume_.heapStartInSourceSectors();
  const uint64_t perCluster = layout.clusterBytes() / unit;
  const uint64_t volumeSectors = volumeBytes_ / unit;
  if (perCluster == 0) return 0;
  // Bitmap index 0 stands for the first heap cluster, so a start before the heap begins there.
  // With the heap at 1000 and 8 sectors per cluster, sector 1020 gives index 2.
  uint64_t index = startSector <= heap ? 0 : (startSector - heap) / perCluster;
  while (index < layout.clusterCount && volume_.Allocated(static_cast<uint32_t>(index + kExfatFirstCluster))) {
    ++index;
  }
  if (startSector >= volumeSectors || index >= layout.clusterCount) {
    startSector = volumeSectors;
    return 1;
  }
  // A start in the middle of a free cluster is kept: index 2 begins at 1016, but the run starts at
  // 1020. If indexes 2 to 4 are free, it ends at 1040 and is 20 sectors long.
  const uint64_t start = std::max(startSector, heap + index * perCluster);
  uint64_t end = index;
  while (end < layout.clusterCount && !volume_.Allocated(static_cast<uint32_t>(end + kExfatFirstCluster))) ++end;
  // The heap may reach past the clipped window, so the run is cut at the volume's end, and the
  // length is 0 if nothing remains.
  const uint64_t extentEnd = std::min(heap + end * perCluster, volumeSectors);
  startSector = start;
  lengthSectors = extentEnd > start ? extentEnd - start : 0;
  return 1;
}

}  // namespace zelvo
