// zelvo info TARGET: what the engine factory would see on an image file or
// a block device.
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "cli/commands.h"
#include "app/scan_target.h"
#include "engines/api/engine_factory.h"
#include "engines/api/fs_structure.h"
#include "storage/disk_table.h"
#include "storage/error_codes.h"
#include "storage/sector_source.h"

namespace zelvo::cli {
namespace {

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

  app::OpenedTarget opened;
  if (const int32_t error = app::OpenTarget(target, opened); error != kSuccess) {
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
    std::printf("volume sector size: %u\n", BootBytesPerSector(head));
  }
  const std::string_view engine = EngineChoiceName(ChooseEngine(kind, ScanKind::kQuick));
  std::printf("quick engine: %.*s\n", static_cast<int>(engine.size()), engine.data());
  return 0;
}

}  // namespace zelvo::cli
