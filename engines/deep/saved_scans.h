// Saved scans: the folders that hold engine logs, the log names, and the
// process-wide list of saved deep scans kept in the file "config".
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zelvo {

// The folder of the program's own files: the one UseApplicationDataFolder
// set, else $XDG_DATA_HOME/ZelvoVideoRecovery (default
// ~/.local/share/ZelvoVideoRecovery).
std::filesystem::path ApplicationDataFolder();
// The usual folder, whatever UseApplicationDataFolder set.
std::filesystem::path DefaultApplicationDataFolder();
// Makes `folder` the program's data folder for this process (a scan whose
// usual folder lies on the medium it scans keeps its files elsewhere);
// an empty path goes back to the usual one.
void UseApplicationDataFolder(std::filesystem::path folder);
// ApplicationDataFolder()/ScanLog
std::filesystem::path ScanLogFolder();

// "<prefix><partitionStart>_<y><m><d><h><%2d minute>" from the local time.
std::string MakeLogName(const char* prefix, uint64_t partitionStart, const std::tm& localTime);
std::string MakeLogName(const char* prefix, uint64_t partitionStart);  // now

inline constexpr const char* kFastLogPrefix = "Fast_";
inline constexpr const char* kFileTypeLogPrefix = "File_Type_";
inline constexpr const char* kProFatLogPrefix = "Pro_Fat_";
inline constexpr const char* kProNtfsLogPrefix = "Pro_Ntfs_";

inline constexpr size_t kSavedScanEntryBytes = 1120;

struct SavedScanEntry {
  uint32_t diskNumber = 0;      // 128 for an image file
  uint64_t startSector = 0;
  uint64_t sectorCount = 0;
  uint64_t regionStart = 0;     // relative to the partition start
  uint64_t regionLength = 0;
  uint64_t position = 0;        // reached within the region
  uint64_t sectorsDone = 0;
  uint64_t filesFound = 0;
  uint64_t freeSpaceStamp = 0;
  uint64_t imageWriteTime = 0;  // FILETIME; 0 for disks
  std::string imagePath;        // UTF-8; empty for disks (stored as UTF-16, 260 units)
  std::string folder;           // the saved scan's folder, with a trailing '/'
};

// Serialised forms of the "config" file (little-endian, as stored).
std::vector<uint8_t> EncodeSavedScanList(uint64_t lastScanNumber, const std::vector<SavedScanEntry>& entries);
// Every complete 1120-byte entry after the 8-byte number; a shorter tail is ignored.
bool DecodeSavedScanList(const std::vector<uint8_t>& bytes, uint64_t& lastScanNumber,
                         std::vector<SavedScanEntry>& entries);

class CSavedScanList {
 public:
  // Loads from `logFolder`/config (recovering "config.tmp" when only it exists).
  explicit CSavedScanList(std::filesystem::path logFolder);

  // `volumeMount` is the mount point that gives the free-space stamp, or
  // empty when the volume is not mounted (stamp 0).
  bool FindSavedScanForDisk(uint32_t diskNumber, uint64_t startSector, uint64_t sectorCount,
                            const std::filesystem::path& volumeMount, SavedScanEntry& out);
  // An image is keyed by its path and the window of it that was scanned:
  // each partition of a whole-disk image keeps its own saved scan.
  bool FindSavedScanForImage(const std::filesystem::path& imagePath, uint64_t startSector, uint64_t sectorCount,
                             SavedScanEntry& out);
  void BeginNewSavedScan();
  // Undoes BeginNewSavedScan when a scan ended before its deep stage.
  void ReleaseScanNumber();
  std::filesystem::path GetCurrentScanFolder() const;
  // A folder that, while set, is the current scan folder whatever else the
  // list says: a run that keeps nothing for later (a quick scan from the
  // command line) logs there, apart from every other process.
  void SetPrivateScanFolder(std::filesystem::path folder) { privateFolder_ = std::move(folder); }
  void ClearPrivateScanFolder() { privateFolder_.clear(); }
  void SaveScanProgress(const std::filesystem::path& volumeMount, uint32_t diskNumber, uint64_t startSector,
                        uint64_t sectorCount, uint64_t regionStart, uint64_t regionLength, uint64_t position,
                        uint64_t sectorsDone, uint64_t filesFound, const std::string& folder,
                        const std::filesystem::path& imagePath);
  void RemoveSavedScan(const std::string& folder);
  int32_t SaveSavedScanList();

  const std::vector<SavedScanEntry>& entries() const { return entries_; }
  uint64_t lastScanNumber() const { return lastScanNumber_; }
  bool resumed() const { return resumed_; }
  const std::string& resumedFolder() const { return resumedFolder_; }
  const std::filesystem::path& logFolder() const { return logFolder_; }
  // The folder text of scan number n: logFolder/n/
  std::string FolderOfScan(uint64_t number) const;

 private:
  void Load();
  // The index of the entry for these keys, or -1. An entry whose keys match
  // but whose stamp differs (the medium changed) is removed with its folder.
  int FindEntry(bool isImage, uint32_t diskNumber, uint64_t startSector, uint64_t sectorCount,
                const std::string& imagePath, uint64_t stamp);
  bool Found(int index, SavedScanEntry& out);
  // Only folders of the form logFolder/<number>/ are ever used or deleted.
  bool IsOwnScanFolder(const std::string& folder) const;

  std::filesystem::path logFolder_;
  std::vector<SavedScanEntry> entries_;
  uint64_t lastScanNumber_ = 0;
  bool resumed_ = false;
  std::string resumedFolder_;
  std::filesystem::path privateFolder_;
};

// The FILETIME of a file's last write; 0 when it cannot be read.
uint64_t FileLastWriteTime(const std::filesystem::path& path);

// The process-wide list, loaded from ScanLogFolder() on first use (and
// loaded again if the data folder has changed since, as it does in tests).
CSavedScanList& GetSavedScanList();

// First name in `folder` (not starting with '.') that contains `prefix`;
// empty when none or the folder cannot be read.
std::string FindLogInFolder(const std::string& prefix, const std::filesystem::path& folder);

void MarkProgramUsed();
bool IsProgramUsed();

}  // namespace zelvo
