// The deep scan coordinator: the engine behind every deep scan. It owns a
// quick engine for the file system on the medium (when there is one), the
// deep FAT, deep exFAT and deep NTFS engines and the carving engine. Its scan runs the
// quick scan, then sweeps the free space (or the whole range) in 64 KiB
// chunks and hands every sector to the engine its contents call for; its
// listings merge the four engines' results. A scan's progress is kept in
// the saved-scan list so that the next scan of the same medium can resume.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engines/carving/carving_engine.h"
#include "engines/exfat/deep_exfat_engine.h"
#include "engines/fat/deep_fat_engine.h"
#include "engines/ntfs/deep_ntfs_engine.h"
#include "engines/api/recovery_engine.h"
#include "engines/deep/saved_scans.h"
#include "storage/guarded_medium.h"
#include "storage/sector_source.h"

namespace zelvo {

inline constexpr uint32_t kDeepChunkBytes = 65536;
// Bytes read afresh for an MFT record that crosses the end of a chunk.
inline constexpr uint32_t kMftRereadBytes = 8192;
inline constexpr int64_t kEstimateIntervalMs = 5000;

// Where a file-system find starts: its volume and absolute first sector.
using FileStart = std::pair<VolumeLetter, uint64_t>;
// What a carved file at a file-system find's start is checked against.
struct FileStartFacts {
  std::string extension;
  bool headerDamaged = false;  // its first sector does not start like its kind
};
// File-system finds by where they start (later finds at the same place
// replace earlier ones).
using FileStartMap = std::map<FileStart, FileStartFacts>;

// Makes the quick engine of a medium (the factory in quick mode), or null
// when no file system is recognised there.
using QuickEngineMaker = std::function<std::unique_ptr<IFileRecoveryParse>(
    MediumPtr medium, const MediumOrigin& origin, uint64_t firstSector, uint64_t sectorCount,
    VolumeLetter letter)>;

class CProfessionalRecovery final : public IFileRecoveryParse {
 public:
  // Without a maker the medium gets no quick engine (a full-range sweep).
  explicit CProfessionalRecovery(QuickEngineMaker makeQuickEngine = {});
  ~CProfessionalRecovery() override;
  CProfessionalRecovery(const CProfessionalRecovery&) = delete;
  CProfessionalRecovery& operator=(const CProfessionalRecovery&) = delete;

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
  int32_t SetSearchCallback(SearchProgressCallback callback) override;
  int32_t SearchFiles(std::string_view extensionList, std::vector<FoundFileRecord>& out) override;
  int32_t ExtractPreview(const FoundFileRecord& record, std::filesystem::path& tempPath, uint8_t* buffer,
                         int32_t& size, PreviewProgressCallback callback) override;
  // The quick stage's notices.
  void CollectScanNotices(std::vector<ScanNotice>& out) override;

  // A saved scan of this medium exists and the next Scan will resume it.
  bool resumable() const { return resume_; }
  // True when the saved scan to resume swept everything it meant to: its
  // resume only loads the results.
  bool SavedScanComplete();
  const SavedScanEntry& resumeEntry() const { return resumeEntry_; }
  // The folder of the saved scan the last Scan kept (with a trailing '/');
  // empty when it kept none.
  const std::string& keptScanFolder() const { return keptScanFolder_; }
  // The user declined to resume: the saved scan is removed and the next
  // Scan starts afresh.
  void DeclineResume();
  // The mount point whose free space stamps a disk's saved scan (empty when
  // the volume is not mounted).
  void SetVolumeMount(std::filesystem::path mount) { volumeMount_ = std::move(mount); }

  // What the sweep saw, for tests and the command line.
  struct SweepFacts {
    bool freeSpaceMode = false;
    uint64_t totalSectors = 0;
    uint64_t sectorsDone = 0;
    uint64_t chunksPassedOver = 0;   // nothing could be read
    uint64_t chunksAbandoned = 0;    // analysis threw
    uint64_t sectorsScreenedOut = 0; // passed over on the read-ahead's marks
    uint64_t scanNumber = 0;         // 0 when the quick stage gave the number back
    int32_t quickStageError = 0;     // what the quick stage ended with; the sweep went on
    // The medium stopped answering: where (absolute sector), why, and the
    // sectors of the sweep left unread; the saved place stays there.
    int32_t stopError = 0;
    uint64_t stoppedAtSector = 0;
    uint64_t sectorsNotRead = 0;
    // The scan's logs could not be written (a full state folder): why, and
    // the finds that were lost with it.
    int32_t logWriteError = 0;
    uint64_t findsNotKept = 0;
    // Places of a guarded medium the sweep could not read (read as zeros).
    std::vector<UnreadRange> sweepZeroFilled;
  };
  const SweepFacts& sweepFacts() const { return facts_; }

