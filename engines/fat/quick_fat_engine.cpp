/*
 * Walks a FAT volume's directory tree breadth first from the root and records deleted files, and
 * files lying in deleted folders, in a result store that the listing, search and recovery calls
 * then use. A new scan needs a successful OpenMedium first; a saved log is opened without a walk.
 * pendingFolders_ holds the tree during the walk, and files with several possible start clusters
 * wait until it is over. Folder records come last, just for folders with finds below them.
 * Recovery follows the FAT, or a planned cluster list when a longer file's first cluster is marked
 * free.
 */
#include "engines/fat/quick_fat_engine.h"

#include <unistd.h>

#include <algorithm>
#include <deque>

#include "engines/recovery/file_categories.h"
#include "engines/api/fs_structure.h"
#include "engines/api/le_bytes.h"
#include "engines/fat/fat_directory_entry.h"
#include "engines/deep/saved_scans.h"
#include "engines/carving/signature_catalogue.h"
#include "shell/text_format.h"
#include "storage/guarded_medium.h"

namespace zelvo {
namespace fs = std::filesystem;
namespace {

using fat_layout::kAttrArchive;
using fat_layout::kAttrDirectory;
using fat_layout::kAttrLongName;
using fat_layout::kDeletedMark;
constexpr int kMaxLongNameParts = fat_layout::kMaxLongNameParts;
// The loop in FirstCluster runs up to and including this value, so the highest start it can
// propose is cluster 256 * 65,536 + 65,535 = 16,842,751.
constexpr uint32_t kHighWordTries = 256;
// A FAT directory holds at most 65,536 entries.
constexpr uint64_t kMaxDirectoryBytes = 65536ull * 32;
// How far a deleted directory is followed through free clusters to its next part.
constexpr uint64_t kLostDirectorySearchBytes = 256ull << 20;

// A start is a guess when more than one free cluster could be it and the
// content does not single one out (one alone starting like the kind).
template <typename Candidates>
bool IsGuess(const Candidates& candidates) {
  // Three candidates of which one checks are no guess; with none or two checking they are. A lone
  // candidate is not a guess, whether it checks or not.
  const auto checking = std::count_if(candidates.begin(), candidates.end(), [](const auto& c) { return c.checks; });
  return candidates.size() > 1 && checking != 1;
}

bool IsDotEntry(const uint8_t* entry) { return entry[0] == '.' && entry[1] == ' '; }
bool IsDotDotEntry(const uint8_t* entry) { return entry[0] == '.' && entry[1] == '.'; }

}  // namespace

CFastFatRecovery::CFastFatRecovery() = default;
CFastFatRecovery::~CFastFatRecovery() {
  if (store_) store_->Close();
}

// A call after a success changes nothing, while a failed open may be tried again. The outcome of
// reading the boot sector is also kept in openResult_, which Scan returns when the volume is not
// open.
int32_t CFastFatRecovery::OpenMedium(MediumPtr medium, const MediumOrigin& origin, uint64_t firstSector,
                                     uint64_t sectorCount, VolumeLetter letter) {
  if (opened_) return kSuccess;
  if (!medium) return kErrorInvalidHandle;
  AttachSource(reader_, std::move(medium), origin);
  letter_ = letter;
  partitionStart_ = firstSector;
  partitionOffset_ = firstSector * reader_.bytesPerSector;
  const uint64_t mediumBytes = reader_.medium->SizeBytes();
  const uint64_t windowBytes = sectorCount * reader_.bytesPerSector;
  // The window is cut to what the medium holds. A start at or past the medium's end gives 0
  // outright, because the unsigned subtraction would wrap.
  volumeBytes_ = partitionOffset_ >= mediumBytes ? 0 : std::min(windowBytes, mediumBytes - partitionOffset_);

  std::vector<uint8_t> boot(kBootReadBytes);
  size_t received = 0;
  int32_t result = ReadVolumeBytes(reader_, partitionOffset_, 0, boot.data(), boot.size(), received);
  // A short read that reports success becomes a fault here, so the next test treats both kinds of
  // incomplete read alike.
  if (result == kSuccess && received < kBootReadBytes) result = kErrorReadFault;
  // Only the boot sector itself is needed: bad sectors after it (the
  // reserved area, the FAT) do not keep the volume from opening.
  if (result != kSuccess && received >= fat_layout::kBootSectorBytes && !IsMediumGoneError(result)) {
    // The tail that did not arrive is zeroed, so the parser sees no leftovers of the failed read.
    std::fill(boot.begin() + static_cast<std::ptrdiff_t>(received), boot.end(), uint8_t{0});
    result = kSuccess;
  }
  if (result != kSuccess) return openResult_ = result;
  if (!ParseFatLayout(boot, layout_)) return openResult_ = kErrorInvalidParameter;
  // The volume cannot be larger than the window it was opened on.
  const uint64_t volumeSectors = volumeBytes_ / layout_.bytesPerSector;
  // With a window of 10,000 sectors, data from sector 2,000 and 8 sectors per cluster, at most
  // 1,000 clusters remain. IsDataCluster then turns down numbers beyond the window wherever the
  // engine asks it.
  if (layout_.totalSectors > volumeSectors) {
    const uint64_t fitting =
        volumeSectors > layout_.dataStart ? (volumeSectors - layout_.dataStart) / layout_.sectorsPerCluster : 0;
    layout_.clusterCount = static_cast<uint32_t>(std::min<uint64_t>(layout_.clusterCount, fitting));
  }
  fat_.Load(reader_, partitionOffset_, layout_);  // a FAT that cannot be read ends every chain
  opened_ = true;
  return openResult_ = kSuccess;
}

int32_t CFastFatRecovery::SetCallbacks(ProgressCallback progress, RecoverProgressCallback recover, int32_t weight) {
  progress_ = std::move(progress);
  recover_ = std::move(recover);
  weight_ = weight;
  return 0;
}

int32_t CFastFatRecovery::SetSearchCallback(SearchProgressCallback callback) {
  // The callback is kept as well as passed on, because each scan builds a new store and NewStore
  // has to hand it over again.
  search_ = callback;
  if (store_) store_->SetSearchCallback(std::move(callback));
  return 0;
}

std::unique_ptr<CScanResultStore> CFastFatRecovery::NewStore() {
  auto store = std::make_unique<CScanResultStore>();
  store->SetSearchCallback(search_);
  return store;
}

uint64_t CFastFatRecovery::AbsoluteSector(uint64_t volumeSector) const {
  // partitionStart_ does not serve here because it counts the medium's sectors, and the volume's
  // sector size may differ. A volume that begins 1,048,576 bytes in and uses 2,048-byte sectors
  // starts at sector 512.
  return partitionOffset_ / layout_.bytesPerSector + volumeSector;
}

// A non-zero answer from the callback means stop, and Scan returns it as its own result. Without a
// callback the answer is 0 and the scan runs on. The time left is passed on when the weight is
// kWeightWhole and reads -1 otherwise.
int32_t CFastFatRecovery::Report(int32_t percent, int32_t secondsLeft) {
  if (!progress_) return 0;
  ScanProgress progress;
  progress.percent = percent;
  progress.weight = weight_;
  progress.secondsLeft = weight_ == kWeightWhole ? secondsLeft : -1;
  progress.sectorsDone = sectorsRead_;
  progress.totalSectors = volumeBytes_ / layout_.bytesPerSector;
  progress.filesFound = store_ ? store_->count() : 0;
  return progress_(progress);
}

int32_t CFastFatRecovery::Scan(const std::optional<std::string>& savedLogName) {
  if (savedLogName) {
    store_ = NewStore();
    claimsBuilt_ = false;
    deletedFolderClusters_.clear();
    logName_ = *savedLogName;
    return store_->Open(*savedLogName);
  }
  if (!opened_) return openResult_;
  pendingFolders_.clear();
  foldersWithFinds_.clear();
  deletedFolderClusters_.clear();
  claimsBuilt_ = false;
  notices_.clear();
  sectorsRead_ = 0;
  logName_ = MakeLogName(kFastLogPrefix, partitionStart_);
  // The old store is closed before its successor is set up: its log can bear the name just made,
  // and the files of that name are unlinked below.
  if (store_) store_->Close();
  store_ = NewStore();
  // A scan starts empty, even when a log of the same name (the same minute)
  // is still there.
  const fs::path base = GetSavedScanList().GetCurrentScanFolder() / logName_;
  for (const char* suffix : {"", "_Relation", "_DirInfo"}) ::unlink((base.string() + suffix).c_str());
  if (const int32_t error = store_->Open(logName_); error != kSuccess) return error;

  clock_.Start();
  int32_t stop = Report(1, -1);
  std::deque<QueuedDirectory> queue;
  std::set<uint32_t> walked;
  uint64_t done = 0;
  if (stop == 0) queue.push_back({layout_.rootFolder(), 0});
  while (!queue.empty()) {
    const QueuedDirectory directory = queue.front();
    queue.pop_front();
    // Two entries may name the same first cluster, so the queue can hold a folder twice; the
    // second one is dropped here.
    if (!walked.insert(directory.cluster).second) continue;
    WalkDirectory(directory, queue);  // a directory that cannot be read ends only its own walk
    ++done;
    if (clock_.ReportDue()) {
      // With 10 folders done and 30 queued the fraction is 0.25 and the percentage 20. It can fall
      // back when a folder adds many subfolders to the queue. The highest value is 79, which
      // leaves 80 for the steps after the walk.
      const double fraction = static_cast<double>(done) / static_cast<double>(done + queue.size());
      const auto percent = static_cast<int32_t>(1 + 78 * fraction);
      if ((stop = Report(percent, clock_.SecondsLeft(fraction))) != 0) break;
    }
  }
  if (stop == 0) stop = Report(80, 10);
  if (fat_.usedBackupCopy()) {
    notices_.push_back({"the first FAT (its second copy was read instead)", partitionOffset_ + layout_.fatStart *
                        layout_.bytesPerSector, kErrorIoDevice, false});
  }
  if (fat_.unreadError() != kSuccess) {
    notices_.push_back({"the FAT (no copy of it could be read there: chains end early)", fat_.unreadByte(),
                        fat_.unreadError(), true});
  }
  // Written even after a stop, so the files found so far keep their folders.
  SettleGuessedStarts();
  // foldersWithFinds_ is written out as it stands, so everything that marks a folder has to be
  // done by now.
  WriteFolderRecords();
  // After a stop the caller gets the stop code, even when the flush failed as well.
  if (const int32_t error = store_->Flush(); error != kSuccess && stop == 0) return error;
  if (stop != 0) return stop;
  return Report(100, 0);
}

// The folder's name comes from its pending record, and the cluster number stands in when there is
// none. The sector given is volume-relative and becomes a byte position on the medium in the
// notice.
void CFastFatRecovery::NoteUnreadDirectory(uint32_t cluster, uint64_t volumeSector, int32_t error) {
  std::string what = "the root folder";
  if (cluster != layout_.rootFolder()) {
    const auto pending = pendingFolders_.find(cluster);
    what = "folder " + (pending != pendingFolders_.end() ? std::string(pending->second.record.Name())
                                                          : "at cluster " + std::to_string(cluster));
  }
  notices_.push_back({what, partitionOffset_ + volumeSector * layout_.bytesPerSector, error, true});
}

void CFastFatRecovery::CollectScanNotices(std::vector<ScanNotice>& out) {
  out.insert(out.end(), notices_.begin(), notices_.end());
}

// The buffer keeps the full cluster size even when fewer bytes arrive, so callers must go by
// `received`. sectorsRead_, which feeds the progress report, grows by whole sectors.
int32_t CFastFatRecovery::ReadCluster(uint32_t cluster, std::vector<uint8_t>& buffer, size_t& received) {
  buffer.resize(layout_.clusterBytes());
  const uint64_t offset = layout_.ClusterSector(cluster) * layout_.bytesPerSector;
  const int32_t result = ReadVolumeBytes(reader_, partitionOffset_, offset, buffer.data(), buffer.size(), received);
  sectorsRead_ += received / layout_.bytesPerSector;
  return result;
}

// Walks one directory until its end mark, the end of its chain, a repeated cluster or the size
// limit. The deletion flag comes from the folder's own pending record, and the entries below
// inherit it. The FAT12/16 root is a fixed run of sectors without a chain, so it is read in one
// go.
int32_t CFastFatRecovery::WalkDirectory(const QueuedDirectory& directory, std::deque<QueuedDirectory>& queue) {
  const uint32_t d = directory.cluster;
  const auto pending = pendingFolders_.find(d);
  const uint32_t deletedFlag = pending != pendingFolders_.end() ? pending->second.record.folderDeleted : 0;
  // Lives outside the cluster loop because the parts of a long name may close one cluster while
  // the short entry they belong to opens the next.
  LongName longName;
  std::vector<uint8_t> buffer;
  size_t received = 0;
  if (!layout_.isFat32() && d == 0) {
    buffer.resize(static_cast<size_t>(layout_.rootSectors) * layout_.bytesPerSector);
    const int32_t error = ReadVolumeBytes(reader_, partitionOffset_, layout_.rootStart * layout_.bytesPerSector,
                                          buffer.data(), buffer.size(), received);
    sectorsRead_ += received / layout_.bytesPerSector;
    if (error != kSuccess) {
      NoteUnreadDirectory(0, layout_.rootStart + received / layout_.bytesPerSector, error);
      // Whatever arrived of the root area is still walked as long as it holds one entry. A cluster
      // that fails in the loop below ends the walk instead.
      if (received < kDirEntryBytes) return error;
    }
    buffer.resize(received / kDirEntryBytes * kDirEntryBytes);
    WalkEntries(buffer, layout_.rootStart, 0, directory.depth, 0, longName, queue);
    return kSuccess;
  }
  const bool isRoot = d == layout_.rootFolder();
  uint32_t cluster = d;
  // Gathers this directory's own clusters and the data of what it lists, which
  // NextLostDirectoryCluster jumps over. It has to start empty for each directory, or runs noted
  // for another one would hide clusters.
  walkExtents_.clear();
  walkExtents_.push_back({d, 1});
  uint64_t bytesWalked = 0;
  // A damaged FAT can lead a chain back onto itself: each cluster once.
  std::set<uint32_t> chain = {d};
  for (bool first = true;; first = false) {
    if (const int32_t error = ReadCluster(cluster, buffer, received); error != kSuccess) {
      NoteUnreadDirectory(d, layout_.ClusterSector(cluster), error);
      return error;
    }
    buffer.resize(received);
    // A folder's first cluster opens with "." and "..", 2 * 32 = 64 bytes. When a deleted folder's
    // cluster was reused they are normally gone, and walking the new content would record
    // nonsense. The root has no such entries, hence the exception.
    if (first && !isRoot) {
      if (buffer.size() < 64 || !IsDotEntry(buffer.data()) || !FatDirEntry{buffer}.directory() ||
          !IsDotDotEntry(buffer.data() + kDirEntryBytes)) {
        return kSuccess;  // not a directory any more
      }
    }
    // A deleted folder's clusters hold its entries, whatever is planned
    // around them.
    if (uint32_t value = 1; deletedFlag != 0 && fat_.Entry(cluster, value) == kSuccess && value == 0) {
      deletedFolderClusters_.push_back(cluster);
    }
    // The end mark closes the directory even when the FAT chain goes on.
    if (!WalkEntries(buffer, layout_.ClusterSector(cluster), d, directory.depth, deletedFlag, longName, queue)) {
      return kSuccess;
    }
    bytesWalked += buffer.size();
    uint32_t next = 0;
    uint32_t entryValue = 0;
    // The raw entry decides how to go on. For a free cluster NextCluster would look no further
    // than the one right behind it, which may hold the data of a file listed here.
    if (const int32_t error = fat_.Entry(cluster, entryValue); error != kSuccess) return error;
    if (entryValue == 0 && !(d == 0 && !layout_.isFat32())) {
      // The chain is gone (a deleted directory): it goes on in the next free
      // cluster that holds directory entries past its files' data.
      next = NextLostDirectoryCluster(cluster);
    } else if (const int32_t error = fat_.NextCluster(cluster, next); error != kSuccess) {
      return error;
    }
    // The size limit of 65,536 * 32 bytes is 2 MiB, or 512 clusters of 4 KiB. The set of clusters
    // seen also covers those found by the search, not just those the FAT names.
    if (next == 0 || !chain.insert(next).second || bytesWalked >= kMaxDirectoryBytes) return kSuccess;
    walkExtents_.push_back({next, 1});
    cluster = next;
  }
}

// Returns false at the end mark, and true when the buffer ran out first and the directory may go
// on in another cluster. `firstSector` is volume-relative: with 512-byte sectors an entry at byte
// 1,280 lies in firstSector + 2, which becomes the location in a file's record.
bool CFastFatRecovery::WalkEntries(const std::vector<uint8_t>& buffer, uint64_t firstSector, uint32_t folderNumber,
                                   uint32_t depth, uint32_t deletedFlag, LongName& longName,
                                   std::deque<QueuedDirectory>& queue) {
  const std::span<const uint8_t> all(buffer);
  for (size_t at = 0; at + kDirEntryBytes <= buffer.size(); at += kDirEntryBytes) {
    const uint8_t* entry = buffer.data() + at;
    if (entry[0] == 0) return false;
    const uint64_t sector = firstSector + at / layout_.bytesPerSector;
    if (!IsPlausibleDirEntry(all.subspan(at))) {
      // An implausible entry breaks the series, and parts gathered before it must not end up on a
      // later name.
      longName.Clear();
      continue;
    }
    const uint8_t attributes = entry[fat_layout::kAttributes];
    if (attributes == kAttrLongName) {
      if (++longName.parts > kMaxLongNameParts) {
        // Longer than any real name: drop it and go on with the entries.
        longName.Clear();
        continue;
      }
      // Parts are stored last first, so each new one goes in front. For "Quarterly figures.txt"
      // the disk gives "ures.txt" and then the 13 characters "Quarterly fig".
      longName.text.insert(0, LongNamePart(all.subspan(at)));
      continue;
    }
    const bool deleted = entry[0] == kDeletedMark;
    std::string name = longName.parts > 0 ? LongNameText(longName.text) : std::string();
    longName.Clear();
    if (name.empty()) name = ShortEntryName(all.subspan(at, kDirEntryBytes));
    if ((attributes & kAttrDirectory) != 0) {
      if (IsDotEntry(entry) || IsDotDotEntry(entry)) continue;
      FoundFileRecord record = FolderRecord(entry, name, deletedFlag);
      if (record.firstCluster != 0) walkExtents_.push_back({record.firstCluster, 1});
      // An entry that points back at the folder itself or one of its
      // ancestors would close a cycle: each folder keeps its first place.
      if (record.firstCluster != 0 && layout_.IsDataCluster(record.firstCluster) &&
          !IsFolderOrAncestor(record.firstCluster, folderNumber)) {
        pendingFolders_[record.firstCluster] = {record, folderNumber, depth};
        // The pending record has to be in place before the folder is walked, since WalkDirectory
        // reads the deletion flag from it and IsFolderOrAncestor climbs through it. It keeps the
        // depth of the folder that lists the entry; the queue gets one more.
        queue.push_back({record.firstCluster, depth + 1});
      }
      continue;
    }
    // Entries without the archive bit are passed over, which also keeps out a volume label stored
    // as 0x08 alone.
    if ((attributes & kAttrArchive) == 0) continue;
    if (deleted || deletedFlag != 0) {
      const uint32_t first = RecordFile(entry, name, sector, folderNumber, depth);
      // The file is counted as one unbroken run: 10,000 bytes in 4,096-byte clusters give (10,000
      // + 4,095) / 4,096 = 3. An empty file gives 0 and hides no cluster from the search for the
      // directory's next part.
      const uint64_t clusters = (static_cast<uint64_t>(LeU32(all, at + 28)) + layout_.clusterBytes() - 1) /
                                std::max<uint32_t>(layout_.clusterBytes(), 1);
      if (first != 0) walkExtents_.push_back({first, static_cast<uint32_t>(std::min<uint64_t>(clusters, UINT32_MAX))});
    }
  }
  return true;
}

// `candidates` is filled just when the high word has to be searched for; on the early returns it
// stays as it was. The value returned is then the best choice so far, or the bare low word when
// nothing better turns up.
uint32_t CFastFatRecovery::FirstCluster(const uint8_t* entry, bool isFolder, std::string_view name,
                                        std::vector<StartCandidate>* candidates) {
  const std::span<const uint8_t> bytes(entry, kDirEntryBytes);
  const FatDirEntry view{bytes};
  const uint32_t low = view.clusterLow();
  if (!layout_.isFat32()) return low;
  const uint32_t high = view.clusterHigh();
  if (high != 0 || entry[0] != kDeletedMark || low == 0) return (high << 16 | low) & 0x0FFFFFFF;
  // A deleted FAT32 entry whose high word was cleared: the high words whose
  // cluster is free (a deleted entry's clusters were freed with it). A
  // folder's is the one that starts with its own "." entry; a file's is
  // the first that starts like its kind, and when more than one is free the
  // choice waits for the other deleted entries (SettleGuessedStarts).
  const std::string extension = LowercaseExtension(name);
  std::vector<uint8_t> sector(layout_.bytesPerSector);
  std::vector<StartCandidate> found;
  // On a volume of 200,000 clusters a low word of 16 gives the candidates 16, 65,552, 131,088 and
  // 196,624. The next, 262,160, lies outside the data area and ends the loop, as would each one
  // after it.
  for (uint32_t h = 0; h <= kHighWordTries; ++h) {
    const uint32_t candidate = h << 16 | low;
    if (!layout_.IsDataCluster(candidate)) break;
    uint32_t entryValue = 0;
    // An entry read as non-zero rules the cluster out. One that cannot be looked up leaves the
    // candidate in.
    if (fat_.Entry(candidate, entryValue) == kSuccess && entryValue != 0) continue;
    size_t received = 0;
    const uint64_t volumeSector = layout_.ClusterSector(candidate);
    if (ReadVolumeBytes(reader_, partitionOffset_, volumeSector * layout_.bytesPerSector, sector.data(), sector.size(),
                        received) != kSuccess) {
      break;
    }
    if (isFolder) {
      const std::span<const uint8_t> s(sector);
      // A directory's "." entry holds the directory's own cluster number, so a match singles out
      // the high word and the search can end there.
      const uint32_t dotCluster = FatDirEntry{s}.cluster();
      if (IsDotEntry(sector.data()) && IsDotDotEntry(sector.data() + 32) && dotCluster == candidate) {
        return candidate;
      }
      continue;
    }
    const bool checks = !extension.empty() && RowOfExtension(extension) >= 0 &&
                        CheckSignatureByExtension(sector.data(), received, extension, reader_, layout_.bytesPerSector,
                                                  AbsoluteSector(volumeSector));
    found.push_back({candidate, checks});
  }
  if (candidates != nullptr) *candidates = found;
  // For a folder, coming this far means that no "." entry matched. The low word may point at
  // something else by now, which WalkDirectory finds out from the missing dot entries.
  if (isFolder || found.empty()) return low;
  const auto checked = std::find_if(found.begin(), found.end(), [](const StartCandidate& c) { return c.checks; });
  if (checked != found.end()) return checked->cluster;
  // A kind without a signature cannot tell: the first free one.
  return extension.empty() || RowOfExtension(extension) < 0 ? found.front().cluster : low;
}

// Appends the files that RecordFile held back. They are not in the store yet, so CollectSpans
// yields the deleted folders' clusters and the entries already placed, and the candidates are
// weighed against those.
void CFastFatRecovery::SettleGuessedStarts() {
  if (pendingStarts_.empty() || !store_) return;
  store_->Flush();
  // The runs of the entries whose starts are known, and the folders'.
  const ClusterSpace space = FatClusterSpace(fat_, reader_, partitionOffset_);
  const ClaimIndex known = IndexClaims(space, CollectSpans());
  for (const PendingStart& pending : pendingStarts_) {
    // A candidate inside a run whose bytes are another's is not this
    // file's start. Of the others: one whose content checks, one no other
    // deleted entry covers, one that begins a free run (its cluster before
    // is in use, as next fit leaves it), the lowest high word.
    std::vector<StartCandidate> left;
    const StartCandidate* best = nullptr;
    int bestRank = -1;
    for (const StartCandidate& candidate : pending.candidates) {
      const ClaimIndex::Claim claim = known.At(candidate.cluster, 0, 0);
      if (!claim.certain) left.push_back(candidate);
    }
    // `best` points into `left`, so that list has to be complete before the ranking starts;
    // growing it could move its elements.
    for (const StartCandidate& candidate : left) {
      const bool uncovered = known.At(candidate.cluster, 0, 0).run == 0;
      const bool runStart = candidate.cluster == 2 || !space.isFree(candidate.cluster - 1);
      // Content that checks counts 4 and so beats the other two signs together, 2 + 1 = 3. On a
      // tie the strict comparison below keeps the earlier candidate, which has the lower high
      // word.
      const int rank = (candidate.checks ? 4 : 0) + (uncovered ? 2 : 0) + (runStart ? 1 : 0);
      if (rank > bestRank) best = &candidate, bestRank = rank;
    }
    const uint32_t low = FatDirEntry{std::span<const uint8_t>(pending.entry)}.clusterLow();
    AppendFile(pending.entry.data(), pending.name, pending.sector, pending.folderNumber, pending.depth,
               best != nullptr ? best->cluster : low, best == nullptr || IsGuess(left));
  }
  pendingStarts_.clear();
  // The records just appended change the spans, so a claim index built earlier no longer fits.
  claimsBuilt_ = false;
}

// Gives 0 when the signature was looked at and did not match. A name without an extension, a start
// outside the data area and an unreadable sector leave nothing to judge by, and the answer is 1.
uint32_t CFastFatRecovery::HeaderState(uint32_t cluster, std::string_view name) {
  const std::string extension = LowercaseExtension(name);
  if (extension.empty() || !layout_.IsDataCluster(cluster)) return 1;
  std::vector<uint8_t> sector(layout_.bytesPerSector);
  size_t received = 0;
  const uint64_t volumeSector = layout_.ClusterSector(cluster);
  if (ReadVolumeBytes(reader_, partitionOffset_, volumeSector * layout_.bytesPerSector, sector.data(), sector.size(),
                      received) != kSuccess ||
      received == 0) {
    return 1;
  }
  return CheckSignatureByExtension(sector.data(), received, extension, reader_, layout_.bytesPerSector,
                                   AbsoluteSector(volumeSector))
             ? 1
             : 0;
}

// A live entry inside a deleted folder is flagged as deleted too, and so passes the flag on to its
// own entries. The start is resolved without a candidate list: a folder is needed for the walk at
// once and cannot wait like a file.
FoundFileRecord CFastFatRecovery::FolderRecord(const uint8_t* entry, const std::string& name, uint32_t deletedFlag) {
  const std::span<const uint8_t> bytes(entry, kDirEntryBytes);
  FoundFileRecord record = EmptyRecord();
  record.volumeLetter = letter_;
  record.engineKind = static_cast<uint32_t>(EngineKind::kQuickFat);
  record.isFolder = 1;
  record.folderDeleted = entry[0] == kDeletedMark || deletedFlag != 0 ? 1 : 0;
  record.state = 1;
  record.firstCluster = FirstCluster(entry, true, name);
  record.clusterBytes = layout_.clusterBytes();
  FatCreateTimeToFileTime(bytes, record.created);
  FatAccessDateToFileTime(bytes, record.accessed);
  FatWriteTimeToFileTime(bytes, record.modified);
  record.dataStart = layout_.dataStart;
  record.partitionStart = partitionStart_;
  record.SetName(name);
  return record;
}

// With more than one possible start the file is held back for SettleGuessedStarts, and its entry
// is copied because the directory buffer will be reused. The folder is marked at once, and the
// provisional start is still returned so the walk can step over the file's data.
uint32_t CFastFatRecovery::RecordFile(const uint8_t* entry, const std::string& name, uint64_t sector,
                                      uint32_t folderNumber, uint32_t depth) {
  std::vector<StartCandidate> candidates;
  const uint32_t firstCluster = FirstCluster(entry, false, name, &candidates);
  if (candidates.size() > 1) {
    PendingStart pending{{}, name, sector, folderNumber, depth, std::move(candidates)};
    std::copy_n(entry, kDirEntryBytes, pending.entry.begin());
    pendingStarts_.push_back(std::move(pending));
    MarkFinds(folderNumber);
    return firstCluster;
  }
  AppendFile(entry, name, sector, folderNumber, depth, firstCluster, false);
  return firstCluster;
}

void CFastFatRecovery::AppendFile(const uint8_t* entry, const std::string& name, uint64_t sector, uint32_t folderNumber,
                                  uint32_t depth, uint32_t firstCluster, bool guessed) {
  const std::span<const uint8_t> bytes(entry, kDirEntryBytes);
  uint32_t state = HeaderState(firstCluster, name);
  // A first cluster the FAT gives to a file again holds that file's bytes;
  // a live entry in a deleted folder whose chain is its own holds its own.
  uint32_t entryValue = 0;
  // An empty file owns no clusters, so it is left out. For a deleted entry a start in use is proof
  // enough. A live entry in a deleted folder keeps its state when the chain has just the length
  // its size asks for.
  if (layout_.IsDataCluster(firstCluster) && LeU32(bytes, 28) != 0 &&
      fat_.Entry(firstCluster, entryValue) == kSuccess && entryValue != 0 &&
      (entry[0] == kDeletedMark || !ChainFitsSize(firstCluster, LeU32(bytes, 28)))) {
    state = kStateOverwritten;
  }
  // Data that would reach past the end of the medium cannot all be there.
  if (state == kStateGood && layout_.IsDataCluster(firstCluster) &&
      layout_.ClusterSector(firstCluster) * layout_.bytesPerSector + LeU32(bytes, 28) > volumeBytes_) {
    state = kStateDamaged;
  }
  FoundFileRecord* record = store_->AppendRecord();
  if (record == nullptr) return;
  const uint32_t recordId = record->recordId;
  record->volumeLetter = letter_;
  record->engineKind = static_cast<uint32_t>(EngineKind::kQuickFat);
  record->state = state;
  // In a file's record this field carries the mark of a guessed start, and CollectSpans reads it
  // back from there.
  record->folderDeleted = guessed ? kStartGuessed : 0;
  record->firstCluster = firstCluster;
  record->clusterBytes = layout_.clusterBytes();
  FatCreateTimeToFileTime(bytes, record->created);
  FatAccessDateToFileTime(bytes, record->accessed);
  FatWriteTimeToFileTime(bytes, record->modified);
  record->size = FatDirEntry{bytes}.size();
  record->dataStart = layout_.dataStart;
  record->location = sector;
  record->partitionStart = partitionStart_;
  record->SetName(name);
  store_->AddToFolder(folderNumber, depth, recordId, firstCluster, nullptr);
  MarkFinds(folderNumber);
}

// A file of 9,000 bytes in 4,096-byte clusters needs 3, so the chain 5, 6, 7, end fits, while one
// that ends at 6 or runs on past 7 does not. Taking no more steps than the size allows also ends a
// chain that loops. A size of 0 fits no chain.
bool CFastFatRecovery::ChainFitsSize(uint32_t firstCluster, uint32_t size) {
  const uint64_t clusterBytes = std::max<uint32_t>(layout_.clusterBytes(), 1);
  const uint64_t clusters = (static_cast<uint64_t>(size) + clusterBytes - 1) / clusterBytes;
  uint32_t cluster = firstCluster;
  for (uint64_t walked = 1; walked <= clusters; ++walked) {
    uint32_t value = 0;
    if (!layout_.IsDataCluster(cluster) || fat_.Entry(cluster, value) != kSuccess || value == 0) return false;
    if (layout_.IsEndOfChain(value)) return walked == clusters;
    cluster = value;
  }
  return false;  // the chain is longer than the size says
}

// Looks forward from `cluster` for a free cluster filled with directory entries, and returns 0
// when none turns up within the bound or a read fails. It relies on walkExtents_ for the current
// directory.
uint32_t CFastFatRecovery::NextLostDirectoryCluster(uint32_t cluster) {
  // Past the data of what the directory lists (written between its
  // clusters); each step moves forward, so this ends.
  const auto skipKnown = [this](uint32_t candidate) {
    // With runs {11, 3} and {10, 1} noted, candidate 10 first moves to 11 and then, on the second
    // pass, to 14. One pass is not enough, since a jump can land in a run listed earlier.
    for (bool moved = true; moved;) {
      moved = false;
      for (const auto& [first, count] : walkExtents_) {
        if (candidate >= first && candidate - first < count) {
          candidate = first + count;
          moved = true;
        }
      }
    }
    return candidate;
  };
  // The data of a file whose entry is in the next cluster may lie before it:
  // free clusters are searched on, up to a bound.
  std::vector<uint8_t> buffer;
  uint64_t searched = 0;
  for (uint32_t candidate = skipKnown(cluster + 1);
       layout_.IsDataCluster(candidate) && searched < kLostDirectorySearchBytes; candidate = skipKnown(candidate + 1)) {
    // Clusters in use count toward the bound as well, so with 4 KiB clusters at most 65,536 are
    // looked at. The clusters that skipKnown jumps over are not counted.
    searched += layout_.clusterBytes();
    uint32_t entryValue = 0;
    if (fat_.Entry(candidate, entryValue) != kSuccess) return 0;
    if (entryValue != 0) continue;  // a live file's
    size_t received = 0;
    if (ReadCluster(candidate, buffer, received) != kSuccess || received < kDirEntryBytes) return 0;
    // Directory entries from the first byte on (another directory's start
    // holds "." and ".."), up to the end mark or the cluster's end.
    if (buffer[0] == 0 || IsDotEntry(buffer.data())) continue;
    const std::span<const uint8_t> all(buffer.data(), received);
    bool entries = true;
    for (size_t at = 0; at + kDirEntryBytes <= received && entries; at += kDirEntryBytes) {
      // An end mark after the first entry leaves the cluster accepted, because what follows it may
      // be anything.
      if (buffer[at] == 0) break;
      entries = IsPlausibleDirEntry(all.subspan(at));
    }
    if (entries) return candidate;
  }
  return 0;
}

// If folder 30 was found in folder 20, an entry in 30 that points at 20 gives true, and
// WalkEntries leaves it out of the tree. A cycle among the parents also gives true, so a doubtful
// entry is not added.
bool CFastFatRecovery::IsFolderOrAncestor(uint32_t cluster, uint32_t folderNumber) const {
  uint32_t current = folderNumber;
  for (size_t steps = 0; steps <= pendingFolders_.size(); ++steps) {
    if (current == cluster) return true;
    const auto pending = pendingFolders_.find(current);
    if (pending == pendingFolders_.end()) return false;  // the root
    current = pending->second.parentNumber;
  }
  return true;  // a chain of parents longer than the folders known is a cycle already
}

// Marks the folder and those above it, so that the path to a find can be listed. It stops at a
// folder already marked, since the climb that marked it went on to its parents. The root is not in
// pendingFolders_ and gets no record.
void CFastFatRecovery::MarkFinds(uint32_t folderNumber) {
  uint32_t current = folderNumber;
  for (size_t steps = 0; steps <= pendingFolders_.size(); ++steps) {
    const auto pending = pendingFolders_.find(current);
    if (pending == pendingFolders_.end()) return;  // the root
    if (!foldersWithFinds_.insert(current).second) return;
    current = pending->second.parentNumber;
  }
}

void CFastFatRecovery::WriteFolderRecords() {
  for (const uint32_t cluster : foldersWithFinds_) {
    const auto pending = pendingFolders_.find(cluster);
    if (pending == pendingFolders_.end()) continue;
    FoundFileRecord* slot = store_->AppendRecord();
    if (slot == nullptr) return;
    // Copying the pending record replaces the whole slot, so the number the store gave out is
    // saved first and put back afterwards.
    const uint32_t recordId = slot->recordId;
    *slot = pending->second.record;
    slot->recordId = recordId;
    slot->state = 1;
    store_->AddToFolder(pending->second.parentNumber, pending->second.parentDepth, recordId, cluster,
                        pending->second.record.name);
  }
}

// A null folder stands for the root, numbered 0 on FAT12/16 and by its first cluster on FAT32, and
// is accepted at depth 0 alone. Before a scan there is no store, and the call returns 0 with `out`
// untouched.
int32_t CFastFatRecovery::ListFolder(const FoundFileRecord* folder, uint32_t depth, std::vector<FoundFileRecord>& out) {
  if (folder == nullptr && depth != 0) return kErrorInvalidParameter;
  if (!store_) return 0;
  store_->Flush();
  return store_->ListFolder(folder ? folder->firstCluster : layout_.rootFolder(), depth, out);
}

int32_t CFastFatRecovery::CountFolderFiles(const FoundFileRecord* folder, uint32_t depth, uint32_t& count) {
  if (!store_) return 0;
  store_->Flush();
  return store_->CountFolderFiles(folder ? folder->firstCluster : layout_.rootFolder(), depth, count);
}

uint64_t CFastFatRecovery::GetFoundCount() {
  return store_ ? static_cast<uint64_t>(store_->recordsAtOpen()) + store_->count() : 0;
}

int32_t CFastFatRecovery::GetFolderPath(const FoundFileRecord& record, std::string& path) {
  if (!store_) return 0;
  std::vector<FoundFileRecord> chain;
  const int32_t result = store_->GetFolderChain(record, chain);
  std::string text;
  // The chain is joined from its last element to its first, each name followed by "/": a chain of
  // "sub", "docs" reads "docs/sub/". `path` is replaced even when the store reports an error.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    std::string name;
    NarrowToWide(it->Name(), name);
    text += name + "/";
  }
  path = text;
  return result;
}

