// The quick FAT engine: trusts the boot sector and the FAT, walks the
// directory tree from the root breadth first, and records every deleted file
// and every file inside a deleted folder, with the folders that lead to
// them. It also maps the allocated clusters so a deep scan reads only free
// space.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "engines/fat/fat_continuation.h"
#include "engines/fat/fat_table.h"
#include "engines/deep/progress_clock.h"
#include "engines/api/recovery_engine.h"
#include "engines/recovery/recovery_frame.h"
#include "engines/store/result_store.h"
#include "storage/sector_source.h"

namespace zelvo {

class CFastFatRecovery : public IFileRecoveryParse {
 public:
  CFastFatRecovery();
  ~CFastFatRecovery() override;

  // A second open on an opened engine does nothing and returns 0.
  int32_t OpenMedium(MediumPtr medium, const MediumOrigin& origin, uint64_t firstSector, uint64_t sectorCount,
                     VolumeLetter letter) override;
  int32_t SetCallbacks(ProgressCallback progress, RecoverProgressCallback recover, int32_t weight) override;
  // With a log name: reopens that saved "Fast_" store without scanning.
  int32_t Scan(const std::optional<std::string>& savedLogName) override;
  int32_t ListFolder(const FoundFileRecord* folder, uint32_t depth, std::vector<FoundFileRecord>& out) override;
  int32_t CountFolderFiles(const FoundFileRecord* folder, uint32_t depth, uint32_t& count) override;
  // The records in the store, those of a reopened scan included.
  uint64_t GetFoundCount() override;
  int32_t GetFolderPath(const FoundFileRecord& record, std::string& path) override;
  int32_t RecoverFile(const FoundFileRecord& record, const std::filesystem::path& destination,
                      uint32_t depthOffset) override;
  // Sectors are the volume's own (its boot sector's bytes per sector),
  // counted from the volume start; free extents lie in the data area.
  int32_t NextFreeExtent(uint64_t& startSector, uint64_t& lengthSectors) override;
  int32_t SetSearchCallback(SearchProgressCallback callback) override;
  int32_t SearchFiles(std::string_view extensionList, std::vector<FoundFileRecord>& out) override;
  int32_t BuildClusterMap() override;
  void CollectScanNotices(std::vector<ScanNotice>& out) override;
  int32_t ExtractPreview(const FoundFileRecord& record, std::filesystem::path& tempPath, uint8_t* buffer, int32_t& size,
                         PreviewProgressCallback callback) override;

  // Streams a record's data by its cluster chain (the frame's reader).
  // The engine's reading of a record's bytes, for copies and previews.
  RecordDataReader DataReader();
  int32_t ReadRecordData(const FoundFileRecord& record, uint64_t limit, const DataSink& sink);

  // How often Scan calls the progress callback (and so can be cancelled).
  void SetProgressInterval(std::chrono::milliseconds interval) { clock_.SetReportInterval(interval); }
  bool opened() const { return opened_; }
  const FatVolumeLayout& layout() const { return layout_; }
  const std::string& logName() const { return logName_; }
  CScanResultStore* store() { return store_.get(); }

 private:
  struct PendingFolder {
    FoundFileRecord record;
    uint32_t parentNumber = 0;
    uint32_t parentDepth = 0;
  };
  struct QueuedDirectory {
    uint32_t cluster = 0;
    uint32_t depth = 0;
  };
  struct LongName {
    std::u16string text;
    int parts = 0;
    void Clear() { text.clear(), parts = 0; }
  };

