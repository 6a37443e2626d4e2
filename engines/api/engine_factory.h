// The factories that look at the first 16 KiB of a volume and create the
// engine for the chosen kind of scan.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "engines/api/file_system_detect.h"
#include "engines/api/recovery_engine.h"

namespace zelvo {

enum class EngineChoice { kNone, kQuickFat, kQuickNtfs, kExtPlaceholder, kDeepCoordinator, kQuickExfat };

// A deep scan always gets the coordinator; a quick scan the engine of the
// file system, or none.
EngineChoice ChooseEngine(FileSystemKind fileSystem, ScanKind kind);
// "quick FAT engine", "quick exFAT engine", "quick NTFS engine", "EXT placeholder engine",
// "deep scan coordinator" or "none".
std::string_view EngineChoiceName(EngineChoice choice);
// A new, unopened engine of the choice; null for kNone and for engines not
// built into this program.
std::unique_ptr<IFileRecoveryParse> NewEngine(EngineChoice choice);

// Reads the first kVolumeHeadBytes of the window that starts at `firstSector`
// (image sectors are 512 bytes, disk sectors the medium's own). 87 when the
// window is shorter than that, 30 when fewer bytes arrive, the error of a
// medium that stopped answering. Sectors that cannot be read are zeros in
// `head` and counted in `unreadSectors`: the head is still used.
int32_t ReadVolumeHead(IMedium& medium, const MediumOrigin& origin, uint64_t firstSector, uint64_t sectorCount,
                       std::vector<uint8_t>& head, uint32_t* unreadSectors = nullptr);

// Reads the volume head, detects its file system, creates the engine for
// `kind` and opens it on the same medium and window. Null when the head
// cannot be read or no engine fits.
std::unique_ptr<IFileRecoveryParse> CreateEngineForMedium(MediumPtr medium, const MediumOrigin& origin,
                                                          uint64_t firstSector, uint64_t sectorCount,
                                                          VolumeLetter letter, ScanKind kind);

// A window of disk `diskNumber` of the platform's disk table.
std::unique_ptr<IFileRecoveryParse> CreateEngineForDisk(uint32_t diskNumber, uint64_t firstSector,
                                                        uint64_t sectorCount, VolumeLetter letter, ScanKind kind);
// A whole image file, counted in 512-byte sectors.
std::unique_ptr<IFileRecoveryParse> CreateEngineForImage(const std::filesystem::path& image, VolumeLetter letter,
                                                         ScanKind kind);

}  // namespace zelvo
