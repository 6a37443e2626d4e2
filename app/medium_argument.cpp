/*
 * Turns the text given for a medium into a ScanTarget, either a window of sectors on a disk or the
 * path of an image file. A bare number is tried first, then "disk" with a number, then a block
 * device, then a regular file, and the first form that fits decides. The number forms are looked
 * up in the refreshed catalogue, while the others ask the operating system.
 */
#include "app/medium_argument.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>

#include "storage/disk_table.h"
#include "storage/error_codes.h"
#include "storage/platform/linux_sysfs.h"

namespace zelvo::app {
namespace {

std::optional<uint64_t> Number(const std::string& text) { return ParseSysfsNumber(text); }

}  // namespace

int32_t ResolveScanTarget(const std::string& text, ScanTarget& out, CVolumeCatalog& catalog) {
  // Fields that a branch below leaves alone keep their defaults, such as letter 0 for a whole
  // disk, and a failed call leaves nothing of an earlier target.
  out = ScanTarget{};
  if (const auto number = Number(text)) {
    catalog.RefreshVolumes();
    std::vector<VolumeEntry> entries;
    catalog.ListVolumes(entries);
    for (const VolumeEntry& entry : entries) {
      // Compared in 64 bits, so 65537 does not match entry 1 as it would after narrowing to 16
      // bits.
      if (entry.letter != *number) continue;
      out.kind = ScanTarget::Kind::kDisk;
      out.diskNumber = static_cast<uint32_t>(entry.diskNumber);
      out.firstSector = entry.start;
      out.sectorCount = entry.length;
      out.bytesPerSector = entry.bytesPerSector;
      out.letter = entry.letter;
      out.fileSystem = entry.fileSystem;
      return kSuccess;
    }
    // A number is not retried as a path: an image file called just 7 is not reached by that name.
    return kErrorInvalidParameter;
  }
  if (text.rfind("disk", 0) == 0) {
    if (const auto number = Number(text.substr(4))) {
      catalog.RefreshVolumes();
      for (const PlatformDisk& disk : catalog.Disks()) {
        if (disk.number != *number) continue;
        out.kind = ScanTarget::Kind::kDisk;
        out.diskNumber = disk.number;
        out.sectorCount = disk.sizeBytes / disk.logicalSectorSize;
        out.bytesPerSector = disk.logicalSectorSize;
        return kSuccess;
      }
      return kErrorInvalidParameter;
    }
  }
#ifdef _WIN32
  // \\.\PhysicalDriveN, a drive letter ("E:") or a volume GUID path.
  if (PartitionWindow window; ResolveBlockDevice(text, window) == kSuccess) {
    out.kind = ScanTarget::Kind::kDisk;
    out.diskNumber = window.diskNumber;
    out.firstSector = window.firstSector;
    out.sectorCount = window.sectorCount;
    out.bytesPerSector = window.bytesPerSector;
    return kSuccess;
  }
  // Here a failed device lookup only means that the text is tried as a file; the other branch
  // knows the file type first and returns the lookup's error.
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(text, ec);
  if (!std::filesystem::exists(status)) return kErrorFileNotFound;
  if (!std::filesystem::is_regular_file(status)) return kErrorNotSupported;
  out.kind = ScanTarget::Kind::kImage;
  out.imagePath = text;
  return kSuccess;
#else
  struct stat st {};
  // stat follows symbolic links, so a link to a device node or an image is judged by what it
  // points to.
  if (::stat(text.c_str(), &st) != 0) return kErrorFileNotFound;
  if (S_ISBLK(st.st_mode)) {
    PartitionWindow window;
    if (const int32_t error = ResolveBlockDevice(text, window); error != kSuccess) return error;
    out.kind = ScanTarget::Kind::kDisk;
    out.diskNumber = window.diskNumber;
    out.firstSector = window.firstSector;
    out.sectorCount = window.sectorCount;
    out.bytesPerSector = window.bytesPerSector;
    return kSuccess;
  }
  if (!S_ISREG(st.st_mode)) return kErrorNotSupported;
  out.kind = ScanTarget::Kind::kImage;
  out.imagePath = text;
  return kSuccess;
#endif
}

int32_t ResolveScanTarget(const std::string& text, ScanTarget& out) {
  CVolumeCatalog catalog;
  return ResolveScanTarget(text, out, catalog);
}

}  // namespace zelvo::app
