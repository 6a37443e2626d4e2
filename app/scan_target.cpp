/*
 * Turns the text a user gave into a medium opened read-only with the window of sectors to scan, or
 * into words on why that failed. OpenTarget splits off an "@N" suffix, lets OpenWholeTarget open
 * the disk or image, and then narrows the window to that partition. OpenWholeTarget resets the
 * whole OpenedTarget first, which also drops a guard, so GuardTargetReads has to come after
 * opening.
 */
#include "app/scan_target.h"

#include <sys/stat.h>

#include "app/medium_argument.h"
#include "app/partition_targets.h"
#include "storage/disk_table.h"
#include "storage/error_codes.h"
#include "storage/sector_source.h"

namespace zelvo::app {

std::string DescribeTargetError(const std::string& target, int32_t error) {
  constexpr const char* kWhatFits = "give an image file, a disk or partition device, diskN, or a number from `zelvo media`";
  struct stat info {};
  // What the path is comes before the error code, since it tells the user more: a folder is named
  // as one whatever the error. Block devices and files with content fall through to the code. When
  // stat fails the text may still have meant a disk, so the last lines speak of disks and volumes
  // too.
  if (::stat(target.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return std::string("is a folder, not a medium; ") + kWhatFits;
#ifdef S_ISSOCK
    const bool socket = S_ISSOCK(info.st_mode);
#else
    const bool socket = false;  // no sockets in the file system here
#endif
    if (S_ISFIFO(info.st_mode) || socket) {
      return std::string("is a pipe or socket, which cannot be scanned; ") + kWhatFits;
    }
    if (S_ISCHR(info.st_mode)) {
      return std::string("is a character device (like /dev/null or /dev/zero), not a disk; ") + kWhatFits;
    }
    if (S_ISREG(info.st_mode) && info.st_size == 0) return "is an empty file";
    if (error == kErrorAccessDenied) return "cannot be read (permission denied; devices need root)";
    return DescribeError(error);
  }
  if (error == kErrorFileNotFound || error == kErrorInvalidParameter) {
    return "no such file, disk or volume; see `zelvo media`";
  }
  return DescribeError(error);
}

namespace {

// Splits "TARGET@N" into its parts; false when the text has no such suffix.
bool SplitPartitionSuffix(const std::string& text, std::string& target, uint32_t& number) {
  const size_t at = text.rfind('@');
  // The last @ counts, so "a@b@2" splits into "a@b" and 2. Text must stand before it and 1 to 10
  // digits after it; ten digits cannot overflow stoull, and the range test below refuses 0 and
  // values above 4294967295.
  if (at == std::string::npos || at == 0 || at + 1 == text.size() || at + 11 < text.size()) return false;
  const std::string digits = text.substr(at + 1);
  if (digits.find_first_not_of("0123456789") != std::string::npos) return false;
  const unsigned long long value = std::stoull(digits);
  if (value == 0 || value > UINT32_MAX) return false;
  target = text.substr(0, at);
  number = static_cast<uint32_t>(value);
  return true;
}

}  // namespace

void GuardTargetReads(OpenedTarget& target, const ReadGuardOptions& options) {
  if (!target.medium) return;
  // `guard` and `medium` end up as the same object; the typed pointer is kept so that callers can
  // reach the guard's own methods.
  target.guard = GuardMediumReads(target.medium, options);
  target.medium = target.guard;
}

int32_t OpenTarget(const std::string& text, OpenedTarget& out) {
  std::string whole;
  uint32_t partition = 0;
  std::error_code exists;
  if (!std::filesystem::exists(text, exists) && SplitPartitionSuffix(text, whole, partition)) {
    if (const int32_t error = OpenTarget(whole, out); error != kSuccess) return error;
    // The inner call stored the text without its suffix, so the full text is put back. If
    // selecting the partition fails, the medium stays open in `out`, and ScanSession::Open relies
    // on that to tell a wrong partition from a missing target.
    out.target = text;
    return SelectPartition(out, partition);
  }
  return OpenWholeTarget(text, out);
}

int32_t OpenWholeTarget(const std::string& target, OpenedTarget& out) {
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
  // The division leaves out a last piece shorter than a sector.
  out.sectorCount = out.medium->SizeBytes() / kImageSectorBytes;
  out.sectorSize = kImageSectorBytes;
  return kSuccess;
}

}  // namespace zelvo::app
