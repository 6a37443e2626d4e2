// The one interface every scanning and recovery engine implements, with the
// callbacks that report progress and the kinds of scan.
//
// Operations a class does not implement return 0 and leave their outputs
// untouched; callers initialise outputs themselves. Results are the codes of
// storage/error_codes.h, or a callback's nonzero value (kScanCancelled when
// the user cancels). Nothing here throws.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engines/api/found_file_record.h"
#include "storage/error_codes.h"
#include "storage/medium.h"

namespace zelvo {

enum class ScanKind : uint32_t { kQuick = 0, kDeep = 1 };

// Percent 0-100 with a weight: a window shows percent * weight / 100.
inline constexpr int32_t kWeightWhole = 100;
inline constexpr int32_t kWeightQuickStage = 9;
inline constexpr int32_t kWeightDeepStage = 90;

struct ScanProgress {
  int32_t percent = 0;
  int32_t weight = kWeightWhole;
  int32_t secondsLeft = -1;  // -1 = not yet known
  uint64_t sectorsDone = 0;
  uint64_t totalSectors = 0;
  uint64_t filesFound = 0;
};

// Each callback returns 0 to go on; any other value stops the running loop
// and becomes the operation's result.
using ProgressCallback = std::function<int32_t(const ScanProgress&)>;
// percent, the constant 100, error code, destination path
using RecoverProgressCallback =
    std::function<int32_t(int32_t percent, int32_t scale, int32_t error, const std::filesystem::path&)>;
// percent of the record file read
using SearchProgressCallback = std::function<int32_t(int32_t percent)>;
// percent, error code
using PreviewProgressCallback = std::function<int32_t(int32_t percent, int32_t error)>;

// Where an engine's medium came from; saved scans key on it.
struct MediumOrigin {
  bool isImage = true;
  uint32_t diskNumber = 0;            // disks only
  std::filesystem::path imagePath;    // images only
  // Images only: the image is read in sectors of this size (the volume's
  // own, 1024-4096 bytes) instead of 512; sector numbers are then in it.
  uint32_t imageSectorBytes = 0;
};

// The sector size that the file system at byte `volumeOffset` of `medium`
// names in its boot sector (FAT or NTFS), when it is 1024, 2048 or 4096;
// 0 otherwise (512, or no boot sector).
uint32_t LargeVolumeSectorBytes(IMedium& medium, uint64_t volumeOffset);

inline constexpr uint32_t kImageDiskNumber = 128;

struct CSectorSource;
// Points `source` at `medium`, counted as the origin says: images in 512-byte
// sectors, disks in their own logical sectors (source.bytesPerSector is then
// that unit, never 0).
void AttachSource(CSectorSource& source, MediumPtr medium, const MediumOrigin& origin);

// Something a scan needed from the medium and could not read: the faces say
// it instead of letting the files it held go missing without a word.
struct ScanNotice {
  std::string what;         // "the root folder", "folder DCIM", "MFT records 16-79", ...
  uint64_t offset = 0;      // where on the medium, in bytes
  int32_t error = 0;        // why (storage/error_codes.h)
  bool filesMissing = true;  // false when a copy stood in for it (a second FAT, $MFTMirr)
};

class IFileRecoveryParse {
 public:
  // Slot 14: the owner deletes an engine through this; it closes everything.
  virtual ~IFileRecoveryParse() = default;

  // Slot 0.
  virtual int32_t OpenImageFile(const std::filesystem::path& image, VolumeLetter letter);
  // Slot 1: a window of `sectorCount` sectors from `firstSector` of a disk.
  virtual int32_t OpenDisk(uint32_t diskNumber, uint64_t firstSector, uint64_t sectorCount,
                           VolumeLetter letter);
  // Slot 2.
  virtual int32_t SetCallbacks(ProgressCallback progress, RecoverProgressCallback recover, int32_t weight) {
    (void)progress, (void)recover, (void)weight;
    return 0;
  }
  // Slot 3: a saved log name to reload, or nullopt for a new scan.
  virtual int32_t Scan(const std::optional<std::string>& savedLogName) {
    (void)savedLogName;
    return 0;
  }
  // Slot 4: null folder = the root; a null folder with depth != 0 is 87.
  virtual int32_t ListFolder(const FoundFileRecord* folder, uint32_t depth, std::vector<FoundFileRecord>& out) {
    (void)folder, (void)depth, (void)out;
    return 0;
  }
  // Slot 5.
  virtual int32_t CountFolderFiles(const FoundFileRecord* folder, uint32_t depth, uint32_t& count) {
    (void)folder, (void)depth, (void)count;
    return 0;
  }
  // Slot 6.
  virtual uint64_t GetFoundCount() { return 0; }
  // Slot 7: the folders from the root down, each followed by "/".
  virtual int32_t GetFolderPath(const FoundFileRecord& record, std::string& path) {
    (void)record, (void)path;
    return 0;
  }
  // Slot 8: for a file, `destination` is the file to create; for a folder,
  // the folder to create. `depthOffset` is the separator count of the
  // destination root.
  virtual int32_t RecoverFile(const FoundFileRecord& record, const std::filesystem::path& destination,
                              uint32_t depthOffset) {
    (void)record, (void)destination, (void)depthOffset;
    return 0;
  }
  // Slot 9: 1 when an extent was returned, 0 otherwise (engines without a map: 0).
  virtual int32_t NextFreeExtent(uint64_t& startSector, uint64_t& lengthSectors) {
    (void)startSector, (void)lengthSectors;
    return 0;
  }
  // Slot 10.
  virtual int32_t SetSearchCallback(SearchProgressCallback callback) {
    (void)callback;
    return 0;
  }
  // Slot 11: 1 when the record file could be read, else 0.
  virtual int32_t SearchFiles(std::string_view extensionList, std::vector<FoundFileRecord>& out) {
    (void)extensionList, (void)out;
    return 0;
  }
  // Slot 12.
  virtual int32_t BuildClusterMap() { return 0; }
  // Slot 13: copies a file to a temporary file (tempPath) or into `buffer`;
  // `size` holds the buffer's capacity on entry and the bytes put into it on
  // return (0 when a temporary file was written).
  virtual int32_t ExtractPreview(const FoundFileRecord& record, std::filesystem::path& tempPath,
                                 uint8_t* buffer, int32_t& size, PreviewProgressCallback callback) {
    (void)record, (void)tempPath, (void)buffer, (void)size, (void)callback;
    return 0;
  }

  // What the last Scan could not read, in the order met (appended to `out`).
  virtual void CollectScanNotices(std::vector<ScanNotice>& out) { (void)out; }

  // The platform seam under slots 0 and 1: both resolve their target to an
  // open medium and hand it here. Tests and fuzzers call it directly with a
  // memory-backed or fault-injecting medium.
  virtual int32_t OpenMedium(MediumPtr medium, const MediumOrigin& origin, uint64_t firstSector,
                             uint64_t sectorCount, VolumeLetter letter) {
    (void)medium, (void)origin, (void)firstSector, (void)sectorCount, (void)letter;
    return 0;
  }
};

}  // namespace zelvo
