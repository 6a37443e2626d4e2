/*
 * Runs a scan in two stages: an optional quick engine walks the file system, then a sweep reads
 * raw sectors chunk by chunk and hands each one to the FAT, exFAT or NTFS engine or to the carver.
 * Opening prepares the engines and looks for a saved scan, and scanning opens their logs, picks
 * free extents or the whole range, sweeps and records the place reached. SweepState carries that
 * place between these steps, so a cancelled or failed sweep can go on later. Afterwards listing,
 * searching and recovery pass each record to the engine that found it, and searching leaves out
 * carved copies of files the file system already names.
 */
#include "engines/deep/deep_coordinator.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>

#include "engines/api/fs_structure.h"
#include "engines/api/le_bytes.h"
#include "engines/store/result_store.h"
#include "engines/carving/signature_catalogue.h"
#include "engines/deep/progress_clock.h"
#include "engines/deep/sweep_reader.h"
#include "engines/exfat/quick_exfat_engine.h"
#include "engines/ntfs/ntfs_layout.h"
#include "storage/guarded_medium.h"
#include "shell/ascii_case.h"

namespace zelvo {
namespace {

// The MFT record size the sweep expects on a medium of `sectorSize` bytes.
uint32_t ExpectedMftRecordBytes(uint32_t sectorSize) { return sectorSize > 512 ? sectorSize : 2 * sectorSize; }

// A sector that starts a plausible MFT file record of `recordBytes` bytes:
// the signature, bytes in use within the record, the allocated size, and
// the update sequence number matching its copy at the end of the sector.
bool LooksLikeMftRecord(const uint8_t* sector, uint32_t sectorSize, uint32_t recordBytes) {
  // The tests below read up to byte 511, so a smaller sector size is refused before any of them
  // runs.
  if (sectorSize < 512 || std::memcmp(sector, "FILE", 4) != 0) return false;
  // Only the first sector is judged, so a record can pass here while its later sectors are still
  // unread. With 512-byte sectors the allocated size must be 1024, with 4096-byte sectors 4096.
  return Le32(sector + ntfs_layout::kBytesInUse) <= recordBytes &&
         Le32(sector + ntfs_layout::kBytesAllocated) == recordBytes &&
         Le16(sector + ntfs_layout::kDefaultUpdateSequenceArray) == Le16(sector + 510);
}

inline constexpr uint16_t kMftFlagDirectory = 2;

// The last dot counts: "a.tar.gz" gives "gz". A name without a dot, or ending in one, gives an
// empty string.
std::string ExtensionAfterDot(std::string_view name) {
  const size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string() : std::string(name.substr(dot + 1));
}

}  // namespace

// Where the sweep stands; what a saved scan keeps of it.
struct CProfessionalRecovery::SweepState {
  // Worked out anew by each Scan from the quick engine's map and not taken from a saved scan. When
  // set, RunSweep asks for another extent after each finished region.
  bool freeSpace = false;
  uint64_t regionStart = 0;   // relative to the partition start
  uint64_t regionLength = 0;
  // May end up beyond regionLength when a carved file runs past the region, so RunSweep compares
  // the two before subtracting.
  uint64_t position = 0;      // within the region
  // Summed over all regions and clipped to each region's end, unlike position, so that it stays
  // comparable with totalSectors.
  uint64_t sectorsDone = 0;
  uint64_t totalSectors = 0;
  uint64_t foundBase = 0;     // files found by the scans this one resumes
  int32_t secondsLeft = -1;
  uint64_t filesFound = 0;    // the running count handed to the carver
  CProgressClock clock{std::chrono::milliseconds(0), std::chrono::milliseconds(kEstimateIntervalMs)};
};

// The thumbnail rule works in one direction: a carved "jpg" duplicates a file system's "thm", but
// a carved "thm" does not duplicate a "jpg".
bool CarvedDuplicates(std::string_view carvedExtension, std::string_view fileSystemExtension) {
  if (EqualsIgnoringAsciiCase(carvedExtension, fileSystemExtension)) return true;
  return EqualsIgnoringAsciiCase(fileSystemExtension, "thm") && EqualsIgnoringAsciiCase(carvedExtension, "jpg");
}

// Turns the cluster number of a file system record into an absolute sector, the same unit a carved
// record keeps in its location, so that FileSystemStarts and IsCarvedCopy can match the two. The
// value in `sector` counts only when the answer is true.
bool FoundFileFirstSector(const FoundFileRecord& record, uint32_t sectorSize, CProfessionalNtfsRecovery& ntfs,
                          uint64_t& sector) {
  switch (record.kind()) {
    case EngineKind::kQuickNtfs:
    case EngineKind::kDeepNtfs:
      return ntfs.FirstDataSector(record, sector);
    case EngineKind::kQuickFat:
    case EngineKind::kDeepFat: {
      // The size test also keeps the quotient clusterBytes / sectorSize below at 1 or more, and
      // the zero test comes first because that quotient divides by sectorSize.
      if (sectorSize == 0 || record.clusterBytes < sectorSize || record.clusterBytes == kCarvedClusterBytes) {
        return false;
      }
      const uint32_t cluster = record.firstCluster;
      // Cluster 0 lies outside the numbered clusters and is placed 32 sectors before the data
      // start: a data start of 600 gives sector 568 of the partition. A data start below 32 would
      // wrap the unsigned subtraction.
      if (cluster == 0) {
        if (record.dataStart < 32) return false;
        sector = record.partitionStart + record.dataStart - 32;
        return true;
      }
      // Data clusters are numbered from 2, so cluster 1 has no place and would wrap the
      // subtraction below.
      if (cluster < 2) return false;
      // For example, cluster 5 with 4096-byte clusters and 512-byte sectors lies 3 * 8 = 24
      // sectors after the data start. Widening before the multiplication keeps large cluster
      // numbers from overflowing 32 bits.
      sector = record.partitionStart + record.dataStart +
               static_cast<uint64_t>(cluster - 2) * (record.clusterBytes / sectorSize);
      return true;
    }
    case EngineKind::kQuickExfat:
    case EngineKind::kDeepExfat:
      // The heap start is kept in the medium's own sectors.
      if (sectorSize == 0 || record.clusterBytes % sectorSize != 0 || record.clusterBytes == kCarvedClusterBytes ||
          record.firstCluster < 2) {
        return false;
      }
      sector = record.partitionStart + record.dataStart +
               static_cast<uint64_t>(record.firstCluster - 2) * (record.clusterBytes / sectorSize);
      // A cluster size of zero passes the remainder test above, so it is turned down here, after
      // `sector` was already written.
      return record.clusterBytes != 0;
    case EngineKind::kCarved:
      break;
  }
  return false;
}

namespace {

// The read-ahead's screen: a sector is marked when the dispatch below could
// do more with it than move on by one. The structure tests are those of
// the dispatch (the exFAT one with every byte to the window's end, which
// only ever turns more sets up); carving is asked whether any detector could
// match. Pure functions of the bytes, safe on the reading threads.
void ScreenSweepSectors(const uint8_t* bytes, uint32_t sectors, uint32_t sectorSize, uint8_t* marks) {
  const uint32_t recordBytes = ExpectedMftRecordBytes(sectorSize);
  for (uint32_t i = 0; i < sectors; ++i) {
    const uint8_t* sector = bytes + static_cast<size_t>(i) * sectorSize;
    const uint32_t available = (sectors - i) * sectorSize;
    const ByteSpan span(sector, sectorSize);
    // The stored marks are exactly 0 or 1, being the result of a logical expression. DispatchChunk
    // searches for the byte 1, so another nonzero value would be passed over.
    marks[i] = LooksLikeMftRecord(sector, sectorSize, recordBytes) || IsDirectoryClusterStart(span) ||
               IsFatDirectoryBlock(span) || IsExfatDirectorySector(sector, sectorSize, available) ||
               MayStartFile(sector, sectorSize);
  }
}

// The Windows build sweeps serially: its parallel sweep of an exFAT card
// listed carved files the serial one does not (seen under wine, cause not
// yet found), and the two must never differ.
uint32_t DefaultSweepThreads() {
#ifdef _WIN32
  // With zero threads RunSweep builds no screen, and the sectors are judged by the dispatch alone.
  return 0;
#else
  return SweepThreadsForThisMachine();
#endif
}

}  // namespace

// The maker may be empty: then no quick engine exists, and Scan sweeps the whole range.
CProfessionalRecovery::CProfessionalRecovery(QuickEngineMaker makeQuickEngine)
    : makeQuickEngine_(std::move(makeQuickEngine)), sweepThreads_(DefaultSweepThreads()) {}

CProfessionalRecovery::~CProfessionalRecovery() {
  // The quick engine goes first, while the source and the other members are still intact.
  quick_.reset();
  imagePath_.clear();
  source_.Close();
}

int32_t CProfessionalRecovery::OpenMedium(MediumPtr medium, const MediumOrigin& origin, uint64_t firstSector,
                                          uint64_t sectorCount, VolumeLetter letter) {
  if (!medium) return kErrorInvalidHandle;
  // An image of a volume with larger sectors is swept in the volume's own
  // sectors, as a disk with them would be: every engine counts in them.
  MediumOrigin own = origin;
  // An image that already states its sector size is taken at its word; only an unstated one is
  // probed.
  if (origin.isImage && origin.imageSectorBytes == 0) {
    const uint32_t large = LargeVolumeSectorBytes(*medium, firstSector * kImageSectorBytes);
    const uint32_t ratio = large / kImageSectorBytes;
    // Testing `large` first keeps the remainder from dividing by a ratio of zero. With a ratio of
    // 8, first sector 2048 becomes 256 and a count of 8000 becomes 1000, while a start of 2049 has
    // no whole number in large sectors and keeps the image's own units.
    if (large != 0 && firstSector % ratio == 0) {
      own.imageSectorBytes = large;
      firstSector /= ratio;
      sectorCount /= ratio;
    }
  }
  return OpenInOwnSectors(std::move(medium), own, firstSector, sectorCount, letter);
}

// Expects firstSector and sectorCount in the sector size chosen here, which is why OpenMedium
// converts them together with imageSectorBytes.
int32_t CProfessionalRecovery::OpenInOwnSectors(MediumPtr medium, const MediumOrigin& origin, uint64_t firstSector,
                                                uint64_t sectorCount, VolumeLetter letter) {
  medium_ = medium;
  origin_ = origin;
  letter_ = letter;
  partitionStart_ = firstSector;
  sectorCount_ = sectorCount;
  diskNumber_ = origin.isImage ? kImageDiskNumber : origin.diskNumber;
  imagePath_ = origin.isImage ? origin.imagePath : std::filesystem::path();
  // An image uses its stated size or the default; a disk uses its logical size unless that is
  // reported as zero.
  sectorSize_ = origin.isImage && origin.imageSectorBytes != 0 ? origin.imageSectorBytes : kImageSectorBytes;
  if (!origin.isImage && medium->LogicalSectorSize() != 0) sectorSize_ = medium->LogicalSectorSize();
  AttachSource(source_, medium, origin);

  resumeEntry_ = SavedScanEntry();
  SavedScanEntry entry;
  // The lookup goes by the origin, disk number, image path and range set above, so it has to
  // follow them. The entry is kept only on a match, leaving no trace of a medium opened earlier.
  resume_ = LookUpSavedScan(entry);
  if (resume_) resumeEntry_ = entry;

  fat_.OpenMedium(medium, origin, firstSector, sectorCount, letter);
  exfat_.OpenMedium(medium, origin, firstSector, sectorCount, letter);
  // The NTFS engine's answer becomes the answer of the whole open, whatever the quick engine does
  // next.
  const int32_t result = ntfs_.OpenMedium(medium, origin, firstSector, sectorCount, letter);
  // The engine of an earlier medium is dropped even when no maker exists to replace it.
  quick_.reset();
  if (makeQuickEngine_) quick_ = makeQuickEngine_(medium, origin, firstSector, sectorCount, letter);
  return result;
}

// Tells a scan with nothing left to sweep from one that can go on. It asks the same extent
// question as RunSweep does at the end of a region.
bool CProfessionalRecovery::SavedScanComplete() {
  if (!resume_) return false;
  const SavedScanEntry& entry = resumeEntry_;
  if (entry.position < entry.regionLength) return false;
  // The region was swept to its end: the scan is complete when no free
  // extent follows it (a sweep of the whole range has one region).
  if (!quick_ || quick_->BuildClusterMap() != 0) return true;
  // The extent search starts right behind the saved region: a region at 100 with length 50 asks
  // from 150. A returned length of 0 means that no free extent is left.
  uint64_t start = entry.regionStart + entry.regionLength;
  uint64_t length = 0;
  quick_->NextFreeExtent(start, length);
  return length == 0;
}

// Images are matched by path and disks by number and mount, both together with the exact range. An
// image without a path matches nothing.
bool CProfessionalRecovery::LookUpSavedScan(SavedScanEntry& entry) {
  CSavedScanList& saved = GetSavedScanList();
  if (origin_.isImage) {
    return !imagePath_.empty() && saved.FindSavedScanForImage(imagePath_, partitionStart_, sectorCount_, entry);
  }
  return saved.FindSavedScanForDisk(diskNumber_, partitionStart_, sectorCount_, volumeMount_, entry);
}

// Replaces the first region that Scan worked out, but leaves totalSectors and freeSpace as they
// are. Clearing resume_ uses the saved place up, so a second Scan on this object starts a new one.
void CProfessionalRecovery::TakeSavedPlace(SweepState& state) {
  state.regionStart = resumeEntry_.regionStart;
  state.regionLength = resumeEntry_.regionLength;
  state.position = resumeEntry_.position;
  state.sectorsDone = resumeEntry_.sectorsDone;
  state.foundBase = resumeEntry_.filesFound;
  resume_ = false;
}

// Removes the saved scan from the list too, not just the wish to resume it. Without a pending
// resume it does nothing.
void CProfessionalRecovery::DeclineResume() {
  if (!resume_) return;
  resume_ = false;
  GetSavedScanList().RemoveSavedScan(resumeEntry_.folder);
  resumeEntry_ = SavedScanEntry();
}

int32_t CProfessionalRecovery::SetCallbacks(ProgressCallback progress, RecoverProgressCallback recover,
                                            int32_t weight) {
  (void)weight;
  // Kept as members because Scan registers them again, with the quick engine before its stage and
  // with the carver after opening it.
  progress_ = std::move(progress);
  recover_ = std::move(recover);
  weight_ = kWeightDeepStage;
  if (quick_) quick_->SetCallbacks(progress_, recover_, kWeightQuickStage);
  fat_.SetCallbacks(progress_, recover_, kWeightDeepStage);
  exfat_.SetCallbacks(progress_, recover_, kWeightDeepStage);
  ntfs_.SetCallbacks(progress_, recover_, kWeightDeepStage);
  carver_.SetCallbacks(progress_, recover_, kWeightDeepStage);
  return kSuccess;
}

// Runs the quick stage, then the sweep, then saves the place. A quick stage that fails is noted in
// facts_ and the sweep still runs; a cancelled one skips the sweep. The result is a success, a
// stop or, if nothing else went wrong, the first error in writing the logs.
int32_t CProfessionalRecovery::Scan(const std::optional<std::string>& savedLogName) {
  (void)savedLogName;
  if (!medium_) return kErrorInvalidHandle;
  facts_ = SweepFacts();
  keptScanFolder_.clear();
  CSavedScanList& saved = GetSavedScanList();
  // The logs open in the list's current folder: make sure it is still the
  // saved scan's (the medium may have changed since the open, too).
  if (resume_) {
    SavedScanEntry again;
    resume_ = LookUpSavedScan(again) && again.folder == resumeEntry_.folder;
  }
  // Copied because TakeSavedPlace clears resume_ on the way, while the saving at the end still
  // needs to know.
  const bool resuming = resume_;
  // A new scan must be begun before the next line asks for the folder of the last scan number.
  if (!resuming) saved.BeginNewSavedScan();
  const std::string folder = resuming ? resumeEntry_.folder : saved.FolderOfScan(saved.lastScanNumber());
  // Names the log an engine continues. It gives none for a new scan, and none when the folder
  // holds no log of that prefix.
  const auto logIn = [&](const char* prefix) -> std::optional<std::string> {
    if (!resuming) return std::nullopt;
    std::string name = FindLogInFolder(prefix, folder);
    if (name.empty()) return std::nullopt;
    return name;
  };

  SweepState state;
  int32_t result = kSuccess;
  bool mapBuilt = false;
  if (quick_) {
    quick_->SetCallbacks(progress_, recover_, kWeightQuickStage);
    mapBuilt = quick_->BuildClusterMap() == 0;
    result = quick_->Scan(logIn(kFastLogPrefix));
    // What the quick stage could not read is the sweep's to find: only a
    // stop (a cancel) ends the scan here.
    if (result != kSuccess && result != kScanCancelled) {
      facts_.quickStageError = result;
      result = kSuccess;
    }
  }
  // Fixed here because `result` is overwritten by the sweep, and the later steps must still know
  // whether the sweep ran.
  const bool deepStage = result == kSuccess;
  if (deepStage) {
    const std::optional<std::string> carvedLog = logIn(kFileTypeLogPrefix);
    carver_.OpenForDeepScan(sectorSize_, medium_, origin_, partitionStart_, sectorCount_, letter_,
                            carvedLog.value_or(std::string()));
    carver_.SetCallbacks(progress_, recover_, kWeightDeepStage);
    fat_.OpenStore(logIn(kProFatLogPrefix));
    ntfs_.StartDeepNtfsLog(logIn(kProNtfsLogPrefix));
    fat_.Begin();
    exfat_.OpenStore(logIn(kProExfatLogPrefix));
    // The streams are read from the quick engine's store, so this has to follow the quick stage.
    exfat_.SetKnownStreams(QuickExfatStreams());
    ClearTransportStreamRanges();

    // Free-space mode when the quick engine maps its volume and reports at
    // least one free region; otherwise the whole range.
    if (quick_ && mapBuilt) {
      // Walks all free extents once to add up the total, keeping the first as the starting region.
      // Extents 100-149 and 400-499 give a total of 150, a region at 100 with length 50, and
      // further questions from 150 and 500.
      uint64_t position = 0;
      for (;;) {
        uint64_t start = position;
        uint64_t length = 0;
        quick_->NextFreeExtent(start, length);
        if (length == 0) break;
        if (!state.freeSpace) {
          state.freeSpace = true;
          state.regionStart = start;
          state.regionLength = length;
        }
        state.totalSectors += length;
        position = start + length;
      }
    }
    if (!state.freeSpace) {
      state.regionStart = 0;
      state.regionLength = sectorCount_;
      state.totalSectors = sectorCount_;
    }
    // Comes after the totals are known and before the sweep, so that the saved region replaces the
    // first one while progress is still measured against the full total.
    if (resuming) TakeSavedPlace(state);
    facts_.freeSpaceMode = state.freeSpace;
    facts_.totalSectors = state.totalSectors;
    // The sweep reads a failing medium as an image of it would read: one
    // bad sector costs that sector (zeros), not the chunk around it.
    auto* guard = dynamic_cast<CGuardedMedium*>(medium_.get());
    // Zero filling is on for the sweep alone. It is switched off right after, so that later reads
    // through this medium are not filled in the same way.
    if (guard != nullptr) guard->SetZeroFill(true);
    result = RunSweep(state);
    if (guard != nullptr) {
      guard->SetZeroFill(false);
      facts_.sweepZeroFilled = guard->TakeZeroFilled();
    }
    facts_.sectorsDone = state.sectorsDone;
    fat_.Finish();
    exfat_.Finish();
    ntfs_.ResolveFoundFolders();
    // Everything found so far is on disk before the progress is recorded.
    carver_.FlushStore();
    if (CScanResultStore* store = fat_.store()) store->Flush();
    if (CScanResultStore* store = ntfs_.store()) store->Flush();
    if (CScanResultStore* store = exfat_.store()) store->Flush();
    // Finds that the state folder could not hold are lost: the scan says so.
    const CScanResultStore* stores[] = {carver_.store(), fat_.store(), ntfs_.store(), exfat_.store()};
    // The first write error is kept while the lost records of all stores are added up. Below, that
    // error replaces a success but not a cancel or a read error.
    for (const CScanResultStore* store : stores) {
      if (store == nullptr || store->writeError() == kSuccess) continue;
      if (facts_.logWriteError == kSuccess) facts_.logWriteError = store->writeError();
      facts_.findsNotKept += store->lostRecords();
    }
    if (facts_.logWriteError != kSuccess && result == kSuccess) result = facts_.logWriteError;
  } else if (resuming) {
    // The quick stage stopped a resumed scan: its saved place stays as it was.
    TakeSavedPlace(state);
  }

  if (progress_ && result == kSuccess) {
    ScanProgress done;
    done.percent = 100;
    done.weight = kWeightWhole;
    done.secondsLeft = 0;
    progress_(done);
  }

  if (result != kSuccess && deepStage) ForgetIncompleteQuickStage(folder);
  // A new scan cancelled in its quick stage has no place worth saving, so its number is given
  // back. A resumed one is saved again with its old place and its old count.
  if (deepStage || resuming) {
    const uint64_t found = deepStage ? GetFoundCount() + state.foundBase : state.foundBase;
    saved.SaveScanProgress(volumeMount_, diskNumber_, partitionStart_, sectorCount_, state.regionStart,
                           state.regionLength, state.position, state.sectorsDone, found, folder,
                           imagePath_.string());
    facts_.scanNumber = saved.lastScanNumber();
    keptScanFolder_ = folder;
  } else {
    saved.ReleaseScanNumber();
  }
  return result;
}

// Sweeps region after region and leaves in `state` the place from which a later scan can go on.
// Each return comes after the place is settled: at the unread chunk for a failed read, at the
// sector being carved for a cancel in the carver, and past the chunk for a stop from the progress
// callback.
int32_t CProfessionalRecovery::RunSweep(SweepState& state) {
  const uint32_t sectorSize = sectorSize_;
  // A sector larger than the chunk size would give zero sectors and no progress, hence the minimum
  // of 1.
  const uint32_t chunkSectors = std::max<uint32_t>(kDeepChunkBytes / sectorSize, 1);
  const uint32_t threads = sweepThreads_;
  CSweepReader::Screen screen;
  if (threads > 0) {
    screen = [sectorSize](const uint8_t* bytes, uint32_t sectors, uint8_t* marks) {
      ScreenSweepSectors(bytes, sectors, sectorSize, marks);
    };
  }
  CSweepReader reader(source_, sectorSize, chunkSectors, std::max<uint32_t>(threads, 1), std::move(screen));
  state.clock.Start();
  int32_t result = kSuccess;
  for (;;) {
    // A file carved past the region's end leaves position beyond regionLength, also in a saved
    // place, and a plain subtraction would wrap.
    uint64_t remaining = state.position < state.regionLength ? state.regionLength - state.position : 0;
    const uint64_t regionFirst = partitionStart_ + state.regionStart;
    reader.StartRegion(regionFirst + state.position, regionFirst + state.regionLength);
    while (remaining > 0) {
      const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(chunkSectors, remaining));
      const uint64_t absolute = partitionStart_ + state.regionStart + state.position;
      uint32_t sectorsRead = 0;
      int32_t readError = kSuccess;
      const uint8_t* marks = nullptr;
      const uint8_t* chunk = reader.Read(absolute, n, sectorsRead, readError, &marks);
      if (readError != kSuccess && SweepStops(readError)) {
        // A cancel during a read, or a medium that stopped answering (gone,
        // or ending before its size): the place stays at this chunk, so that
        // a resumed scan reads it again.
        if (readError != kScanCancelled) {
          facts_.stoppedAtSector = absolute + sectorsRead;
          facts_.stopError = readError;
          facts_.sectorsNotRead = state.totalSectors > state.sectorsDone ? state.totalSectors - state.sectorsDone : 0;
        }
        return readError;
      }
      int64_t overshoot = 0;
      if (sectorsRead > 0) {
        try {
          // Inside the try block, so an exception from the hook also costs one chunk and not the
          // scan.
          if (chunkHook_) chunkHook_(absolute);
          overshoot = DispatchChunk(chunk, marks, n, sectorsRead, absolute, state, result);
        } catch (...) {
          // The rest of this chunk is abandoned; the sweep goes on.
          overshoot = 0;
          ++facts_.chunksAbandoned;
        }
      } else {
        // An error that does not stop the sweep and yields no sectors costs this chunk; the place
        // still moves on by n below.
        ++facts_.chunksPassedOver;
      }
      // With n = 1000, a carved file that ends 300 sectors past the chunk gives an advance of
      // 1300. A cancel while carving sector 400 gives an overshoot of -600 and an advance of 400,
      // so a resumed scan carves that sector again.
      const int64_t advance = static_cast<int64_t>(n) + overshoot;
      const uint64_t step = advance > 0 ? static_cast<uint64_t>(advance) : 0;
      state.position += step;
      // With 1100 sectors remaining, a step of 1300 counts as 1100. That ends the region, and
      // sectors outside it do not enter the progress.
      const uint64_t counted = std::min(step, remaining);
      state.sectorsDone += counted;
      remaining -= counted;
      // Checked after the place has moved, so the sectors handled before a cancel are not swept
      // twice.
      if (result != kSuccess) return result;

      if (weight_ == kWeightDeepStage && state.totalSectors > 0 && state.clock.EstimateDue()) {
        state.secondsLeft =
            state.clock.SecondsLeft(static_cast<double>(state.sectorsDone) / static_cast<double>(state.totalSectors));
      }
      if (progress_) {
        ScanProgress progress;
        progress.percent =
            static_cast<int32_t>(state.totalSectors == 0 ? 0 : state.sectorsDone * 100 / state.totalSectors) + 10;
        progress.weight = weight_;
        progress.secondsLeft = state.secondsLeft;
        progress.sectorsDone = state.sectorsDone;
        progress.totalSectors = state.totalSectors;
        progress.filesFound = GetFoundCount() + state.foundBase;
        if (const int32_t answer = progress_(progress); answer != 0) return answer;
      }
    }
    if (!state.freeSpace || !quick_) break;
    // The next extent is sought from the region's end, not from where a carved file ended, so an
    // overshoot skips nothing in a later region.
    uint64_t start = state.regionStart + state.regionLength;
    uint64_t length = 0;
    quick_->NextFreeExtent(start, length);
    if (length == 0) break;
    state.regionStart = start;
    state.regionLength = length;
    state.position = 0;
  }
  return result;
}

