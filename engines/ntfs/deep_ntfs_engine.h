// The deep NTFS engine: turns MFT file records met during a sector sweep into
// found files. It keeps a registry of every $MFT seen on the medium, decides
// which one owns each record, and rebuilds folder chains through that $MFT.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engines/api/found_file_record.h"
#include "engines/api/recovery_engine.h"

namespace zelvo {

class CScanResultStore;

// The starting sectors-per-cluster guess for a volume of `volumeSectors`
// sectors of `bytesPerSector` bytes.
int32_t DefaultNtfsClusterSectors(uint64_t volumeSectors, uint32_t bytesPerSector);

class CProfessionalNtfsRecovery : public IFileRecoveryParse {
 public:
  CProfessionalNtfsRecovery();
  ~CProfessionalNtfsRecovery() override;

  // Also seeds the $MFT registry from the volume's boot sector when there is one.
  int32_t OpenMedium(MediumPtr medium, const MediumOrigin& origin, uint64_t firstSector,
                     uint64_t sectorCount, VolumeLetter letter) override;
  // A new "Pro_Ntfs_" log, or the saved one when resuming.
  int32_t StartDeepNtfsLog(const std::optional<std::string>& savedLogName);
  // One MFT record found at absolute `sector` (pass 0) or looked up as folder
  // `recordNumber` (pass 1). `length` is the bytes available at `record`.
  int32_t ProcessFoundRecord(const uint8_t* record, size_t length, uint64_t sector, int pass,
                             uint32_t recordNumber);
  // The folder pass, once after the sweep.
  int32_t ResolveFoundFolders();
  // Absolute first sector of the first data run of the file whose MFT record
  // lies at record.location; false when unreadable, resident or sparse.
  bool FirstDataSector(const FoundFileRecord& record, uint64_t& absoluteSector);

  int32_t SetCallbacks(ProgressCallback progress, RecoverProgressCallback recover, int32_t weight) override;
  int32_t ListFolder(const FoundFileRecord* folder, uint32_t depth, std::vector<FoundFileRecord>& out) override;
  int32_t CountFolderFiles(const FoundFileRecord* folder, uint32_t depth, uint32_t& count) override;
  uint64_t GetFoundCount() override;
  int32_t GetFolderPath(const FoundFileRecord& record, std::string& path) override;
  int32_t RecoverFile(const FoundFileRecord& record, const std::filesystem::path& destination,
                      uint32_t depthOffset) override;
  int32_t SetSearchCallback(SearchProgressCallback callback) override;
  int32_t SearchFiles(std::string_view extensionList, std::vector<FoundFileRecord>& out) override;
  int32_t ExtractPreview(const FoundFileRecord& record, std::filesystem::path& tempPath, uint8_t* buffer,
                         int32_t& size, PreviewProgressCallback callback) override;

  // Introspection for tests: registered $MFT record sectors.
  std::vector<uint64_t> RegisteredMfts() const;
  int32_t sectorsPerClusterGuess() const;
  CScanResultStore* store();

 // The engine's state, private to its source files.
  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace zelvo
