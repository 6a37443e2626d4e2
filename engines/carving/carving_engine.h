// The carving engine: files found by their content alone. It has no scan
// loop of its own; the deep scan coordinator hands it every sector that is
// neither NTFS nor FAT metadata, and each file whose header starts there is
// filed in the engine's store as one contiguous run of sectors.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "engines/api/recovery_engine.h"
#include "engines/carving/signature_catalogue.h"
#include "engines/recovery/recovery_frame.h"
#include "engines/store/result_store.h"
#include "storage/sector_source.h"

namespace zelvo {

class CFileTypeRecovery final : public IFileRecoveryParse {
 public:
  CFileTypeRecovery() = default;
  ~CFileTypeRecovery() override;
  CFileTypeRecovery(const CFileTypeRecovery&) = delete;
  CFileTypeRecovery& operator=(const CFileTypeRecovery&) = delete;

  // Slots 0 and 1 arrive here: a new store under a new "File_Type_" log.
  int32_t OpenMedium(MediumPtr medium, const MediumOrigin& origin, uint64_t firstSector, uint64_t sectorCount,
                     VolumeLetter letter) override;
  // The coordinator's open: the same medium, with the sector size it found,
  // under `logName` (a saved scan's log when resuming; empty = a new name).
  int32_t OpenForDeepScan(uint32_t sectorSize, MediumPtr medium, const MediumOrigin& origin, uint64_t firstSector,
                          uint64_t sectorCount, VolumeLetter letter, const std::string& logName);

  int32_t SetCallbacks(ProgressCallback progress, RecoverProgressCallback recover, int32_t weight) override;
  int32_t ListFolder(const FoundFileRecord* folder, uint32_t depth, std::vector<FoundFileRecord>& out) override;
  int32_t CountFolderFiles(const FoundFileRecord* folder, uint32_t depth, uint32_t& count) override;
  uint64_t GetFoundCount() override;
  int32_t RecoverFile(const FoundFileRecord& record, const std::filesystem::path& destination,
                      uint32_t depthOffset) override;
  int32_t SetSearchCallback(SearchProgressCallback callback) override;
  int32_t SearchFiles(std::string_view extensionList, std::vector<FoundFileRecord>& out) override;
  int32_t ExtractPreview(const FoundFileRecord& record, std::filesystem::path& tempPath, uint8_t* buffer,
                         int32_t& size, PreviewProgressCallback callback) override;

  // Whether a carvable file starts at `sectorNumber` (absolute, its bytes in
  // `sector`). 0 with the file recorded, `filesFound` counted up and
  // `sectorsToSkip` covering it; kNotCarvable with a skip of 1; or
  // kScanCancelled (nothing recorded) when measuring was cancelled.
  int32_t CarveSector(uint32_t sectorSize, CSectorSource& source, const uint8_t* sector, size_t length,
                      uint64_t sectorNumber, uint64_t progressBase, uint64_t totalSectors, int32_t secondsLeft,
                      uint64_t& filesFound, uint64_t& sectorsToSkip);

  // What CarveSector leaves behind for a sector that starts no file, for a
  // sweep that knows it starts none.
  void PassOver(uint32_t sectorSize, CSectorSource& source, uint64_t sectorNumber, uint64_t progressBase,
                uint64_t totalSectors, int32_t secondsLeft, uint64_t filesFound) {
    sectorSize_ = sectorSize;
    NoteSectorWithoutFile(sectorSize, source, sectorNumber, progressBase, totalSectors, secondsLeft, filesFound);
  }

  // Writes the pending records and the folder files.
  void FlushStore() {
    if (store_ && store_->IsOpen()) store_->Flush();
  }

  uint64_t partitionStart() const { return partitionStart_; }
  uint32_t sectorSize() const { return sectorSize_; }
  const CScanResultStore* store() const { return store_.get(); }

 private:
  // Reads a carved record's bytes: one run from its first sector.
  RecordDataReader DataReader();
  int32_t OpenWithLog(MediumPtr medium, const MediumOrigin& origin, uint64_t firstSector, uint64_t sectorCount,
                      VolumeLetter letter, const std::string& logName);

  VolumeLetter letter_ = 0;
  uint64_t partitionStart_ = 0;
  uint64_t sectorCount_ = 0;
  uint32_t sectorSize_ = kImageSectorBytes;
  CSectorSource source_;
  std::unique_ptr<CScanResultStore> store_;
  int32_t weight_ = kWeightWhole;
  ProgressCallback progress_;
  RecoverProgressCallback recover_;
  SearchProgressCallback search_;
};

// Sectors the sweep moves on by after carving a file of `typeId` measured
// at `length` bytes: one for the kinds whose length is a header field,
// otherwise the whole sectors that hold the file (never less than one).
uint64_t CarvedSkipSectors(int32_t typeId, uint64_t length, uint32_t sectorSize);

}  // namespace zelvo