bool CProfessionalRecovery::SweepStops(int32_t readError) {
  // Every read of the sweep lies within the medium: a short one means it
  // ended before its size.
  return readError == kScanCancelled || IsMediumGoneError(readError) || readError == kErrorReadFault;
}

// Decides what a resumed scan repeats: when the quick stage failed or reported missing files, its
// log is deleted from the scan's folder. Otherwise the log stays and the resume uses it.
void CProfessionalRecovery::ForgetIncompleteQuickStage(const std::string& folder) {
  if (!quick_) return;
  std::vector<ScanNotice> notices;
  quick_->CollectScanNotices(notices);
  const bool missed = std::any_of(notices.begin(), notices.end(), [](const ScanNotice& n) { return n.filesMissing; });
  if (!missed && facts_.quickStageError == kSuccess) return;
  // The medium may answer there now (plugged in again, a server restarted):
  // without its log, the resume walks the file system again. What this run
  // lists is still read from the open log.
  const std::string name = FindLogInFolder(kFastLogPrefix, folder);
  if (name.empty()) return;
  const std::filesystem::path base = std::filesystem::path(folder) / name;
  for (const char* suffix : {"", "_Relation", "_DirInfo"}) {
    std::error_code ec;
    // The error code form does not throw, so a companion file that does not exist is passed over
    // quietly.
    std::filesystem::remove(base.string() + suffix, ec);
  }
}

