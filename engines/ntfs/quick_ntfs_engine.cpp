/*
 * Finds deleted files on an NTFS volume by reading its master file table, without searching the
 * free clusters. OpenMedium takes the geometry and the table's runs from the medium, then Scan
 * opens a result store and makes two passes. The first lists deleted files and queues the folders
 * above them; the second reads those folders and files them, or a lost folder in their place. Both
 * go through ProcessRecord and share the ancestor cache, the folder list and the set of broken
 * links, which Scan clears. The cluster bitmap, built once per opened medium, helps to judge
 * whether a file's data has been overwritten. Listing, searching, paths and recovery then work
 * from the store.
 */
#include "engines/ntfs/quick_ntfs_engine.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "engines/api/fs_structure.h"
#include "engines/deep/progress_clock.h"
#include "engines/recovery/file_categories.h"
#include "engines/ntfs/ntfs_data_reader.h"
#include "engines/recovery/recovery_frame.h"
#include "engines/store/result_store.h"
#include "engines/deep/saved_scans.h"
#include "engines/carving/signature_catalogue.h"
#include "storage/error_codes.h"

namespace zelvo {
namespace {

// Records read at a time: with 1024-byte records a chunk is 1 MiB.
constexpr uint32_t kRecordsPerChunk = 1024;
// Stored as the cluster size of a lost folder, which tells it from a folder read from its own
// record.
constexpr uint32_t kLostFolderClusterBytes = 0xFFFFFFFFu;
constexpr auto kEstimateInterval = std::chrono::milliseconds(5000);

std::string LostFolderName(uint32_t number) { return "LostFolder" + std::to_string(number); }

// The name a record is listed under: its Win32 name when it has one (a
// DOS-only first name is replaced), else its first name.
const NtfsFileName* ListedName(const NtfsRecordSummary& summary) {
  // The returned pointer points into the summary and is valid only as long as that is.
  if (summary.names.empty()) return nullptr;
  for (const NtfsFileName& name : summary.names) {
    if (name.nameSpace == 1 || name.nameSpace == 3) return &name;
  }
  // With only DOS or POSIX names, the first one stands.
  return &summary.names.front();
}

}  // namespace

// The volume keeps a pointer to this object's own source, so readers given volume_ use the medium
// that OpenMedium attaches.
CFastNtfsRecovery::CFastNtfsRecovery() { volume_.source = &source_; }

CFastNtfsRecovery::~CFastNtfsRecovery() {
  if (store_) store_->Close();
}

// Prepares the volume for Scan. Sector arguments are in the medium's unit and are converted to the
// volume's own sectors. An unreadable boot sector or unusable geometry fails; a table that cannot
// be located does not, but leaves a notice. opened_ is set last, so a failure on the way leaves
// the engine closed.
int32_t CFastNtfsRecovery::OpenMedium(MediumPtr medium, const MediumOrigin& origin, uint64_t firstSector,
                                      uint64_t sectorCount, VolumeLetter letter) {
  if (!medium) return kErrorInvalidHandle;
  opened_ = false;
  AttachSource(source_, std::move(medium), origin);
  // The medium's own unit: 512 bytes for images, the logical sector for disks.
  const uint32_t unit = source_.bytesPerSector;
  std::vector<uint8_t> boot(kBootReadBytes);
  uint32_t got = 0;
  const int32_t status =
      ReadSectors(source_, static_cast<int32_t>(kBootReadBytes / unit), firstSector, unit, boot.data(), got);
  // Only the boot sector itself is needed; bad sectors after it are zeros.
  if (got * unit < 512) return status != kSuccess ? status : kErrorReadFault;
  std::fill(boot.begin() + static_cast<std::ptrdiff_t>(got * unit), boot.end(), uint8_t{0});

  // Everything after the boot sector counts in the volume's own sectors.
  const uint32_t bytesPerSector = BootBytesPerSector(boot) == 0 ? 512 : BootBytesPerSector(boot);
  // The volume must start on a boundary of its own sectors, or the division below would lose the
  // remainder. With 512-byte units and 4096-byte volume sectors, sector 2048 becomes 1048576 /
  // 4096 = 256, while sector 2050 leaves 1024 bytes over and is refused.
  if (bytesPerSector == 0 || (uint64_t{firstSector} * unit) % bytesPerSector != 0) return kErrorInvalidParameter;
  const uint64_t volumeStart = firstSector * unit / bytesPerSector;
  if (!ReadNtfsGeometry(boot, volumeStart, volume_)) return kErrorInvalidParameter;
  // The length is converted to volume sectors too, since the cluster count and the bitmap size are
  // derived from it.
  volumeSectors_ = sectorCount * unit / volume_.bytesPerSector;
  volume_.volumeSectors = volumeSectors_;
  letter_ = letter;
  volume_.source = &source_;
  chunk_.assign(size_t{volume_.recordBytes} * kRecordsPerChunk, 0);
  // The bitmap and runs belong to the medium opened before. Scan builds a bitmap only when this
  // one is empty, so a stale one would judge the new volume's files by the old volume's clusters.
  bitmap_.clear();
  volume_.mftRuns.clear();
  // $MFT's own record tells where the table lies; when it cannot be read,
  // its copy in $MFTMirr does. A volume whose $MFT cannot be located scans
  // as empty, and says so.
  openNotices_.clear();
  std::vector<NtfsRun> runs;
  const uint32_t bytesPerRecordSector = volume_.bytesPerSector;
  const int32_t mftError = FindAttributeRuns(volume_, volume_.mftStart, kAttrData, runs);
  if (mftError == kSuccess) {
    volume_.mftRuns = std::move(runs);
  } else {
    const uint64_t mirrorStart =
        volume_.volumeStart + uint64_t{volume_.sectorsPerCluster} * Le64(boot.data() + ntfs_layout::kMftMirrorCluster);
    runs.clear();
    const bool mirrored = FindAttributeRuns(volume_, mirrorStart, kAttrData, runs) == kSuccess && !runs.empty();
    if (mirrored) volume_.mftRuns = std::move(runs);
    // The notice gives the table's position in bytes; its last field is true only when the mirror
    // did not help either.
    openNotices_.push_back({mirrored ? "the start of the master file table (its copy in $MFTMirr was read instead)"
                                     : "the start of the master file table and its copy in $MFTMirr",
                            volume_.mftStart * bytesPerRecordSector, mftError, !mirrored});
  }
  opened_ = true;
  return kSuccess;
}

int32_t CFastNtfsRecovery::SetCallbacks(ProgressCallback progress, RecoverProgressCallback recover, int32_t weight) {
  progress_ = std::move(progress);
  recover_ = std::move(recover);
  weight_ = weight;
  return kSuccess;
}

// The callback is kept as well as passed on, because Scan creates a new store each time and hands
// it over again.
int32_t CFastNtfsRecovery::SetSearchCallback(SearchProgressCallback callback) {
  search_ = callback;
  if (store_) store_->SetSearchCallback(std::move(callback));
  return kSuccess;
}

// Starts a fresh scan, or with a saved log name only reopens that log, which needs no opened
// medium. The folder state is cleared first because record numbers from an earlier scan may mean
// other folders now.
int32_t CFastNtfsRecovery::Scan(const std::optional<std::string>& savedLogName) {
  folderList_.clear();
  folderSet_.clear();
  ancestors_.clear();
  brokenLinks_.clear();
  // The old store is closed before its files may be removed or opened again below.
  if (store_) store_->Close();
  store_ = std::make_unique<CScanResultStore>();
  store_->SetSearchCallback(search_);
  if (savedLogName) return store_->Open(*savedLogName);
  // A scan starts empty, even when a log of the same name (the same minute)
  // is still there.
  const std::string logName = MakeLogName(kFastLogPrefix, volume_.volumeStart);
  const std::filesystem::path base = GetSavedScanList().GetCurrentScanFolder() / logName;
  for (const char* suffix : {"", "_Relation", "_DirInfo"}) {
    // Removal errors are ignored, as the files normally do not exist yet; a log that cannot be
    // opened is reported by Open.
    std::error_code ignored;
    std::filesystem::remove(base.string() + suffix, ignored);
  }
  if (const int32_t status = store_->Open(logName); status != kSuccess) {
    return status;
  }
  if (!opened_) return kErrorInvalidHandle;
  // Deleted files whose clusters went to live files are told apart by it.
  if (bitmap_.empty()) BuildClusterMap();
  return ScanMft();
}

// Runs the first pass over the table, then the second through ResolveFolders. Returns the
// callback's value when that is not zero, else the first read error if records above the system
// ones were lost, else success. A stop during the first pass returns before the folders are filed.
int32_t CFastNtfsRecovery::ScanMft() {
  uint64_t total = 0;
  // Progress counts sectors of the table, sparse runs included, so the sparse branch below has to
  // add its sectors to done as well.
  for (const NtfsRun& run : volume_.mftRuns) total += run.length * volume_.sectorsPerCluster;
  uint64_t done = 0;
  CProgressClock clock(std::chrono::milliseconds(0), kEstimateInterval);
  int32_t secondsLeft = -1;
  const uint32_t bps = volume_.bytesPerSector;

  uint64_t recordNumber = 0;
  int32_t unreadable = kSuccess;  // the first read that failed; the scan goes on past it
  notices_ = openNotices_;
  // Records that could not be read, in runs: first, count, byte, error.
  struct Lost {
    uint64_t first, count, byte;
    int32_t error;
  };
  std::vector<Lost> lost;
  // Joins neighbouring losses into one entry: records 40, 41 and 42 become first 40, count 3. The
  // byte position and error stay those of record 40.
  const auto noteLost = [&lost](uint64_t number, uint64_t byte, int32_t error) {
    if (!lost.empty() && lost.back().first + lost.back().count == number) {
      ++lost.back().count;
    } else {
      lost.push_back({number, 1, byte, error});
    }
  };
  // The volume's cluster count bounds the runs, so a damaged run list ends before a run that would
  // lead out of the volume.
  for (const PlacedRun& run : PlaceRuns(volume_.mftRuns, volume_.Clusters())) {
    uint64_t remaining = run.length * volume_.sectorsPerCluster * bps;
    const uint64_t runRecords = remaining / volume_.recordBytes;
    // Record numbers follow from the position in the table, so a hole must still advance them.
    // Otherwise later records would be filed under wrong numbers, and parent references would not
    // match.
    if (run.sparse) {
      // Nothing of the table is stored there.
      recordNumber += runRecords;
      done += remaining / bps;
      continue;
    }
    const uint64_t runSector = volume_.volumeStart + run.start * volume_.sectorsPerCluster;
    uint64_t offset = 0;
    while (remaining > 0) {
      const uint64_t n = std::min<uint64_t>(chunk_.size(), remaining);
      uint32_t got = 0;
      const int32_t status = ReadSectors(source_, static_cast<int32_t>(n / bps), runSector + offset, bps,
                                         chunk_.data(), got);
      // Only whole records count as arrived. With two sectors per record, 7 sectors give 3
      // records, and the fourth, read by half, is tried again below.
      const uint64_t arrived = std::min<uint64_t>(got, n / bps) / volume_.sectorsPerRecord;
      for (uint64_t i = 0; i < n / volume_.recordBytes; ++i) {
        const uint64_t sector = runSector + offset + i * volume_.sectorsPerRecord;
        if (i >= arrived) {
          if (status == kSuccess) break;
          // A bad sector loses only the records it holds: the rest of the
          // piece is read record by record.
          uint32_t one = 0;
          // The single record lands at its usual place in the chunk, so the code after this branch
          // treats it like one from the large read.
          const int32_t again = ReadSectors(source_, static_cast<int32_t>(volume_.sectorsPerRecord), sector, bps,
                                            chunk_.data() + i * volume_.recordBytes, one);
          if (again != kSuccess || one < volume_.sectorsPerRecord) {
            noteLost(recordNumber + i, sector * bps, again != kSuccess ? again : kErrorReadFault);
            continue;
          }
        }
        MutableByteSpan record(chunk_.data() + i * volume_.recordBytes, volume_.recordBytes);
        ProcessRecord(record, 0, static_cast<uint32_t>(recordNumber + i), sector, true);
      }
      // Keeps the first error for the return value, even if the single reads recovered each
      // record; the check after the loop drops it in that case.
      if (status != kSuccess && unreadable == kSuccess) unreadable = status;
      recordNumber += n / volume_.recordBytes;
      offset += n / bps;
      done += n / bps;
      remaining -= n;

      // Time is estimated only when this scan is the whole job; otherwise secondsLeft stays at -1.
      if (weight_ == kWeightWhole && total > 0 && clock.EstimateDue()) {
        secondsLeft = clock.SecondsLeft(static_cast<double>(done) / static_cast<double>(total));
      }
      if (progress_) {
        ScanProgress report;
        report.percent = total ? static_cast<int32_t>(done * 100 / total) : 100;
        report.weight = weight_;
        report.secondsLeft = secondsLeft;
        report.sectorsDone = done;
        report.totalSectors = total;
        report.filesFound = store_->count();
        if (const int32_t stop = progress_(report); stop != 0) return stop;
      }
    }
  }
  bool userRecordsLost = false;
  for (const Lost& run : lost) {
    // The system's own records hold no user file; those that tell where the
    // table lies were already taken from $MFTMirr (or said to be lost).
    const bool userRecords = run.first + run.count - 1 > kLastSystemRecord;
    userRecordsLost = userRecordsLost || userRecords;
    // The opening notices already cover a damaged start of the table, so a group of system records
    // alone would repeat them.
    if (!userRecords && !openNotices_.empty()) continue;
    const std::string numbers = run.count == 1 ? "MFT record " + std::to_string(run.first)
                                               : "MFT records " + std::to_string(run.first) + "-" +
                                                     std::to_string(run.first + run.count - 1);
    notices_.push_back({numbers, run.byte, run.error, userRecords});
  }
  // Losing system records alone does not make the scan fail.
  if (!userRecordsLost) unreadable = kSuccess;
  // Must follow the whole first pass, which fills the folder list and marks the broken links that
  // decide how a folder is filed.
  ResolveFolders();
  if (progress_) {
    ScanProgress report;
    report.percent = 100;
    report.weight = weight_;
    report.secondsLeft = secondsLeft;
    report.sectorsDone = done;
    report.totalSectors = total;
    report.filesFound = store_->count();
    if (const int32_t stop = progress_(report); stop != 0) return stop;
  }
  return unreadable;
}

// Appends to the caller's list. The notices are those from opening plus the lost records of the
// last table scan.
void CFastNtfsRecovery::CollectScanNotices(std::vector<ScanNotice>& out) {
  out.insert(out.end(), notices_.begin(), notices_.end());
}

// Second pass: reads each queued folder once and files it under its parent. The loop goes by index
// because ProcessRecord may append to the list, which would invalidate iterators.
void CFastNtfsRecovery::ResolveFolders() {
  std::vector<uint8_t> record;
  // The list grows while it is walked: a folder's own ancestors join it.
  for (size_t i = 0; i < folderList_.size(); ++i) {
    const uint32_t number = folderList_[i];
    const uint64_t sector = MftRecordSector(volume_, number);
    const int32_t status = ReadFileRecord(volume_, sector, record);
    // After a failed read the buffer may be short or hold the previous folder, so it becomes a
    // blank record of full size; ProcessRecord reads the flags before it looks at readable.
    if (status != kSuccess && status != kNoFileSignature) record.assign(volume_.recordBytes, 0);
    ProcessRecord(record, 1, number, sector, status == kSuccess);
  }
}

// Files a placeholder directly under the root for a folder that cannot be listed itself.
// WalkAncestors stops at such a folder and counts it as the topmost one, so the root at depth 0 is
// its matching place.
void CFastNtfsRecovery::FileLostFolder(uint32_t number) {
  FoundFileRecord* entry = store_->AppendRecord();
  if (entry == nullptr) return;
  const uint32_t id = entry->recordId;
  entry->volumeLetter = letter_;
  entry->engineKind = static_cast<uint32_t>(EngineKind::kQuickNtfs);
  entry->isFolder = 1;
  entry->state = 1;
  // For entries of this engine firstCluster holds the MFT record number; FolderNumberOf reads it
  // back when the folder is opened.
  entry->firstCluster = number;
  entry->clusterBytes = kLostFolderClusterBytes;
  const std::string name = LostFolderName(number);
  entry->SetName(name);
  store_->AddToFolder(kRootFolderRecord, 0, id, number, entry->name);
}

// Files one record. Pass 0 takes deleted files from the table and drops what it cannot use. Pass 1
// takes folders that hold found files, deleted or not, and must leave an entry for each, because
// files already refer to its number; hence the lost folder wherever pass 0 would just return.
void CFastNtfsRecovery::ProcessRecord(MutableByteSpan record, int pass, uint32_t number, uint64_t sector,
                                      bool readable) {
  const uint16_t flags = LeU16(record, ntfs_layout::kRecordFlags);
  // Flags of 0 mean a deleted file. Live files (1), deleted folders (2) and live folders (3) are
  // skipped here; a folder enters the results only through a file found below it.
  if (pass == 0 && (!HasFileSignature(record) || (flags & (kRecordInUse | kRecordDirectory)) != 0)) return;
  if (pass == 1 && !readable) {
    FileLostFolder(number);
    return;
  }
  // Records of pass 1 come from ReadFileRecord, which has already restored their block ends.
  if (pass == 0) ApplyUpdateSequence(record, volume_.updateCount, volume_.updateStride);
  NtfsRecordSummary summary;
  if (!SummariseFileRecord(record, volume_.recordBytes, summary)) {
    if (pass == 1) FileLostFolder(number);
    return;
  }
  // Filing a folder of a cycle under the root breaks the cycle, so a path built upwards from its
  // files comes to an end.
  const bool lost = pass == 1 && ((flags & kRecordDirectory) == 0 || brokenLinks_.count(number) != 0);
  const NtfsFileName* name = ListedName(summary);
  // A folder that is no longer one, or has no name left, still holds its
  // files: they go under a lost folder named after it.
  if (lost || (pass == 1 && name == nullptr)) {
    FileLostFolder(number);
    return;
  }
  if (name == nullptr) return;
  // System files are never listed; system folders holding found files are.
  if (pass == 0 && number <= kLastSystemRecord) return;
  // Parent and times come from the first name even when another name is displayed. Ancestor also
  // follows the first name, so the folder chain and the depth agree.
  const NtfsFileName& first = summary.names.front();

  // Besides returning the depth, this queues the parent and the folders above it for the second
  // pass.
  const uint32_t depth = WalkAncestors(first.parent);
  FoundFileRecord* entry = store_->AppendRecord();
  if (entry == nullptr) return;
  const uint32_t id = entry->recordId;
  entry->volumeLetter = letter_;
  entry->engineKind = static_cast<uint32_t>(EngineKind::kQuickNtfs);
  entry->isFolder = pass == 1 ? 1 : 0;
  entry->state = 1;
  entry->firstCluster = number;
  entry->clusterBytes = static_cast<uint32_t>(volume_.BytesPerCluster());
  entry->created = first.created;
  entry->modified = first.modified;
  entry->accessed = first.accessed;
  entry->size = first.dataSize;
  // The size in the data attribute takes precedence over the copy kept with the file name.
  if (summary.unnamedData.present) entry->size = summary.unnamedData.size;
  entry->location = sector;
  entry->partitionStart = volume_.volumeStart;
  entry->SetName(name->name);
  if (pass == 1) {
    entry->size = 0;
    store_->AddToFolder(first.parent, depth, id, number, entry->name);
  } else {
    // Replaces the provisional state of 1 with the verdict on the file's data.
    entry->state = HeaderCheck(summary, record, sector, name->name);
    store_->AddToFolder(first.parent, depth, id, number, nullptr);
  }
}

// Returns what WalkAncestors needs of a folder, reading its record at the first request and from
// the cache afterwards. Failures are cached too, so many files below one bad folder cost a single
// read.
const CFastNtfsRecovery::AncestorInfo& CFastNtfsRecovery::Ancestor(uint32_t number) {
  auto found = ancestors_.find(number);
  if (found != ancestors_.end()) return found->second;
  AncestorInfo info;
  std::vector<uint8_t> record;
  info.status = ReadFileRecord(volume_, MftRecordSector(volume_, number), record);
  if (info.status == kSuccess) {
    info.directory = (LeU16(record, ntfs_layout::kRecordFlags) & kRecordDirectory) != 0;
    if (const auto attribute = FindAttribute(record, volume_.recordBytes, kAttrFileName, false)) {
      const ByteSpan content = attribute->ResidentContent();
      // The parent reference takes the first 8 bytes; a shorter name attribute leaves the folder
      // unnamed, which ends the walk there.
      if (content.size() >= 8) {
        info.named = true;
        info.parent = LeU32(content, ntfs_layout::kFileNameParent);
      }
    }
  }
  return ancestors_.emplace(number, info).first->second;
}

// Counts the folders from parent up to the root: 0 when parent is the root, 1 when it lies
// directly below. A folder that is unreadable, unnamed or no longer a folder is still counted and
// queued, then ends the walk, as the second pass puts a lost folder there.
uint32_t CFastNtfsRecovery::WalkAncestors(uint32_t parent) {
  // A walk that closes a cycle marks the folders of the cycle as broken
  // links and starts again; it then stops at the first of them. Every walk
  // through the cycle stops at the same folders, so the depths agree.
  for (bool again = true; again;) {
    again = false;
    uint32_t depth = 0;
    std::vector<uint32_t> visited;
    uint32_t n = parent;
    while (n != kRootFolderRecord) {
      visited.push_back(n);
      // The set keeps a folder shared by many files from being queued, and so listed, twice.
      if (folderSet_.insert(n).second) folderList_.push_back(n);
      ++depth;
      if (brokenLinks_.count(n) != 0) break;
      const AncestorInfo& info = Ancestor(n);
      if (info.status != kSuccess || !info.directory || !info.named) break;
      // The search includes the current folder, so one that names itself as parent is a cycle of
      // one. For 40 -> 50 -> 40, both are marked; the next round stops at 40 with depth 1.
      const auto cycle = std::find(visited.begin(), visited.end(), info.parent);
      if (cycle != visited.end()) {
        brokenLinks_.insert(cycle, visited.end());
        again = true;
        break;
      }
      n = info.parent;
    }
    if (!again) return depth;
  }
  return 0;
}

// True as soon as one stored cluster is marked in the bitmap, meaning that the deleted file's
// space now belongs to something else. Deltas are summed to get each run's start cluster.
bool CFastNtfsRecovery::AnyClusterInUse(const std::vector<NtfsRun>& runs) const {
  if (bitmap_.empty()) return false;
  int64_t cluster = 0;
  for (const NtfsRun& run : runs) {
    cluster += run.delta;
    if (run.sparse) continue;
    for (uint64_t i = 0; i < run.length; ++i) {
      const uint64_t c = static_cast<uint64_t>(cluster) + i;
      if (c / 8 >= bitmap_.size()) return false;  // past the bitmap: judged elsewhere
      // Eight clusters share a byte, lowest bit first: cluster 19 is bit 3 of byte 2.
      if ((bitmap_[c / 8] >> (c % 8)) & 1) return true;
    }
  }
  return false;
}

bool CFastNtfsRecovery::RunsPastMediumEnd(const std::vector<NtfsRun>& runs) const {
  const uint64_t mediumBytes = source_.totalSectors * source_.bytesPerSector;
  const uint64_t volumeOffset = volume_.volumeStart * source_.bytesPerSector;
  int64_t cluster = 0;
  for (const NtfsRun& run : runs) {
    cluster += run.delta;
    // Sparse runs take no space on the medium, and a start below cluster 0 has no position to
    // compare.
    if (run.sparse || cluster < 0) continue;
    const uint64_t end = volumeOffset + (static_cast<uint64_t>(cluster) + run.length) * volume_.BytesPerCluster();
    if (end > mediumBytes) return true;
  }
  return false;
}

// Judges a deleted file by its data and returns the value for its state: 1 when the start fits the
// extension or nothing can be judged, 0 when it does not fit or resident content is empty, else
// overwritten or damaged. Cluster use is tested before the signature, since a new owner's data
// could happen to match.
uint32_t CFastNtfsRecovery::HeaderCheck(const NtfsRecordSummary& summary, ByteSpan record, uint64_t sector,
                                        const std::string& name) {
  const std::string extension = LowercaseExtension(name);
  const NtfsDataInfo& data = summary.unnamedData;
  // Resident content lies in the record itself, so neither the bitmap nor the medium's end
  // matters.
  if (data.present && data.resident) {
    if (data.contentLength == 0) return 0;
    if (extension.empty()) return 1;
    return CheckSignatureByExtension(record.data() + data.contentOffset, data.contentLength, extension, source_,
                                     volume_.bytesPerSector, 0)
               ? 1
               : 0;
  }
  // Without an extension there is no signature to compare. A missing $DATA can still be found
  // through an attribute list, so only the lack of both ends the check.
  if (extension.empty() || (!data.present && !summary.hasAttributeList)) return 1;
  std::vector<NtfsRun> runs;
  if (data.present) {
    DecodeMappingPairs(*FindAttribute(record, volume_.recordBytes, kAttrData, true), runs);
  } else if (FindAttributeRuns(volume_, sector, kAttrData, runs) != kSuccess) {
    return 1;
  }
  // The first delta counts from cluster 0 and is therefore the start cluster itself. Cluster 0
  // holds the boot sector, so 0 or less cannot be file data, and a sparse start has no header to
  // read.
  if (runs.empty() || runs.front().sparse || runs.front().delta <= 0) return 1;
  if (AnyClusterInUse(runs)) return kStateOverwritten;
  if (RunsPastMediumEnd(runs)) return kStateDamaged;
  // For a volume at sector 2048 with 8 sectors per cluster, a delta of 100 gives 2048 + 800 =
  // 2848.
  const uint64_t first = volume_.volumeStart + static_cast<uint64_t>(runs.front().delta) * volume_.sectorsPerCluster;
  std::vector<uint8_t> buffer(volume_.bytesPerSector);
  uint32_t got = 0;
  if (ReadSectors(source_, 1, first, volume_.bytesPerSector, buffer.data(), got) != kSuccess || got == 0) return 1;
  return CheckSignatureByExtension(buffer.data(), buffer.size(), extension, source_, volume_.bytesPerSector, first)
             ? 1
             : 0;
}

// Null and a stored number of 0 both stand for the root, record 5.
uint32_t CFastNtfsRecovery::FolderNumberOf(const FoundFileRecord* folder) const {
  if (folder == nullptr || folder->firstCluster == 0) return kRootFolderRecord;
  return folder->firstCluster;
}

int32_t CFastNtfsRecovery::ListFolder(const FoundFileRecord* folder, uint32_t depth,
                                      std::vector<FoundFileRecord>& out) {
  // A null folder means the root, which exists at depth 0 only.
  if (folder == nullptr && depth != 0) return kErrorInvalidParameter;
  if (!store_) return kErrorInvalidHandle;
  // Flushed first, so that entries still buffered by the store can appear in the listing.
  store_->Flush();
  return store_->ListFolder(FolderNumberOf(folder), depth, out);
}

int32_t CFastNtfsRecovery::CountFolderFiles(const FoundFileRecord* folder, uint32_t depth, uint32_t& count) {
  if (folder == nullptr && depth != 0) return kErrorInvalidParameter;
  if (!store_) return kErrorInvalidHandle;
  store_->Flush();
  return store_->CountFolderFiles(FolderNumberOf(folder), depth, count);
}

uint64_t CFastNtfsRecovery::GetFoundCount() { return store_ ? store_->count() + store_->recordsAtOpen() : 0; }

// The chain runs from the innermost folder outwards and is joined in reverse: C, B, A gives
// "A/B/C/". On failure path keeps its old content.
int32_t CFastNtfsRecovery::GetFolderPath(const FoundFileRecord& record, std::string& path) {
  if (!store_) return kErrorInvalidHandle;
  std::vector<FoundFileRecord> chain;
  const int32_t status = store_->GetFolderChain(record, chain);
  if (status != kSuccess) return status;
  path.clear();
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    path += it->Name();
    path += '/';
  }
  return kSuccess;
}