int32_t CFastFatRecovery::SearchFiles(std::string_view extensionList, std::vector<FoundFileRecord>& out) {
  if (!store_) return 0;
  return store_->SearchFiles(extensionList, out);
}

// Passes up to `limit` bytes to the sink, a cluster at a time. Success does not mean that all of
// them came: a chain that ends early is no error, so a caller that needs the full length must
// count. A non-zero answer from the sink ends the reading and is returned.
int32_t CFastFatRecovery::ReadRecordData(const FoundFileRecord& record, uint64_t limit, const DataSink& sink) {
  if (!reader_.IsOpen() || !opened_) return kErrorInvalidHandle;
  const uint64_t clusterBytes = record.clusterBytes;
  if (clusterBytes > kMaxClusterBytes) return kErrorClusterTooLarge;
  if (clusterBytes == 0 || clusterBytes % layout_.bytesPerSector != 0) return kErrorInvalidParameter;
  const uint64_t sectorsPerCluster = clusterBytes / layout_.bytesPerSector;
  uint32_t cluster = record.firstCluster;
  if (!layout_.IsDataCluster(cluster) && !(cluster == 0 && !layout_.isFat32())) return kErrorInvalidParameter;
  const uint64_t partitionOffset = record.partitionStart * reader_.bytesPerSector;
  // A deleted file whose chain is gone: its clusters in allocation order.
  std::vector<uint32_t> planned;
  // Starts at 1 because the loop takes the first cluster from the record itself.
  size_t plannedNext = 1;
  uint32_t firstEntry = 1;
  // A plan is made when the file is longer than one cluster, the record's cluster size is the
  // volume's own and the first cluster is marked free. In the other cases, and when the plan comes
  // back empty, NextDataCluster leads from cluster to cluster.
  if (record.size > clusterBytes && clusterBytes == layout_.clusterBytes() && layout_.IsDataCluster(cluster) &&
      fat_.Entry(cluster, firstEntry) == kSuccess && firstEntry == 0) {
    planned = PlanDeletedFile(FatClusterSpace(fat_, reader_, partitionOffset), record, &Claims()).clusters;
  }
  std::vector<uint8_t> buffer(clusterBytes);
  uint64_t remaining = limit;
  // The step count ends a damaged chain that loops, since a sound file cannot have more clusters
  // than the volume.
  for (uint64_t steps = 0; remaining > 0 && steps <= layout_.clusterCount; ++steps) {
    // Cluster 0 is the FAT12/16 root area, just before the data area.
    const uint64_t sector =
        cluster < 2 ? record.dataStart - layout_.rootSectors : record.dataStart + (cluster - 2) * sectorsPerCluster;
    size_t received = 0;
    const int32_t error = ReadVolumeBytes(reader_, partitionOffset, sector * layout_.bytesPerSector, buffer.data(),
                                          buffer.size(), received);
    // A read that reports success but brings nothing becomes a fault; without this the loop would
    // go on with no data. A cluster that came in part together with an error is not given to the
    // sink.
    if (received == 0) return error != kSuccess ? error : kErrorReadFault;
    if (error != kSuccess) return error;
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(remaining, received));
    if (const int32_t answer = sink(buffer.data(), piece); answer != 0) return answer;
    remaining -= piece;
    if (remaining == 0) break;
    uint32_t next = 0;
    if (!planned.empty()) {
      next = plannedNext < planned.size() ? planned[plannedNext++] : 0;
    } else if (const int32_t chainError = fat_.NextDataCluster(cluster, next); chainError != kSuccess) {
      return chainError;
    }
    if (next == 0) break;  // the chain ends early: the file keeps what was read
    cluster = next;
  }
  return kSuccess;
}