void CProfessionalRecovery::CollectScanNotices(std::vector<ScanNotice>& out) {
  // Notices of earlier callers may already be in `out`. Comparing sizes shows whether the quick
  // engine explained its own failure; the general notice is added only if it did not.
  const size_t before = out.size();
  if (quick_) quick_->CollectScanNotices(out);
  if (facts_.quickStageError != kSuccess && out.size() == before) {
    out.push_back({"the file system's structures (the quick stage ended early; the sweep went on)", 0,
                   facts_.quickStageError, false});
  }
  if (!facts_.sweepZeroFilled.empty()) {
    uint64_t bytes = 0;
    for (const UnreadRange& range : facts_.sweepZeroFilled) bytes += range.length;
    // One notice stands for all the places: it sums their bytes but carries the offset and the
    // error of the first.
    out.push_back({std::to_string(bytes) + " bytes of the medium in " + std::to_string(facts_.sweepZeroFilled.size()) +
                       " places (the sweep passed over them; files there may be damaged)",
                   facts_.sweepZeroFilled.front().offset, facts_.sweepZeroFilled.front().error, true});
  }
  if (facts_.stopError != kSuccess) {
    const uint64_t notRead = facts_.sectorsNotRead * sectorSize_;
    // The shift turns bytes into whole MiB: 4096 sectors of 512 bytes are 2097152 bytes, shown as
    // 2 MiB.
    out.push_back({"the medium from sector " + std::to_string(facts_.stoppedAtSector) + " on (it stopped answering; " +
                       std::to_string(facts_.sectorsNotRead) + " sectors, " + std::to_string(notRead >> 20) +
                       " MiB, of the sweep were not read)",
                   facts_.stoppedAtSector * sectorSize_, facts_.stopError, true});
  }
}

