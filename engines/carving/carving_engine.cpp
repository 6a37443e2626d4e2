/*
 * Finds files by their content, sector by sector, and keeps one record for each in a result store.
 * An open call must come first, as it creates the store and attaches the medium; CarveSector then
 * identifies the file that starts at a sector, measures it and adds its record to the root, since
 * carved files have no folders. Recovery and preview read a file back as one contiguous run from
 * the record's location and size. That works only while sectorSize_ is the unit in which the
 * locations were counted.
 */
#include "engines/carving/carving_engine.h"

#include <algorithm>
#include <cstring>

#include "engines/carving/container_length.h"
#include "engines/recovery/contiguous_run.h"
#include "engines/recovery/recovery_frame.h"
#include "engines/deep/saved_scans.h"
#include "engines/carving/signature_catalogue.h"

namespace zelvo {
namespace {

// The kinds whose length is a header field that nothing checks: the sweep
// looks at their sectors again rather than trusting the field.
bool LengthIsHeaderField(int32_t typeId) {
  static constexpr int32_t kKinds[] = {0, 2, 3, 5, 21, 22, 24, 26, 29, 33, 45, 46};
  return std::find(std::begin(kKinds), std::end(kKinds), typeId) != std::end(kKinds);
}

}  // namespace

// Rounds up to whole sectors: 1300 bytes at 512 are 2 full sectors and a rest, so 3. Working with
// the remainder avoids an overflow that adding to a very large length could cause. The result is
// at least 1, even for length 0, so the sweep always moves on.
uint64_t CarvedSkipSectors(int32_t typeId, uint64_t length, uint32_t sectorSize) {
  if (LengthIsHeaderField(typeId) || sectorSize == 0) return 1;
  const uint64_t sectors = length / sectorSize + (length % sectorSize != 0 ? 1 : 0);
  return std::max<uint64_t>(sectors, 1);
}

CFileTypeRecovery::~CFileTypeRecovery() {
  if (store_) store_->Close();
  source_.Close();
}

int32_t CFileTypeRecovery::OpenMedium(MediumPtr medium, const MediumOrigin& origin, uint64_t firstSector,
                                      uint64_t sectorCount, VolumeLetter letter) {
  // The empty name makes OpenWithLog build one from the first sector.
  return OpenWithLog(std::move(medium), origin, firstSector, sectorCount, letter, std::string());
}

int32_t CFileTypeRecovery::OpenForDeepScan(uint32_t sectorSize, MediumPtr medium, const MediumOrigin& origin,
                                           uint64_t firstSector, uint64_t sectorCount, VolumeLetter letter,
                                           const std::string& logName) {
  const int32_t result = OpenWithLog(std::move(medium), origin, firstSector, sectorCount, letter, logName);
  // Must follow the open, which sets sectorSize_ from the medium. The caller's size then replaces
  // it, and 0 keeps the medium's own.
  if (sectorSize != 0) sectorSize_ = sectorSize;
  return result;
}

int32_t CFileTypeRecovery::OpenWithLog(MediumPtr medium, const MediumOrigin& origin, uint64_t firstSector,
                                       uint64_t sectorCount, VolumeLetter letter, const std::string& logName) {
  // Every open starts a new store, even when the medium cannot be used.
  if (store_) store_->Close();
  // Replaced before the medium is checked, so a failed open cannot leave the records of an earlier
  // scan in reach.
  store_ = std::make_unique<CScanResultStore>();
  letter_ = letter;
  partitionStart_ = firstSector;
  sectorCount_ = sectorCount;
  source_.Close();
  if (!medium) return kErrorInvalidHandle;
  AttachSource(source_, std::move(medium), origin);
  // Read only after AttachSource, which decides the unit from the origin.
  sectorSize_ = source_.bytesPerSector;
  const std::string name = logName.empty() ? MakeLogName(kFileTypeLogPrefix, firstSector) : logName;
  return store_->Open(name);
}

int32_t CFileTypeRecovery::SetCallbacks(ProgressCallback progress, RecoverProgressCallback recover,
                                        int32_t weight) {
  progress_ = std::move(progress);
  recover_ = std::move(recover);
  weight_ = weight;
  // Passes on the member, because the parameter was moved from above and no longer holds the
  // callback.
  SetSignatureProgress(progress_, weight_);
  return kSuccess;
}

int32_t CFileTypeRecovery::ListFolder(const FoundFileRecord* folder, uint32_t depth,
                                      std::vector<FoundFileRecord>& out) {
  if (folder == nullptr && depth != 0) return kErrorInvalidParameter;
  if (!store_ || !store_->IsOpen()) return kSuccess;
  // Flushed before reading, so that the listing can be asked for while a scan is still adding
  // records.
  store_->Flush();
  // No carved record is a folder, so any folder asked for is empty. Without an open store, by
  // contrast, `out` is left as it was.
  if (folder != nullptr) {
    out.clear();
    return kSuccess;
  }
  // 0, 0 is the root key under which CarveSector files every record.
  return store_->ListFolder(0, 0, out);
}

int32_t CFileTypeRecovery::CountFolderFiles(const FoundFileRecord* folder, uint32_t depth, uint32_t& count) {
  if (folder == nullptr && depth != 0) return kErrorInvalidParameter;
  if (!store_ || !store_->IsOpen()) return kSuccess;
  store_->Flush();
  // Mirrors ListFolder, so that count and listing agree: 0 below the root.
  if (folder != nullptr) {
    count = 0;
    return kSuccess;
  }
  return store_->CountFolderFiles(0, 0, count);
}

uint64_t CFileTypeRecovery::GetFoundCount() { return store_ ? store_->count() : 0; }

int32_t CFileTypeRecovery::SetSearchCallback(SearchProgressCallback callback) {
  search_ = std::move(callback);
  // The callback belongs to a store, so this call needs an earlier open.
  if (!store_) return kErrorInvalidParameter;
  store_->SetSearchCallback(search_);
  return kSuccess;
}

int32_t CFileTypeRecovery::SearchFiles(std::string_view extensionList, std::vector<FoundFileRecord>& out) {
  if (!store_ || !store_->IsOpen()) return 0;
  return store_->SearchFiles(extensionList, out);
}

int32_t CFileTypeRecovery::CarveSector(uint32_t sectorSize, CSectorSource& source, const uint8_t* sector,
                                       size_t length, uint64_t sectorNumber, uint64_t progressBase,
                                       uint64_t totalSectors, int32_t secondsLeft, uint64_t& filesFound,
                                       uint64_t& sectorsToSkip) {
  // Kept for DataReader, which later turns record locations into positions with the same sector
  // size.
  sectorSize_ = sectorSize;
  // Set before anything can fail, so that after any other result the sweep goes on with the next
  // sector.
  sectorsToSkip = 1;
  IdentifiedFile found;
  FileTypeId detected = kNoFileType;
  // The file's own structure first: where it states the end, the
  // catalogue's rule need not read on to the next header.
  // The measure holds one pointer, so that std::function keeps it in place:
  // nothing is allocated for a sector that starts no file. A long walk asks
  // the progress callback whether the scan was cancelled.
  struct Where {
    CSectorSource* source;
    uint64_t sector;
    uint32_t sectorSize;
    uint64_t progressBase;
  } const where{&source, sectorNumber, sectorSize, progressBase};
  const auto stopped = [progressBase] { return ReportProgress(progressBase) == kScanCancelled; };
  const StructureMeasure measure = [at = &where](FileTypeId type) {
    // Copied out so that the inner callback holds just this number and not the pointer to `where`.
    const uint64_t base = at->progressBase;
    return ContainerLength(type, *at->source, at->sector, at->sectorSize,
                           [base] { return ReportProgress(base) == kScanCancelled; });
  };
  int32_t result = IdentifyHeaderSector(sectorSize, source, sector, length, sectorNumber, progressBase, totalSectors,
                                        secondsLeft, filesFound, found, &detected, measure);
  bool byStructure = result == kSuccess && found.endByStructure;
  // The type was recognised but the catalogue has no length for it. If the structure gives none
  // either, the result stays kNotCarvable.
  if (result == kNotCarvable && detected != kNoFileType && HasStructureLength(detected)) {
    // Kinds the catalogue cannot measure are carved when their own
    // structure says where they end.
    if (const uint64_t exact = ContainerLength(detected, source, sectorNumber, sectorSize, stopped); exact != 0) {
      // Files are named by their start sector: one at sector 2048 without a known extension
      // becomes "2048.bin".
      const char* extension = CanonicalExtension(detected);
      found.name = std::to_string(static_cast<long long>(sectorNumber)) + "." + (extension ? extension : "bin");
      found.typeId = detected;
      found.length = exact;
      byStructure = true;
      result = kSuccess;
    }
  } else if (result == kSuccess && !byStructure && (found.typeId == 20 || found.typeId == 47)) {
    // Transport streams measure by their rule (which keeps their claimed
    // ranges) and then by their packets.
    if (const uint64_t exact = ContainerLength(found.typeId, source, sectorNumber, sectorSize); exact != 0) {
      // Replaces the length found by the rule; when the packets give 0, that length stands.
      found.length = exact;
      byStructure = true;
    }
  }
  // Sectors that start no file and cancelled scans leave here, before a record is made.
  if (result != kSuccess) return result;
  if (!store_ || !store_->IsOpen()) return kErrorInvalidHandle;
  if (byStructure) {
    // Asked only when the structure gave the end, as the search for a better extension takes the
    // file's length. An empty answer keeps the name.
    const std::string better = StructureExtension(found.typeId, source, sectorNumber, sectorSize, found.length);
    if (!better.empty()) found.name = std::to_string(static_cast<long long>(sectorNumber)) + "." + better;
  }
  FoundFileRecord* record = store_->AppendRecord();
  const uint32_t recordId = record->recordId;
  record->volumeLetter = letter_;
  record->engineKind = static_cast<uint32_t>(EngineKind::kCarved);
  record->isFolder = 0;
  record->state = 1;
  record->firstCluster = 0;
  record->clusterBytes = kCarvedClusterBytes;
  record->size = found.length;
  // For carved records this field holds no position but a mark of how the end was found.
  record->dataStart = byStructure ? kCarvedEndByStructure : kCarvedEndByBoundary;
  record->location = sectorNumber;
  record->partitionStart = partitionStart_;
  record->SetName(found.name);
  store_->AddToFolder(0, 0, recordId, 0, nullptr);
  // Lets the sweep jump over the body of the file, except for kinds whose length is not trusted.
  sectorsToSkip = CarvedSkipSectors(found.typeId, found.length, sectorSize);
  ++filesFound;
  return kSuccess;
}

RecordDataReader CFileTypeRecovery::DataReader() {
  // Captures the engine itself, so the reader must not outlive it or be used after the source is
  // closed.
  return [this](const FoundFileRecord& record, uint64_t limit, const DataSink& sink) -> int32_t {
    // Never reads past the end of the file, even when the caller's limit is larger.
    return ReadContiguousRun(source_, record.location, sectorSize_, std::min(limit, record.size),
                             [&](const uint8_t* data, size_t bytes, uint64_t) { return sink(data, bytes); });
  };
}

int32_t CFileTypeRecovery::RecoverFile(const FoundFileRecord& record, const std::filesystem::path& destination,
                                       uint32_t depthOffset) {
  RecoveryFrame frame;
  frame.readData = DataReader();
  // Uses the callback given to SetCallbacks, whereas ExtractPreview takes its own with each call.
  frame.progress = recover_;
  return CopyRecordToDestination(frame, record, destination, depthOffset);
}

int32_t CFileTypeRecovery::ExtractPreview(const FoundFileRecord& record, std::filesystem::path& tempPath,
                                          uint8_t* buffer, int32_t& size, PreviewProgressCallback callback) {
  return ExtractPreviewWithFrame(DataReader(), &record, tempPath, buffer, size, callback);
}

}  // namespace zelvo