// Lists the clusters that deleted entries lay claim to: record number, first cluster, length in
// bytes, and whether the claim is certain. Folder clusters go in under number 0.
std::vector<DeletedFileSpan> CFastFatRecovery::CollectSpans() {
  std::vector<DeletedFileSpan> spans;
  const auto isFree = [this](uint32_t cluster) {
    uint32_t entry = 1;
    return layout_.IsDataCluster(cluster) && fat_.Entry(cluster, entry) == kSuccess && entry == 0;
  };
  // A fresh scan noted each free cluster it walked in a deleted folder. After reopening a log this
  // list is empty, and the folder records below supply the first clusters alone.
  for (const uint32_t cluster : deletedFolderClusters_) spans.push_back({0, cluster, layout_.clusterBytes(), true});
  if (!store_) return spans;
  store_->Flush();
  for (uint32_t id = 1; id <= store_->count(); ++id) {
    FoundFileRecord other{};
    // An entry whose first cluster is in use again claims nothing. The lookup also drops starts
    // outside the data area, such as the 0 of an empty file.
    if (store_->ReadRecord(id, other) != kSuccess || !isFree(other.firstCluster)) continue;
    if (other.folder()) {
      // A reopened scan knows its deleted folders by their records.
      if (other.folderDeleted != 0) spans.push_back({0, other.firstCluster, layout_.clusterBytes(), true});
      continue;
    }
    // Two things make a claim certain: the extension is of a kind with a known signature, and the
    // state is still good. A kind without a signature has nothing to confirm its start.
    const bool headerIntact = RowOfExtension(LowercaseExtension(other.Name())) >= 0 && other.state == kStateGood;
    // A guessed start is never certain: its run stays open to the check.
    spans.push_back(
        {other.recordId, other.firstCluster, other.size, headerIntact && other.folderDeleted != kStartGuessed});
  }
  return spans;
}