// Returns how far the handled sectors differ from the chunk: positive when a carved file runs past
// its end, negative when a cancel leaves sectors unhandled, else 0. A short read also gives 0
// unless a file runs on, so the sweep moves past the sectors that did not arrive.
int64_t CProfessionalRecovery::DispatchChunk(const uint8_t* chunk, const uint8_t* marks, uint32_t chunkSectors,
                                             uint32_t sectorsRead, uint64_t firstSector, SweepState& state,
                                             int32_t& result) {
  const uint32_t sectorSize = sectorSize_;
  const uint32_t recordBytes = ExpectedMftRecordBytes(sectorSize);
  state.filesFound = GetFoundCount() + state.foundBase;
  uint64_t i = 0;
  while (i < sectorsRead) {
    if (marks != nullptr && marks[i] == 0) {
      // Sectors the screen cleared would each go to the carver and start
      // nothing: move past them, leaving the carver as the last would.
      const void* marked = std::memchr(marks + i, 1, sectorsRead - i);
      // Without a further mark the run reaches to the end of the sectors read. With i = 3 and the
      // next mark at 10, the carver is told of sector 9 of the chunk, and 7 sectors count as
      // screened out.
      const uint64_t next = marked ? static_cast<uint64_t>(static_cast<const uint8_t*>(marked) - marks) : sectorsRead;
      carver_.PassOver(sectorSize, source_, firstSector + next - 1, state.sectorsDone, state.totalSectors,
                       state.secondsLeft, state.filesFound);
      facts_.sectorsScreenedOut += next - i;
      i = next;
      continue;
    }
    const uint8_t* sector = chunk + i * sectorSize;
    const uint64_t absolute = firstSector + i;
    const uint32_t available = static_cast<uint32_t>((sectorsRead - i) * sectorSize);
    // Only the carver changes this, by the length of what it carved, so the sectors of a carved
    // file are not judged again. The structure branches move on by one sector.
    uint64_t skip = 1;
    // The first test that matches takes the sector, and the carver sees only what no structure
    // test claimed. A new structure test must also go into ScreenSweepSectors, or its sectors
    // could be passed over unseen.
    if (LooksLikeMftRecord(sector, sectorSize, recordBytes)) {
      NoteMftRecord(sector, available, absolute);
    } else if (IsDirectoryClusterStart(ByteSpan(sector, sectorSize))) {
      fat_.OnDotSector(sector, available, absolute);
    } else if (IsFatDirectoryBlock(ByteSpan(sector, sectorSize))) {
      fat_.OnDirectoryBlock(sector, sectorSize, absolute);
    } else if (IsExfatDirectorySector(sector, sectorSize, available)) {
      exfat_.OnDirectorySector(sector, available, absolute);
    } else {
      const int32_t carved =
          carver_.CarveSector(sectorSize, source_, sector, sectorSize, absolute, state.sectorsDone,
                              state.totalSectors, state.secondsLeft, state.filesFound, skip);
      // Other answers of the carver do not end the sweep; the loop moves on by `skip`.
      if (carved == kScanCancelled) {
        result = kScanCancelled;
        return -static_cast<int64_t>(chunkSectors - i);
      }
    }
    i += skip;
  }
  return i > chunkSectors ? static_cast<int64_t>(i - chunkSectors) : 0;
}