  // Where the file-system finds among `records` start (carved ones ignored).
  FileStartMap FileSystemStarts(const std::vector<FoundFileRecord>& records);
  // Whether a carved record is a copy of a file-system find in `starts`:
  // one starts on its volume at its sector, whatever kind either is taken
  // for, unless that find's header is damaged there (then the carved file
  // is other data) and the two kinds differ.
  static bool IsCarvedCopy(const FoundFileRecord& carved, const FileStartMap& starts);

  IFileRecoveryParse* quickEngine() { return quick_.get(); }
  CProfessionalFatRecovery& deepFat() { return fat_; }
  CProfessionalNtfsRecovery& deepNtfs() { return ntfs_; }
  CProfessionalExfatRecovery& deepExfat() { return exfat_; }
  CFileTypeRecovery& carver() { return carver_; }
  uint32_t sectorSize() const { return sectorSize_; }

  // Threads that read and screen the sweep ahead of its analysis (the
  // processors of this machine unless set); 0 reads ahead on one thread and
  // examines every sector on the scan's own, the reference the parallel
  // sweep must equal find for find.
  void SetSweepThreads(uint32_t threads) { sweepThreads_ = threads; }

  // Called with each chunk's first sector before its analysis; tests use it
  // to make one chunk's analysis fail.
  void SetChunkHook(std::function<void(uint64_t absoluteSector)> hook) { chunkHook_ = std::move(hook); }

 private:
  struct SweepState;
  IFileRecoveryParse* EngineOf(const FoundFileRecord& record);
  // The stream entries of the files an exFAT quick stage found.
  std::set<uint64_t> QuickExfatStreams();
  // OpenMedium once the unit of sector numbers is settled.
  int32_t OpenInOwnSectors(MediumPtr medium, const MediumOrigin& origin, uint64_t firstSector,
                           uint64_t sectorCount, VolumeLetter letter);
  // The saved scan of this medium and window, as the list keys it.
  bool LookUpSavedScan(SavedScanEntry& entry);
  // Continues where the saved scan stopped.
  void TakeSavedPlace(SweepState& state);
  // A scan that stops before its end after a quick stage that could not
  // read part of the file system leaves no quick log in `folder`: its
  // resume does the quick stage again.
  void ForgetIncompleteQuickStage(const std::string& folder);
  int32_t RunSweep(SweepState& state);
  // A read error that ends the sweep (all others pass the chunk over).
  static bool SweepStops(int32_t readError);
  // Analyses the `sectorsRead` sectors that arrived of a chunk of `chunkSectors`
  // starting at absolute `firstSector`; returns the overshoot in sectors
  // (negative after a cancel: back to the sector being measured).
  // `marks` (null: examine every sector) are the read-ahead's screen of
  // the chunk: sectors marked 0 start no file and hold no structure.
  int64_t DispatchChunk(const uint8_t* chunk, const uint8_t* marks, uint32_t chunkSectors, uint32_t sectorsRead,
                        uint64_t firstSector, SweepState& state, int32_t& result);
  void NoteMftRecord(const uint8_t* sector, uint32_t available, uint64_t absoluteSector);

  QuickEngineMaker makeQuickEngine_;
  MediumPtr medium_;
  MediumOrigin origin_;
  VolumeLetter letter_ = 0;
  uint32_t sectorSize_ = kImageSectorBytes;
  uint32_t diskNumber_ = kImageDiskNumber;
  uint64_t partitionStart_ = 0;
  uint64_t sectorCount_ = 0;
  CSectorSource source_;
  CProfessionalFatRecovery fat_;
  CProfessionalNtfsRecovery ntfs_;
  CProfessionalExfatRecovery exfat_;
  CFileTypeRecovery carver_;
  std::unique_ptr<IFileRecoveryParse> quick_;
  int32_t weight_ = kWeightWhole;
  ProgressCallback progress_;
  RecoverProgressCallback recover_;
  SearchProgressCallback search_;
  bool resume_ = false;
  SavedScanEntry resumeEntry_;
  std::string keptScanFolder_;
  std::filesystem::path imagePath_;
  std::filesystem::path volumeMount_;
  SweepFacts facts_;
  std::function<void(uint64_t)> chunkHook_;
  std::vector<uint8_t> mftBuffer_;
  uint32_t sweepThreads_;
};

// The first sector of a found file's data as the merged search keys it
// (absolute); false when the record gives none. NTFS records ask `ntfs`.
bool FoundFileFirstSector(const FoundFileRecord& record, uint32_t sectorSize, CProfessionalNtfsRecovery& ntfs,
                          uint64_t& sector);

// Whether a carved file is the same find as the file-system file that
// starts at its sector: the same extension (ignoring case), or a "thm"
// file whose data is the carved "jpg".
bool CarvedDuplicates(std::string_view carvedExtension, std::string_view fileSystemExtension);

}  // namespace zelvo