int32_t CFastNtfsRecovery::SearchFiles(std::string_view extensionList, std::vector<FoundFileRecord>& out) {
  if (!store_) return 0;
  return store_->SearchFiles(extensionList, out);
}

int32_t CFastNtfsRecovery::ReadFileData(const FoundFileRecord& record, uint64_t limit,
                                        const std::function<int32_t(const uint8_t*, size_t)>& sink) {
  return ReadNtfsFileData(volume_, record, limit, sink);
}

// The reader captures this engine and must not be used after it is gone.
RecordDataReader CFastNtfsRecovery::DataReader() {
  return [this](const FoundFileRecord& r, uint64_t limit, const DataSink& sink) { return ReadFileData(r, limit, sink); };
}

int32_t CFastNtfsRecovery::RecoverFile(const FoundFileRecord& record, const std::filesystem::path& destination,
                                uint32_t depthOffset) {
  return RecoverStoredRecord(*this, store_.get(), DataReader(), recover_, record, destination, depthOffset);
}

int32_t CFastNtfsRecovery::ExtractPreview(const FoundFileRecord& record, std::filesystem::path& tempPath, uint8_t* buffer,
                                   int32_t& size, PreviewProgressCallback callback) {
  return ExtractPreviewWithFrame(DataReader(), &record, tempPath, buffer, size, callback);
}