// Makes sure a whole record is at hand before the NTFS engine gets it. The chunk itself is left
// alone, as the dispatch still walks it.
void CProfessionalRecovery::NoteMftRecord(const uint8_t* sector, uint32_t available, uint64_t absoluteSector) {
  const uint32_t recordBytes = ExpectedMftRecordBytes(sectorSize_);
  const uint8_t* record = sector;
  size_t length = available;
  // With 512-byte sectors a record takes two, so one that starts in the last sector of a chunk has
  // 512 of its 1024 bytes here.
  if (available < recordBytes) {
    // The record crosses the end of the chunk: read it whole from its sector,
    // as much of the window as the medium holds.
    const uint64_t onMedium = source_.totalSectors > absoluteSector ? source_.totalSectors - absoluteSector : 0;
    const uint32_t sectors = static_cast<uint32_t>(std::min<uint64_t>(kMftRereadBytes / sectorSize_, onMedium));
    // A record cut off by the end of the medium is dropped, and so is one whose second read comes
    // back short.
    if (static_cast<uint64_t>(sectors) * sectorSize_ < recordBytes) return;
    mftBuffer_.resize(static_cast<size_t>(sectors) * sectorSize_);
    uint32_t got = 0;
    ReadSectors(source_, static_cast<int32_t>(sectors), absoluteSector, sectorSize_, mftBuffer_.data(), got);
    if (static_cast<uint64_t>(got) * sectorSize_ < recordBytes) return;
    record = mftBuffer_.data();
    length = static_cast<size_t>(got) * sectorSize_;
  }
  // Directory records are not handed on as found files.
  if ((Le16(record + ntfs_layout::kRecordFlags) & kMftFlagDirectory) != 0) return;
  ntfs_.ProcessFoundRecord(record, length, absoluteSector, 0, 0);
}

