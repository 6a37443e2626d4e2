/*
 * Turns a path into an open medium and the window of sectors to scan. A block device that resolves
 * to a known disk is opened through that disk, with the partition as the window; any other path is
 * opened as an image from its first sector.
 */
#include "cli/scan_target.h"

#include <sys/stat.h>

#include "storage/disk_table.h"
#include "storage/error_codes.h"
#include "storage/sector_source.h"

namespace zelvo::cli {

int32_t OpenTarget(const std::string& target, OpenedTarget& out) {
  out.target = target;
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0) return LastError();
  PartitionWindow window;
  std::filesystem::path device;
  if (S_ISBLK(st.st_mode) && ResolveBlockDevice(target, window) == kSuccess &&
      DiskDevicePath(window.diskNumber, device) == kSuccess) {
    if (const int32_t error = OpenMediumReadOnly(device, out.medium); error != kSuccess) return error;
    out.origin.isImage = false;
    out.origin.diskNumber = window.diskNumber;
    out.firstSector = window.firstSector;
    out.sectorCount = window.sectorCount;
    out.sectorSize = out.medium->LogicalSectorSize();
    out.deviceNode = device.string();
    return kSuccess;
  }
  if (const int32_t error = OpenMediumReadOnly(target, out.medium); error != kSuccess) return error;
  out.origin.isImage = true;
  out.origin.imagePath = target;
  // Bytes after the last whole sector are left out: 1,000,000 bytes give 1953 sectors of 512 and
  // drop 64 bytes.
  out.sectorCount = out.medium->SizeBytes() / kImageSectorBytes;
  out.sectorSize = kImageSectorBytes;
  return kSuccess;
}

}  // namespace zelvo::cli
