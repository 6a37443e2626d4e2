/*
 * Names a volume's file system by passing its first bytes, read from a read-only medium, to the
 * engines' detector, with the catalogue's name as fallback.
 */
#include "app/volume_type.h"

#include <algorithm>
#include <vector>

#include "engines/api/file_system_detect.h"
#include "storage/error_codes.h"

namespace zelvo::app {

std::string RecognisedFileSystem(IMedium& medium, uint64_t firstByte, uint64_t lengthBytes) {
  std::vector<uint8_t> head(static_cast<size_t>(std::min<uint64_t>(kVolumeHeadBytes, lengthBytes)));
  size_t filled = 0;
  // A read may deliver fewer bytes than asked; an error or zero bytes ends the loop but keeps what
  // arrived.
  while (filled < head.size()) {
    size_t received = 0;
    if (medium.ReadAt(firstByte + filled, head.data() + filled, head.size() - filled, received) != kSuccess ||
        received == 0)
      break;
    filled += received;
  }
  // Drops the unfilled tail, so detection sees only bytes read from the medium.
  head.resize(filled);
  return std::string(VolumeTypeName(DetectFileSystem(head), head));
}

std::string VolumeFileSystem(const VolumeEntry& entry) {
  MediumPtr medium;
  if (OpenMediumReadOnly(entry.devicePath, medium) == kSuccess) {
    // A partition node starts at its volume; other entries are windows of the disk's node.
    const uint64_t first = entry.partitionNumber > 0 ? 0 : entry.start * entry.bytesPerSector;
    const uint64_t length = entry.partitionNumber > 0 ? medium->SizeBytes() : entry.length * entry.bytesPerSector;
    if (std::string name = RecognisedFileSystem(*medium, first, length); !name.empty()) return name;
  }
  // Also reached when the device opened but nothing was recognised; the catalogue's unknown marker
  // becomes an empty string.
  return entry.fileSystem == kUnknownFileSystem ? std::string() : entry.fileSystem;
}

}  // namespace zelvo::app
