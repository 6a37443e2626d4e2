#include "app/destination_check.h"

#include <algorithm>

#ifdef _WIN32
#include "storage/disk_table.h"
#else
#include <sys/stat.h>

#include "storage/storage_stack.h"
#endif

namespace zelvo::app {
namespace fs = std::filesystem;

#ifdef _WIN32
// Windows: the destination's volume, by its extents on the disks, against
// the window of the disk that is scanned. An image file is only ever read,
// so a destination beside it is no danger.
std::string DestinationOnMedium(const fs::path& destination, const OpenedTarget& target, const fs::path&) {
  if (target.origin.isImage) return {};
  const uint64_t first = target.firstSector * target.sectorSize;
  const uint64_t end = first + target.sectorCount * target.sectorSize;
  for (const PartitionWindow& window : VolumeWindowsOfPath(destination)) {
    if (window.diskNumber != target.origin.diskNumber) continue;
    const uint64_t start = window.firstSector * window.bytesPerSector;
    const uint64_t stop = start + window.sectorCount * window.bytesPerSector;
    if (start < end && first < stop) return destination.string() + " is stored on " + target.target;
  }
  return {};
}
#else
std::string DestinationOnMedium(const fs::path& destination, const OpenedTarget& target, const fs::path& root) {
  std::error_code ec;
  fs::path existing = fs::absolute(destination, ec);
  while (!existing.empty() && !fs::exists(existing, ec) && existing != existing.parent_path()) {
    existing = existing.parent_path();
  }
  struct stat onDisk {};
  if (::stat(existing.c_str(), &onDisk) != 0) return {};
  // The destination's file system and everything it is stored on, down to
  // whole disks and image files.
  const StoragePlace written = PlaceOfFileSystem(onDisk.st_dev, root);

  if (target.origin.isImage) {
    struct stat image {};
    if (::stat(target.target.c_str(), &image) != 0) return {};
    if (written.Overlaps(PlaceOfFile(image.st_dev, image.st_ino))) {
      return destination.string() + " is stored in the image " + target.target;
    }
    return {};
  }
  struct stat disk {};
  if (target.deviceNode.empty() || ::stat(target.deviceNode.c_str(), &disk) != 0 || !S_ISBLK(disk.st_mode)) {
    return {};
  }
  // The target window in 512-byte units, as sysfs counts.
  const uint64_t unitsPerSector = std::max<uint32_t>(target.sectorSize, 512) / 512;
  const StoragePlace scanned = PlaceOfDeviceWindow(disk.st_rdev, target.firstSector * unitsPerSector,
                                                   target.sectorCount * unitsPerSector, root);
  if (written.Overlaps(scanned)) return destination.string() + " is stored on " + target.target;
  return {};
}
#endif

}  // namespace zelvo::app
