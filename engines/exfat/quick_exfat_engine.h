// The quick exFAT engine: trusts the boot region, the FAT and the allocation
// bitmap, walks the directory tree from the root cluster breadth first, and
// records every deleted entry set and everything inside a deleted folder,
// with the folders that lead to them. Free extents come from the bitmap, so
// a deep scan reads only free space.
//
// Its records keep the heap start in the source's sectors in dataStart and
// the volume byte offset of the stream extension in location; extents are
// counted in the source's sectors from the volume start.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "engines/api/recovery_engine.h"
#include "engines/deep/progress_clock.h"
#include "engines/exfat/exfat_entry_set.h"
#include "engines/exfat/exfat_volume.h"
#include "engines/store/result_store.h"
#include "storage/sector_source.h"

namespace zelvo {

// exFAT directories hold at most 256 MiB; walks stop at this much.
inline constexpr uint64_t kMaxExfatDirectoryBytes = 64ull << 20;

class CFastExfatRecovery : public IFileRecoveryParse {
 public:
  CFastExfatRecovery();
  ~CFastExfatRecovery() override;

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
  // 0 when the bitmap is loaded (the map is the bitmap itself).
  int32_t BuildClusterMap() override;
  void CollectScanNotices(std::vector<ScanNotice>& out) override {
    out.insert(out.end(), notices_.begin(), notices_.end());
  }
  int32_t ExtractPreview(const FoundFileRecord& record, std::filesystem::path& tempPath, uint8_t* buffer,
                         int32_t& size, PreviewProgressCallback callback) override;

  // The engine's reading of a record's bytes, for copies and previews.
  RecordDataReader DataReader();
  int32_t ReadRecordData(const FoundFileRecord& record, uint64_t limit, const DataSink& sink);
  void SetProgressInterval(std::chrono::milliseconds interval) { clock_.SetReportInterval(interval); }
  bool opened() const { return volume_.opened(); }
  CExfatVolume& volume() { return volume_; }
  CScanResultStore* store() { return store_.get(); }

 private:
  struct QueuedDirectory {
    uint32_t cluster = 0;
    uint32_t depth = 0;
    bool deleted = false;
    bool contiguous = false;  // NoFatChain
    uint64_t length = 0;      // 0: follow the chain to its end (the root)
  };
  struct PendingFolder {
    FoundFileRecord record;
    uint32_t parentNumber = 0;
    uint32_t parentDepth = 0;
  };

  int32_t Report(int32_t percent, int32_t secondsLeft);
  // Reads a directory's bytes with each cluster's volume offset.
  void ReadDirectory(const QueuedDirectory& directory, std::vector<uint8_t>& bytes, std::vector<uint64_t>& offsets);
  void WalkDirectory(const QueuedDirectory& directory, std::deque<QueuedDirectory>& queue);
  FoundFileRecord MakeRecord(const ExfatEntrySet& set, uint64_t streamOffset, bool folderDeleted);
  uint32_t HeaderState(uint32_t cluster, std::string_view name);
  void MarkFinds(uint32_t folderNumber);
  void WriteFolderRecords();

  int32_t openResult_ = kErrorInvalidHandle;
  CSectorSource reader_;
  CExfatVolume volume_;
  uint64_t partitionStart_ = 0;
  uint64_t volumeBytes_ = 0;
  VolumeLetter letter_ = 0;
  std::unique_ptr<CScanResultStore> store_;
  std::string logName_;

  ProgressCallback progress_;
  RecoverProgressCallback recover_;
  SearchProgressCallback search_;
  int32_t weight_ = kWeightWhole;
  CProgressClock clock_{std::chrono::milliseconds(500)};
  uint64_t bytesRead_ = 0;

  std::map<uint32_t, PendingFolder> pendingFolders_;
  std::vector<ScanNotice> notices_;
  uint64_t partitionOffset_ = 0;
  std::set<uint32_t> foldersWithFinds_;
};

}  // namespace zelvo
