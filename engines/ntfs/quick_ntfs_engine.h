// The quick scan of an NTFS volume: reads the master file table from start
// to end, files every deleted file record with its name, size and times in
// a result store, rebuilds the folders those files lived in from the parent
// references of their names (a parent that no longer exists as a folder
// becomes a root-level "LostFolder<n>"), copies found files out through
// their data runs, and serves the volume's free extents from $Bitmap.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engines/api/found_file_record.h"
#include "engines/ntfs/ntfs_record.h"
#include "engines/api/recovery_engine.h"
#include "engines/recovery/recovery_frame.h"
#include "storage/sector_source.h"

namespace zelvo {

class CScanResultStore;

class CFastNtfsRecovery : public IFileRecoveryParse {
 public:
  CFastNtfsRecovery();
  ~CFastNtfsRecovery() override;
  CFastNtfsRecovery(const CFastNtfsRecovery&) = delete;
  CFastNtfsRecovery& operator=(const CFastNtfsRecovery&) = delete;

  int32_t OpenMedium(MediumPtr medium, const MediumOrigin& origin, uint64_t firstSector, uint64_t sectorCount,
                     VolumeLetter letter) override;
  int32_t SetCallbacks(ProgressCallback progress, RecoverProgressCallback recover, int32_t weight) override;
  int32_t Scan(const std::optional<std::string>& savedLogName) override;
  int32_t ListFolder(const FoundFileRecord* folder, uint32_t depth, std::vector<FoundFileRecord>& out) override;
  int32_t CountFolderFiles(const FoundFileRecord* folder, uint32_t depth, uint32_t& count) override;
  uint64_t GetFoundCount() override;
  int32_t GetFolderPath(const FoundFileRecord& record, std::string& path) override;
  int32_t RecoverFile(const FoundFileRecord& record, const std::filesystem::path& destination,
                      uint32_t depthOffset) override;
  int32_t NextFreeExtent(uint64_t& startSector, uint64_t& lengthSectors) override;
  int32_t SetSearchCallback(SearchProgressCallback callback) override;
  int32_t SearchFiles(std::string_view extensionList, std::vector<FoundFileRecord>& out) override;
  int32_t BuildClusterMap() override;
  int32_t ExtractPreview(const FoundFileRecord& record, std::filesystem::path& tempPath, uint8_t* buffer,
                         int32_t& size, PreviewProgressCallback callback) override;

  // The data of a found file, as the recovery frame reads it.
  // The engine's reading of a record's bytes, for copies and previews.
  RecordDataReader DataReader();
  int32_t ReadFileData(const FoundFileRecord& record, uint64_t limit,
                       const std::function<int32_t(const uint8_t*, size_t)>& sink);

  const NtfsVolume& volume() const { return volume_; }
  // Length of the volume in its own sectors.
  uint64_t volumeSectors() const { return volumeSectors_; }
  const std::vector<uint8_t>& bitmap() const { return bitmap_; }
  CScanResultStore* store() { return store_.get(); }

  void CollectScanNotices(std::vector<ScanNotice>& out) override;

 private:
  struct AncestorInfo {
    int32_t status = 0;  // 0, a read status or kNoFileSignature
    bool directory = false;
    bool named = false;
    uint32_t parent = 0;
  };

  int32_t ScanMft();
  void ResolveFolders();
  // One record of the MFT pass (pass 0) or of the directory pass (pass 1,
  // where `number` is the folder's record number). `sector` is where it was read.
  void ProcessRecord(MutableByteSpan record, int pass, uint32_t number, uint64_t sector, bool readable);
  void FileLostFolder(uint32_t number);
  uint32_t WalkAncestors(uint32_t parent);
  const AncestorInfo& Ancestor(uint32_t number);
  // True when $Bitmap gives any cluster of the runs to a live file.
  bool AnyClusterInUse(const std::vector<NtfsRun>& runs) const;
  // True when a run reaches past the end of the medium (a cut image).
  bool RunsPastMediumEnd(const std::vector<NtfsRun>& runs) const;
  uint32_t HeaderCheck(const NtfsRecordSummary& summary, ByteSpan record, uint64_t sector,
                       const std::string& name);
  uint32_t FolderNumberOf(const FoundFileRecord* folder) const;

  CSectorSource source_;
  NtfsVolume volume_;
  uint64_t volumeSectors_ = 0;
  VolumeLetter letter_ = 0;
  bool opened_ = false;
  std::vector<uint8_t> chunk_;
  std::vector<uint8_t> bitmap_;
  std::vector<ScanNotice> openNotices_;  // what the open could not read
  std::vector<ScanNotice> notices_;      // and the last scan

  std::unique_ptr<CScanResultStore> store_;
  std::vector<uint32_t> folderList_;
  std::unordered_set<uint32_t> folderSet_;
  std::unordered_map<uint32_t, AncestorInfo> ancestors_;
  std::unordered_set<uint32_t> brokenLinks_;  // folders of parent cycles, listed as lost folders

  ProgressCallback progress_;
  RecoverProgressCallback recover_;
  SearchProgressCallback search_;
  int32_t weight_ = kWeightWhole;
};

}  // namespace zelvo