// Collects the locations of the files the quick exFAT engine listed, for the deep exFAT engine to
// know. The set is empty when there is no quick engine or it is of another kind.
std::set<uint64_t> CProfessionalRecovery::QuickExfatStreams() {
  std::set<uint64_t> streams;
  auto* quick = dynamic_cast<CFastExfatRecovery*>(quick_.get());
  CScanResultStore* store = quick ? quick->store() : nullptr;
  if (store == nullptr) return streams;
  // Flushed before the records are read back by id.
  store->Flush();
  FoundFileRecord record = EmptyRecord();
  // Ids start at 1 and run on over the records the log held when opened: 10 old and 5 new ones are
  // ids 1 to 15. Unreadable records and folders are left out.
  for (uint32_t id = 1; id <= store->recordsAtOpen() + store->count(); ++id) {
    if (store->ReadRecord(id, record) == kSuccess && !record.folder()) streams.insert(record.location);
  }
  return streams;
}

// Both quick and deep kinds lead to an engine of this object, but the quick one may be null, so
// callers test the answer.
IFileRecoveryParse* CProfessionalRecovery::EngineOf(const FoundFileRecord& record) {
  switch (record.kind()) {
    case EngineKind::kQuickNtfs:
    case EngineKind::kQuickFat:
    case EngineKind::kQuickExfat:
      return quick_.get();
    case EngineKind::kDeepExfat:
      return &exfat_;
    case EngineKind::kDeepNtfs:
      return &ntfs_;
    case EngineKind::kDeepFat:
      return &fat_;
    case EngineKind::kCarved:
      return &carver_;
  }
  return nullptr;
}