// The index is built on first use because it reads the whole store, and is kept for the recoveries
// that follow. Code that changes the records or the folder clusters must clear claimsBuilt_, as
// Scan and SettleGuessedStarts do.
const ClaimIndex& CFastFatRecovery::Claims() {
  if (!claimsBuilt_) {
    claims_ = IndexClaims(FatClusterSpace(fat_, reader_, partitionOffset_), CollectSpans());
    claimsBuilt_ = true;
  }
  return claims_;
}

// The function returned holds `this`, so it must not be kept longer than the engine. RecoverFile
// and ExtractPreview both read through it and so get the same bytes for a record.
RecordDataReader CFastFatRecovery::DataReader() {
  return
      [this](const FoundFileRecord& r, uint64_t limit, const DataSink& sink) { return ReadRecordData(r, limit, sink); };
}

int32_t CFastFatRecovery::RecoverFile(const FoundFileRecord& record, const std::filesystem::path& destination,
                                      uint32_t depthOffset) {
  return RecoverStoredRecord(*this, store_.get(), DataReader(), recover_, record, destination, depthOffset);
}

int32_t CFastFatRecovery::ExtractPreview(const FoundFileRecord& record, std::filesystem::path& tempPath,
                                         uint8_t* buffer, int32_t& size, PreviewProgressCallback callback) {
  return ExtractPreviewWithFrame(DataReader(), &record, tempPath, buffer, size, callback);
}

