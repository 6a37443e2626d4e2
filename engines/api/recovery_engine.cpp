#include "engines/api/recovery_engine.h"

#include "storage/sector_source.h"

namespace zelvo {

void AttachSource(CSectorSource& source, MediumPtr medium, const MediumOrigin& origin) {
  if (origin.isImage) {
    OpenMediumSource(source, std::move(medium));
  } else {
    OpenDiskMediumSource(source, std::move(medium));
  }
}

int32_t IFileRecoveryParse::OpenImageFile(const std::filesystem::path& image, VolumeLetter letter) {
  MediumPtr medium;
  if (const int32_t error = OpenMediumReadOnly(image, medium); error != kSuccess) return error;
  MediumOrigin origin;
  origin.isImage = true;
  origin.imagePath = image;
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
