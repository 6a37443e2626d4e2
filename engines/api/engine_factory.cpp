/*
 * Picks and opens a recovery engine for a window of sectors. The disk and image entry points open
 * a medium and hand it to CreateEngineForMedium, which reads the volume head, detects the file
 * system, creates the matching engine and passes the medium on to it. A deep scan gets a
 * coordinator that calls back into the same path for its quick engine. Failures before the engine
 * exists come back as null, without an error code.
 */
#include "engines/api/engine_factory.h"

#include "engines/exfat/quick_exfat_engine.h"
#include "engines/ext/quick_ext_engine.h"
#include "engines/fat/quick_fat_engine.h"
#include "engines/ntfs/quick_ntfs_engine.h"
#include "engines/deep/deep_coordinator.h"
#include "storage/guarded_medium.h"
#include "storage/sector_source.h"

namespace zelvo {

// The deep case is decided before the file system is looked at, so a volume with no recognised
// file system can still be scanned deeply.
EngineChoice ChooseEngine(FileSystemKind fileSystem, ScanKind kind) {
  if (kind == ScanKind::kDeep) return EngineChoice::kDeepCoordinator;
  switch (fileSystem) {
    case FileSystemKind::kNtfs: return EngineChoice::kQuickNtfs;
    case FileSystemKind::kFat: return EngineChoice::kQuickFat;
    case FileSystemKind::kExfat: return EngineChoice::kQuickExfat;
    case FileSystemKind::kExt: return EngineChoice::kExtPlaceholder;
    case FileSystemKind::kNone: break;
  }
  return EngineChoice::kNone;
}

std::string_view EngineChoiceName(EngineChoice choice) {
  switch (choice) {
    case EngineChoice::kQuickFat: return "quick FAT engine";
    case EngineChoice::kQuickExfat: return "quick exFAT engine";
    case EngineChoice::kQuickNtfs: return "quick NTFS engine";
    case EngineChoice::kExtPlaceholder: return "EXT placeholder engine";
    case EngineChoice::kDeepCoordinator: return "deep scan coordinator";
    case EngineChoice::kNone: break;
  }
  return "none";
}

// The one table of engine classes.
std::unique_ptr<IFileRecoveryParse> NewEngine(EngineChoice choice) {
  switch (choice) {
    case EngineChoice::kExtPlaceholder: return std::make_unique<CFastExtRecovery>();
    case EngineChoice::kQuickFat: return std::make_unique<CFastFatRecovery>();
    case EngineChoice::kQuickExfat: return std::make_unique<CFastExfatRecovery>();
    case EngineChoice::kQuickNtfs: return std::make_unique<CFastNtfsRecovery>();
    case EngineChoice::kDeepCoordinator:
      // The coordinator's quick engine comes from this same factory, in quick mode.
      return std::make_unique<CProfessionalRecovery>(
          [](MediumPtr medium, const MediumOrigin& origin, uint64_t firstSector, uint64_t sectorCount,
             VolumeLetter letter) {
            // The fixed quick mode ends the recursion: ChooseEngine returns the coordinator for
            // deep scans alone, so this call cannot create another one.
            return CreateEngineForMedium(std::move(medium), origin, firstSector, sectorCount, letter,
                                         ScanKind::kQuick);
          });
    case EngineChoice::kNone: break;
  }
  return nullptr;
}

// Tries the whole head in one go and falls back to single sectors when that fails. The caller may
// pass null for the counter; it is left untouched when the window is refused.
int32_t ReadVolumeHead(IMedium& medium, const MediumOrigin& origin, uint64_t firstSector, uint64_t sectorCount,
                       std::vector<uint8_t>& head, uint32_t* unreadSectors) {
  const uint64_t sectorSize =
      origin.isImage || medium.LogicalSectorSize() == 0 ? kImageSectorBytes : medium.LogicalSectorSize();
  // The window must hold the whole head, and its start must be a byte offset.
  if (sectorCount < kVolumeHeadBytes / sectorSize + (kVolumeHeadBytes % sectorSize != 0)) {
    return kErrorInvalidParameter;
  }
  // Without this the product below could wrap round and point to a wrong place near the start of
  // the medium.
  if (firstSector > UINT64_MAX / sectorSize) return kErrorInvalidParameter;
  head.assign(kVolumeHeadBytes, 0);
  size_t received = 0;
  const uint64_t start = firstSector * sectorSize;
  const int32_t error = ReadBytesChunked(medium, start, head.data(), head.size(), received);
  if (unreadSectors != nullptr) *unreadSectors = 0;
  // A read that succeeds but brings too few bytes counts as a read fault, not as a short head.
  if (error == kSuccess) return received == kVolumeHeadBytes ? kSuccess : kErrorReadFault;
  // These errors are not taken for single bad sectors, so going on sector by sector is not tried.
  if (error == kErrorReadFault || IsMediumGoneError(error) || error == kScanCancelled) return error;
  // Bad sectors in the head (a bad sector 0 is common on failing cards):
  // they read as zeros, so that a deep scan still sweeps the rest and a
  // quick scan still sees a boot sector that survived.
  for (uint64_t at = received / sectorSize * sectorSize; at < kVolumeHeadBytes; at += sectorSize) {
    size_t got = 0;
    const int32_t why = ReadBytesChunked(medium, start + at, head.data() + at, sectorSize, got);
    if (why == kSuccess && got == sectorSize) continue;
    if (why == kErrorReadFault || IsMediumGoneError(why) || why == kScanCancelled) return why;
    // Wipes what a failed read may have left in part of the sector, so that detection does not see
    // half a structure.
    std::fill_n(head.data() + at, sectorSize, uint8_t{0});
    if (unreadSectors != nullptr) ++*unreadSectors;
  }
  return kSuccess;
}

std::unique_ptr<IFileRecoveryParse> CreateEngineForMedium(MediumPtr medium, const MediumOrigin& origin,
                                                          uint64_t firstSector, uint64_t sectorCount,
                                                          VolumeLetter letter, ScanKind kind) {
  if (!medium) return nullptr;
  std::vector<uint8_t> head;
  // The head must be readable for a deep scan too, although its content does not affect that
  // choice. Bad sectors alone do not fail here.
  if (ReadVolumeHead(*medium, origin, firstSector, sectorCount, head) != kSuccess) return nullptr;
  std::unique_ptr<IFileRecoveryParse> engine = NewEngine(ChooseEngine(DetectFileSystem(head), kind));
  if (!engine) return nullptr;
  // The open's result is not the factory's to judge: an engine that could
  // not open reports it through its later reads.
  engine->OpenMedium(std::move(medium), origin, firstSector, sectorCount, letter);
  return engine;
}

std::unique_ptr<IFileRecoveryParse> CreateEngineForDisk(uint32_t diskNumber, uint64_t firstSector,
                                                        uint64_t sectorCount, VolumeLetter letter, ScanKind kind) {
  CSectorSource disk;
  if (OpenDiskSource(disk, diskNumber) != kSuccess) return nullptr;
  MediumOrigin origin;
  origin.isImage = false;
  origin.diskNumber = diskNumber;
  // The window is counted in the disk's own sectors, because the origin is marked as not an image.
  return CreateEngineForMedium(std::move(disk.medium), origin, firstSector, sectorCount, letter, kind);
}

std::unique_ptr<IFileRecoveryParse> CreateEngineForImage(const std::filesystem::path& image, VolumeLetter letter,
                                                         ScanKind kind) {
  MediumPtr medium;
  if (OpenMediumReadOnly(image, medium) != kSuccess) return nullptr;
  MediumOrigin origin;
  origin.isImage = true;
  origin.imagePath = image;
  // Worked out before the call, since the medium is moved away in its argument list.
  const uint64_t sectors = medium->SizeBytes() / kImageSectorBytes;
  return CreateEngineForMedium(std::move(medium), origin, 0, sectors, letter, kind);
}

}  // namespace zelvo