int32_t CProfessionalRecovery::ListFolder(const FoundFileRecord* folder, uint32_t depth,
                                          std::vector<FoundFileRecord>& out) {
  if (folder != nullptr) {
    // A carved record has no folder tree, so `out` stays as the caller passed it.
    if (folder->kind() == EngineKind::kCarved) return kSuccess;
    IFileRecoveryParse* engine = EngineOf(*folder);
    return engine ? engine->ListFolder(folder, depth, out) : kSuccess;
  }
  if (depth != 0) return kErrorInvalidParameter;
  out.clear();
  std::vector<FoundFileRecord> part;
  // At the root the lists of all engines are merged and sorted into one order, so `out` is emptied
  // first. Depths other than 0 mean nothing without a folder.
  IFileRecoveryParse* engines[] = {quick_.get(), &fat_, &exfat_, &ntfs_, &carver_};
  for (IFileRecoveryParse* engine : engines) {
    if (engine == nullptr) continue;
    part.clear();
    engine->ListFolder(nullptr, 0, part);
    out.insert(out.end(), part.begin(), part.end());
  }
  std::sort(out.begin(), out.end(), RecordOrderLess);
  return kSuccess;
}

int32_t CProfessionalRecovery::CountFolderFiles(const FoundFileRecord* folder, uint32_t depth, uint32_t& count) {
  if (folder != nullptr) {
    if (folder->kind() == EngineKind::kCarved) return kSuccess;
    IFileRecoveryParse* engine = EngineOf(*folder);
    return engine ? engine->CountFolderFiles(folder, depth, count) : kSuccess;
  }
  if (depth != 0) return kErrorInvalidParameter;
  uint32_t total = 0;
  IFileRecoveryParse* engines[] = {quick_.get(), &fat_, &exfat_, &ntfs_, &carver_};
  for (IFileRecoveryParse* engine : engines) {
    if (engine == nullptr) continue;
    uint32_t part = 0;
    engine->CountFolderFiles(nullptr, 0, part);
    total += part;
  }
  // Written only once all engines are added up; with a nonzero depth at the root the caller's
  // value stays untouched.
  count = total;
  return kSuccess;
}