// Loads $Bitmap, the volume's map of clusters in use, into bitmap_. The old map is replaced only
// at the end, so an early error leaves it as it was.
int32_t CFastNtfsRecovery::BuildClusterMap() {
  if (!opened_) return kErrorInvalidHandle;
  const uint64_t sector = MftRecordSector(volume_, kBitmapRecord);
  std::vector<NtfsRun> runs;
  if (const int32_t status = FindAttributeRuns(volume_, sector, kAttrData, runs); status != kSuccess) return status;
  std::vector<uint8_t> record;
  // The runs alone do not give the length of the data, so the record is read again for its $DATA
  // attribute.
  if (const int32_t status = ReadFileRecord(volume_, sector, record); status != kSuccess) return status;
  const auto data = FindAttribute(record, volume_.recordBytes, kAttrData, true);
  if (!data || !data->nonResident) return kErrorInvalidParameter;
  uint64_t allocated = 0;
  for (const NtfsRun& run : runs) allocated += run.length * volume_.BytesPerCluster();
  // One bit per cluster of the volume is all a bitmap can need.
  const uint64_t needed = volumeSectors_ / volume_.sectorsPerCluster / 8 + 1;
  // The smallest of the three is used, so a damaged size field cannot demand a huge buffer.
  const uint64_t size = std::min({data->DataSize(), allocated, needed});
  std::vector<uint8_t> bitmap;
  bitmap.reserve(size);
  // Unreadable parts of the bitmap count as in use, so no extent is offered
  // from them.
  const int32_t status = ReadRunData(volume_, runs, volume_.BytesPerCluster(), size,
                                     [&bitmap](const uint8_t* bytes, size_t length) {
                                       bitmap.insert(bitmap.end(), bytes, bytes + length);
                                       return 0;
                                     });
  (void)status;
  // Bytes that did not arrive become 0xFF, which also makes HeaderCheck report files with clusters
  // there as overwritten. This is why the read status can be dropped.
  bitmap.resize(size, 0xFF);
  bitmap_ = std::move(bitmap);
  return kSuccess;
}

// Searches the bitmap from BuildClusterMap and hands the extent back through the two references.
// The return value is 1 in every case, so it says nothing about whether an extent was found.
int32_t CFastNtfsRecovery::NextFreeExtent(uint64_t& startSector, uint64_t& lengthSectors) {
  NextFreeExtentInBitmap(bitmap_, volume_.sectorsPerCluster, volumeSectors_, startSector, lengthSectors);
  return 1;
}

}  // namespace zelvo