  int32_t Report(int32_t percent, int32_t secondsLeft);
  // A directory whose cluster at `volumeSector` could not be read.
  void NoteUnreadDirectory(uint32_t cluster, uint64_t volumeSector, int32_t error);
  int32_t WalkDirectory(const QueuedDirectory& directory, std::deque<QueuedDirectory>& queue);
  // false when the directory ends in this buffer.
  bool WalkEntries(const std::vector<uint8_t>& buffer, uint64_t firstSector, uint32_t folderNumber, uint32_t depth,
                   uint32_t deletedFlag, LongName& longName, std::deque<QueuedDirectory>& queue);
  // Files a deleted file, or keeps it back while its start is a choice
  // (SettleGuessedStarts); the first cluster it settled on or would take.
  uint32_t RecordFile(const uint8_t* entry, const std::string& name, uint64_t sector, uint32_t folderNumber,
                      uint32_t depth);
  // Whether the FAT chain from `firstCluster` ends after just the clusters
  // that `size` bytes take.
  bool ChainFitsSize(uint32_t firstCluster, uint32_t size);
  void AppendFile(const uint8_t* entry, const std::string& name, uint64_t sector, uint32_t folderNumber, uint32_t depth,
                  uint32_t firstCluster, bool guessed);
  // The cluster where a directory whose chain is gone goes on after
  // `cluster`: the next free cluster past the data of the files (and the
  // folders) it lists, when that cluster holds directory entries; 0 when
  // none follows.
  uint32_t NextLostDirectoryCluster(uint32_t cluster);
  FoundFileRecord FolderRecord(const uint8_t* entry, const std::string& name, uint32_t deletedFlag);
  // A free cluster a deleted FAT32 entry whose high word was cleared may
  // start at, and whether its first sector starts like the file's kind.
  struct StartCandidate {
    uint32_t cluster = 0;
    bool checks = false;
  };
  struct PendingStart {
    std::array<uint8_t, 32> entry{};
    std::string name;
    uint64_t sector = 0;
    uint32_t folderNumber = 0;
    uint32_t depth = 0;
    std::vector<StartCandidate> candidates;
  };
  // The entry's first cluster; for a file whose high word was cleared, the
  // free candidates go to `candidates` (when given).
  uint32_t FirstCluster(const uint8_t* entry, bool isFolder, std::string_view name,
                        std::vector<StartCandidate>* candidates = nullptr);
  // Chooses the starts kept back during the walk, now that the runs of the
  // other deleted entries are known, and files those files.
  void SettleGuessedStarts();
  uint32_t HeaderState(uint32_t cluster, std::string_view name);
  void MarkFinds(uint32_t folderNumber);
  // Whether `cluster` is the folder `folderNumber` or one of its parents.
  bool IsFolderOrAncestor(uint32_t cluster, uint32_t folderNumber) const;
  void WriteFolderRecords();
  int32_t ReadCluster(uint32_t cluster, std::vector<uint8_t>& buffer, size_t& received);
  uint64_t AbsoluteSector(uint64_t volumeSector) const;
  std::unique_ptr<CScanResultStore> NewStore();
  // The runs the deleted files and folders of the scan claim, indexed once.
  std::vector<DeletedFileSpan> CollectSpans();
  const ClaimIndex& Claims();

  bool opened_ = false;
  int32_t openResult_ = kErrorInvalidHandle;
  CSectorSource reader_;
  uint64_t partitionStart_ = 0;   // in the medium's own sectors
  uint64_t partitionOffset_ = 0;  // bytes
  uint64_t volumeBytes_ = 0;
  VolumeLetter letter_ = 0;
  FatVolumeLayout layout_;
  CFatTable fat_;
  std::unique_ptr<CScanResultStore> store_;
  std::string logName_;

  ProgressCallback progress_;
  RecoverProgressCallback recover_;
  SearchProgressCallback search_;
  int32_t weight_ = kWeightWhole;
  CProgressClock clock_{std::chrono::milliseconds(500)};
  uint64_t sectorsRead_ = 0;

  std::map<uint32_t, PendingFolder> pendingFolders_;
  // Clusters (first, count) that the directory being walked gives its
  // entries; a directory whose chain is gone goes on past them.
  std::vector<std::pair<uint32_t, uint32_t>> walkExtents_;
  std::set<uint32_t> foldersWithFinds_;
  std::vector<uint8_t> clusterMap_;  // bit i = cluster i + 2 in use
  bool mapBuilt_ = false;
  std::vector<PendingStart> pendingStarts_;
  std::vector<uint32_t> deletedFolderClusters_;  // free clusters of deleted folders walked
  ClaimIndex claims_;
  bool claimsBuilt_ = false;
  std::vector<ScanNotice> notices_;
};

}  // namespace zelvo
