/*
 * Resolves an image path or a disk number to an open medium and passes it to OpenMedium, the one
 * method an engine overrides to serve both. The origin travels with it, and AttachSource uses it
 * to choose the sector unit.
 */
#include "engines/api/recovery_engine.h"

#include <vector>

#include "engines/api/fs_structure.h"
#include "engines/api/le_bytes.h"
#include "storage/error_codes.h"
#include "storage/sector_source.h"

namespace zelvo {

void AttachSource(CSectorSource& source, MediumPtr medium, const MediumOrigin& origin) {
  // An unset size (0) or the standard size goes to the plain image branch below.
  if (origin.isImage && origin.imageSectorBytes > kImageSectorBytes) {
    source.bytesPerSector = origin.imageSectorBytes;
    // The size must be read before the next line moves the medium away.
    source.totalSectors = medium ? medium->SizeBytes() / origin.imageSectorBytes : 0;
    source.medium = std::move(medium);
  } else if (origin.isImage) {
    OpenMediumSource(source, std::move(medium));
  } else {
    OpenDiskMediumSource(source, std::move(medium));
  }
}

uint32_t LargeVolumeSectorBytes(IMedium& medium, uint64_t volumeOffset) {
  std::vector<uint8_t> boot(512);
  size_t got = 0;
  // A failed or short read counts as no boot sector.
  if (ReadBytesChunked(medium, volumeOffset, boot.data(), boot.size(), got) != kSuccess || got < boot.size()) {
    return 0;
  }
  const ByteSpan bytes(boot);
  if (!IsFatBootSector(bytes) && !IsNtfsBootSector(bytes)) return 0;
  const uint32_t size = LeU16(bytes, 11);
  // 512 gives 0, meaning that no special unit is needed.
  return size == 1024 || size == 2048 || size == 4096 ? size : 0;
}

int32_t IFileRecoveryParse::OpenImageFile(const std::filesystem::path& image, VolumeLetter letter) {
  MediumPtr medium;
  if (const int32_t error = OpenMediumReadOnly(image, medium); error != kSuccess) return error;
  MediumOrigin origin;
  origin.isImage = true;
  origin.imagePath = image;
  // A partial last sector is not counted: 1300 bytes make 2 sectors of 512.
  const uint64_t sectors = medium->SizeBytes() / kImageSectorBytes;
  return OpenMedium(std::move(medium), origin, 0, sectors, letter);
}

int32_t IFileRecoveryParse::OpenDisk(uint32_t diskNumber, uint64_t firstSector, uint64_t sectorCount,
                                     VolumeLetter letter) {
  CSectorSource disk;
  if (const int32_t error = OpenDiskSource(disk, diskNumber); error != kSuccess) return error;
  MediumOrigin origin;
  origin.isImage = false;
  origin.diskNumber = diskNumber;
  return OpenMedium(std::move(disk.medium), origin, firstSector, sectorCount, letter);
}

}  // namespace zelvo
