// zelvo info TARGET: what the engine factory would see on an image file or
// a block device.
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "cli/commands.h"
#include "engines/engine_factory.h"
#include "engines/le_bytes.h"
#include "storage/disk_table.h"
#include "storage/error_codes.h"
#include "storage/sector_source.h"

namespace zelvo::cli {
namespace {

// The medium of a target with the window the factory would be given.
struct OpenedTarget {
  MediumPtr medium;
  MediumOrigin origin;
  uint64_t firstSector = 0;
  uint64_t sectorCount = 0;
  uint32_t sectorSize = kImageSectorBytes;
  std::string deviceNode;  // disks only
};

// A block device of the disk table is opened as that disk's window (a
// partition node as its partition); anything else as an image.
int32_t OpenTarget(const std::string& target, OpenedTarget& out) {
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
  out.sectorCount = out.medium->SizeBytes() / kImageSectorBytes;
  return kSuccess;
}

int Fail(const std::string& target, const std::string& reason) {
  std::fprintf(stderr, "zelvo info: %s: %s\n", target.c_str(), reason.c_str());
  return 1;
}

}  // namespace

int RunInfo(const std::vector<std::string>& args) {
  if (args.size() != 1) {
    std::fprintf(stderr, "usage: zelvo info TARGET\n");
    return 2;
  }
  const std::string& target = args[0];
  std::error_code ec;
  if (std::filesystem::is_directory(target, ec)) return Fail(target, "is a directory, not an image or device");

  OpenedTarget opened;
  if (const int32_t error = OpenTarget(target, opened); error != kSuccess) {
    return Fail(target, DescribeError(error));
  }
  const uint64_t windowBytes =
      opened.origin.isImage ? opened.medium->SizeBytes() : opened.sectorCount * opened.sectorSize;
  if (windowBytes < kVolumeHeadBytes) {
    return Fail(target, "holds " + std::to_string(windowBytes) + " bytes, fewer than the " +
                            std::to_string(kVolumeHeadBytes) + " needed to recognise a file system");
  }
  std::vector<uint8_t> head;
  if (const int32_t error =
          ReadVolumeHead(*opened.medium, opened.origin, opened.firstSector, opened.sectorCount, head);
      error != kSuccess) {
    return Fail(target, DescribeError(error));
  }

  const FileSystemKind kind = DetectFileSystem(head);
  std::printf("target: %s\n", target.c_str());
  if (opened.origin.isImage) {
    std::printf("medium: %s\n", opened.medium->IsBlockDevice() ? "block device read as an image" : "image file");
  } else {
    std::printf("medium: disk %u (%s), first sector %llu\n", opened.origin.diskNumber, opened.deviceNode.c_str(),
                static_cast<unsigned long long>(opened.firstSector));
  }
  std::printf("file system: %.*s\n", static_cast<int>(FileSystemName(kind, head).size()),
              FileSystemName(kind, head).data());
  std::printf("sector size: %u\n", opened.sectorSize);
  std::printf("sector count: %llu\n", static_cast<unsigned long long>(opened.sectorCount));
  if (kind == FileSystemKind::kFat || kind == FileSystemKind::kNtfs) {
    std::printf("volume sector size: %u\n", LeU16(head, 11));
  }
  const std::string_view engine = EngineChoiceName(ChooseEngine(kind, ScanKind::kQuick));
  std::printf("quick engine: %.*s\n", static_cast<int>(engine.size()), engine.data());
  return 0;
}

}  // namespace zelvo::cli
