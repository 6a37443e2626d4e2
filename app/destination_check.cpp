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
// A FUSE mount on the way whose source could not be told may hold the
// target: it counts as on the medium.
std::string Undecided(const fs::path& destination, const StoragePlace& written, const OpenedTarget& target) {
  if (written.undecided.empty()) return {};
  return destination.string() + " lies on the FUSE mount " + written.undecided.front() +
         ", whose source cannot be told apart from " + target.target;
}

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
    // The image file itself, not the text given ("card.img@1" names it too).
    const fs::path imagePath = target.origin.imagePath.empty() ? fs::path(target.target) : target.origin.imagePath;
    struct stat image {};
    if (::stat(imagePath.c_str(), &image) != 0) return {};
    if (written.Overlaps(PlaceOfFile(image.st_dev, image.st_ino))) {
      return destination.string() + " is stored in the image " + target.target;
    }
    return Undecided(destination, written, target);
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
  return Undecided(destination, written, target);
}
#endif

}  // namespace zelvo::app
