// The deep exFAT engine: the sweep hands it every sector that holds exFAT
// entry sets. It keeps the sets it sees, and when the sweep ends infers the
// geometry of the volume that wrote them (the current boot region when its
// heap fits the folders the sets name, else the cluster size and heap start
// that put the most named folder clusters onto directory sectors seen),
// files each set under its old folder, or under "LostFolder%d" when the
// folder is not known, and stores the records.
//
// Records are kept as the quick exFAT engine keeps them (heap start in the
// source's sectors, stream entry's byte offset in location, both relative
// to the partition start).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engines/api/recovery_engine.h"
#include "engines/exfat/exfat_entry_set.h"
#include "engines/exfat/exfat_volume.h"
#include "engines/store/result_store.h"
#include "storage/sector_source.h"

namespace zelvo {

inline constexpr const char* kProExfatLogPrefix = "Pro_Exfat_";
// Entry sets kept from one sweep; more are left out.
inline constexpr size_t kMaxDeepExfatSets = 2000000;

// Whether `sector` (with `available` bytes from its start on) starts an
// exFAT entry set that checks out in one of its 32-byte slots.
bool IsExfatDirectorySector(const uint8_t* sector, uint32_t sectorSize, uint32_t available);

// A geometry guess: cluster size in source sectors and the heap's first
// absolute sector.
struct ExfatGeometryGuess {
  uint64_t sectorsPerCluster = 0;
  uint64_t heapSector = 0;
  uint32_t votes = 0;
};

// The (cluster size, heap start) that maps the most `folderClusters` onto
// `directoryStarts` (absolute sectors); votes 0 when none fits.
ExfatGeometryGuess InferExfatGeometry(const std::vector<uint32_t>& folderClusters,
                                      const std::vector<uint64_t>& directoryStarts, uint32_t sectorSize);

class CProfessionalExfatRecovery : public IFileRecoveryParse {
 public:
  CProfessionalExfatRecovery();
  ~CProfessionalExfatRecovery() override;

  int32_t OpenMedium(MediumPtr medium, const MediumOrigin& origin, uint64_t firstSector, uint64_t sectorCount,
                     VolumeLetter letter) override;
  int32_t OpenStore(const std::optional<std::string>& savedLogName);
  // The stream entries (partition byte offsets) the quick stage already filed.
  void SetKnownStreams(std::set<uint64_t> known) { known_ = std::move(known); }
  // A sector the sweep judged IsExfatDirectorySector.
  void OnDirectorySector(const uint8_t* sector, uint32_t available, uint64_t absoluteSector);
  // Infers the geometry and writes the records.
  void Finish();

  int32_t ListFolder(const FoundFileRecord* folder, uint32_t depth, std::vector<FoundFileRecord>& out) override;
  int32_t CountFolderFiles(const FoundFileRecord* folder, uint32_t depth, uint32_t& count) override;
  uint64_t GetFoundCount() override;
  int32_t GetFolderPath(const FoundFileRecord& record, std::string& path) override;
  int32_t RecoverFile(const FoundFileRecord& record, const std::filesystem::path& destination,
                      uint32_t depthOffset) override;
  int32_t SetCallbacks(ProgressCallback progress, RecoverProgressCallback recover, int32_t weight) override;
  int32_t SetSearchCallback(SearchProgressCallback callback) override;
  int32_t SearchFiles(std::string_view extensionList, std::vector<FoundFileRecord>& out) override;
  int32_t ExtractPreview(const FoundFileRecord& record, std::filesystem::path& tempPath, uint8_t* buffer,
                         int32_t& size, PreviewProgressCallback callback) override;

  int32_t ReadRecordData(const FoundFileRecord& record, uint64_t limit, const DataSink& sink);
  CScanResultStore* store() { return store_.get(); }
  const ExfatGeometryGuess& geometry() const { return geometry_; }

 private:
  struct SeenSet {
    ExfatEntrySet set;
    uint64_t sector = 0;        // absolute sector of the file entry
    uint64_t streamByte = 0;    // absolute byte of the stream entry
  };
  void ChooseGeometry();
  uint32_t FolderNumberOf(uint64_t absoluteSector, uint32_t& depth);
  FoundFileRecord MakeRecord(const SeenSet& seen) const;

  CSectorSource source_;
  CExfatVolume volume_;
  uint64_t partitionStart_ = 0;
  VolumeLetter letter_ = 0;
  std::unique_ptr<CScanResultStore> store_;
  SearchProgressCallback search_;
  RecoverProgressCallback recover_;

  std::vector<SeenSet> seen_;
  std::set<uint64_t> seenStreams_;
  std::vector<uint64_t> directoryStarts_;  // sectors whose first slot starts a set, or a root's entries
  std::set<uint64_t> rootSectors_;         // sectors that start with the bitmap, up-case or label entry
  std::set<uint64_t> known_;
  ExfatGeometryGuess geometry_;
  // Folder cluster -> index in seen_, and the folders filed so far.
  std::map<uint32_t, size_t> folders_;
  std::map<uint32_t, uint32_t> folderRecords_;  // cluster -> depth of its children
  std::map<uint64_t, uint32_t> lostFolders_;    // cluster -> LostFolder number
};

}  // namespace zelvo