// One bit per data cluster, set when in use, with cluster 2 at bit 0: cluster 12 is bit 10, which
// is bit 2 of byte 1. The size is rounded up, so 20 clusters take 3 bytes.
int32_t CFastFatRecovery::BuildClusterMap() {
  clusterMap_.assign((static_cast<size_t>(layout_.clusterCount) + 7) / 8, 0);
  mapBuilt_ = true;
  if (!opened_) return 0;
  const auto mark = [this](uint32_t cluster) {
    const uint32_t bit = cluster - 2;
    clusterMap_[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
  };
  for (uint32_t cluster = 2; layout_.IsDataCluster(cluster); ++cluster) {
    uint32_t entry = 0;
    // A cluster whose entry cannot be read stays clear unless another entry points at it, so
    // NextFreeExtent offers it as free.
    if (fat_.Entry(cluster, entry) != kSuccess) continue;
    if (entry == 0) continue;
    mark(cluster);
    // The cluster an entry points at is marked too, even if its own entry reads free, so the next
    // link of a broken chain is not offered as free space.
    if (!layout_.IsEndOfChain(entry) && layout_.IsDataCluster(entry)) mark(entry);
  }
  return 0;
}

// Finds the next free run at or after `startSector`, counted in volume sectors. The return value
// is 1 in either case: the end shows in a length of 0 with `startSector` set to the volume's
// sector count. To go on, call again with the start plus the length.
int32_t CFastFatRecovery::NextFreeExtent(uint64_t& startSector, uint64_t& lengthSectors) {
  if (!mapBuilt_) BuildClusterMap();
  const uint64_t volumeSectors = volumeBytes_ / layout_.bytesPerSector;
  lengthSectors = 0;
  const uint64_t spc = layout_.sectorsPerCluster;
  const auto isUsed = [this](uint64_t i) { return (clusterMap_[i / 8] >> (i % 8) & 1) != 0; };
  uint64_t index = startSector <= layout_.dataStart ? 0 : (startSector - layout_.dataStart) / spc;
  while (index < layout_.clusterCount) {
    // A full byte means eight clusters in use, so they are passed in one step. This works at a
    // byte boundary alone; elsewhere the single steps below lead up to one.
    if (index % 8 == 0 && clusterMap_[index / 8] == 0xFF) {
      index += 8;
      continue;
    }
    if (!isUsed(index)) break;
    ++index;
  }
  if (startSector >= volumeSectors || index >= layout_.clusterCount) {
    startSector = volumeSectors;
    return 1;
  }
  const uint64_t clusterStart = layout_.dataStart + index * spc;
  // A start inside a free cluster is kept instead of moved back. With data from sector 100, 4
  // sectors per cluster and a start of 110, the index is 2 and its cluster begins at 108, so the
  // run starts at 110. If index 4 is the next in use, it ends at 116 and is 6 sectors long.
  const uint64_t start = std::max(startSector, clusterStart);
  uint64_t end = index;
  while (end < layout_.clusterCount && !isUsed(end)) ++end;
  const uint64_t extentEnd = std::min(layout_.dataStart + end * spc, volumeSectors);
  startSector = start;
  lengthSectors = extentEnd > start ? extentEnd - start : 0;
  return 1;
}

}  // namespace zelvo