// Counts what the engines hold now. Scan and RunSweep add foundBase for a resumed scan, and carved
// copies are not taken out as SearchFiles does.
uint64_t CProfessionalRecovery::GetFoundCount() {
  return (quick_ ? quick_->GetFoundCount() : 0) + fat_.GetFoundCount() + exfat_.GetFoundCount() +
         ntfs_.GetFoundCount() +
         carver_.GetFoundCount();
}

int32_t CProfessionalRecovery::GetFolderPath(const FoundFileRecord& record, std::string& path) {
  if (record.kind() == EngineKind::kCarved) return kSuccess;
  IFileRecoveryParse* engine = EngineOf(record);
  return engine ? engine->GetFolderPath(record, path) : kSuccess;
}

int32_t CProfessionalRecovery::RecoverFile(const FoundFileRecord& record, const std::filesystem::path& destination,
                                           uint32_t depthOffset) {
  IFileRecoveryParse* engine = EngineOf(record);
  return engine ? engine->RecoverFile(record, destination, depthOffset) : kSuccess;
}

int32_t CProfessionalRecovery::ExtractPreview(const FoundFileRecord& record, std::filesystem::path& tempPath,
                                              uint8_t* buffer, int32_t& size, PreviewProgressCallback callback) {
  IFileRecoveryParse* engine = EngineOf(record);
  return engine ? engine->ExtractPreview(record, tempPath, buffer, size, std::move(callback)) : kSuccess;
}

int32_t CProfessionalRecovery::SetSearchCallback(SearchProgressCallback callback) {
  search_ = std::move(callback);
  if (quick_) quick_->SetSearchCallback(search_);
  fat_.SetSearchCallback(search_);
  exfat_.SetSearchCallback(search_);
  ntfs_.SetSearchCallback(search_);
  carver_.SetSearchCallback(search_);
  return kSuccess;
}

// Maps each file's volume and first sector to its extension and whether it is damaged. When two
// records start at the same sector, the later one in the list replaces the earlier.
FileStartMap CProfessionalRecovery::FileSystemStarts(const std::vector<FoundFileRecord>& records) {
  FileStartMap starts;
  for (const FoundFileRecord& record : records) {
    uint64_t sector = 0;
    if (!record.folder() && FoundFileFirstSector(record, sectorSize_, ntfs_, sector)) {
      starts[{record.volumeLetter, sector}] = {ExtensionAfterDot(record.Name()), record.state == kStateDamaged};
    }
  }
  return starts;
}

// For an undamaged file the shared first sector is enough, whatever the extensions say. For a
// damaged one the sector may hold another file's data, so the kinds must agree too: a "jpg" carved
// at the start of a damaged "doc" stays listed.
bool CProfessionalRecovery::IsCarvedCopy(const FoundFileRecord& carved, const FileStartMap& starts) {
  if (carved.kind() != EngineKind::kCarved) return false;
  const auto same = starts.find({carved.volumeLetter, carved.location});
  if (same == starts.end()) return false;
  return !same->second.headerDamaged || CarvedDuplicates(ExtensionAfterDot(carved.Name()), same->second.extension);
}

int32_t CProfessionalRecovery::SearchFiles(std::string_view extensionList, std::vector<FoundFileRecord>& out) {
  out.clear();
  int32_t any = 0;
  std::vector<FoundFileRecord> part;
  IFileRecoveryParse* fileSystemEngines[] = {quick_.get(), &fat_, &exfat_, &ntfs_};
  for (IFileRecoveryParse* engine : fileSystemEngines) {
    if (engine == nullptr) continue;
    part.clear();
    if (engine->SearchFiles(extensionList, part) == 1) any = 1;
    out.insert(out.end(), part.begin(), part.end());
  }
  // The carver is asked last because its finds are compared with these starts, which come from the
  // records this search returned.
  const FileStartMap starts = FileSystemStarts(out);
  part.clear();
  // The answer becomes 1 as soon as one engine reports 1, even if all the carved finds are then
  // dropped as copies.
  if (carver_.SearchFiles(extensionList, part) == 1) any = 1;
  for (const FoundFileRecord& carved : part) {
    if (!IsCarvedCopy(carved, starts)) out.push_back(carved);
  }
  std::sort(out.begin(), out.end(), RecordOrderLess);
  return any;
}

}  // namespace zelvo
