#include "app/scan_target.h"

#include "app/medium_argument.h"
#include "storage/disk_table.h"
#include "storage/error_codes.h"
#include "storage/sector_source.h"

namespace zelvo::app {

int32_t OpenTarget(const std::string& target, OpenedTarget& out) {
  out = OpenedTarget{};
  out.target = target;
  ScanTarget resolved;
  if (const int32_t error = ResolveScanTarget(target, resolved); error != kSuccess) return error;
  if (resolved.kind == ScanTarget::Kind::kDisk) {
    std::filesystem::path device;
    if (const int32_t error = DiskDevicePath(resolved.diskNumber, device); error != kSuccess) return error;
    if (const int32_t error = OpenMediumReadOnly(device, out.medium); error != kSuccess) return error;
    out.origin.isImage = false;
    out.origin.diskNumber = resolved.diskNumber;
    out.firstSector = resolved.firstSector;
    out.sectorCount = resolved.sectorCount;
    out.sectorSize = out.medium->LogicalSectorSize();
    out.deviceNode = device.string();
    return kSuccess;
  }
  if (const int32_t error = OpenMediumReadOnly(resolved.imagePath, out.medium); error != kSuccess) return error;
  out.origin.isImage = true;
  // Saved scans know an image by its path: the same file named another way
  // (relative, through "..") must be the same key.
  std::error_code ec;
  const std::filesystem::path canonical =
      std::filesystem::weakly_canonical(std::filesystem::absolute(resolved.imagePath), ec);
  out.origin.imagePath = ec ? std::filesystem::path(resolved.imagePath) : canonical;
  out.sectorCount = out.medium->SizeBytes() / kImageSectorBytes;
  out.sectorSize = kImageSectorBytes;
  return kSuccess;
}

}  // namespace zelvo::app
