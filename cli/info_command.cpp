// zelvo info TARGET: what the engine factory would see on an image file or
// a block device.
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "cli/commands.h"
#include "app/partition_targets.h"
#include "app/scan_target.h"
#include "cli/output_text.h"
#include "cli/record_output.h"
#include "engines/api/engine_factory.h"
#include "engines/api/fs_structure.h"
#include "engines/api/le_bytes.h"
#include "engines/exfat/exfat_layout.h"
#include "storage/disk_table.h"
#include "storage/error_codes.h"
#include "storage/platform/linux_blkid_probe.h"
#include "storage/sector_source.h"

namespace zelvo::cli {
namespace {

// Returns 1 for callers that pass it on; those with a more exact exit status ignore the result and
// return their own.
int Fail(const std::string& target, const std::string& reason) {
  std::fprintf(stderr, "zelvo info: %s: %s\n", target.c_str(), reason.c_str());
  return 1;
}

// What a quick scan would make of one partition: its file system and engine.
void PrintPartition(const app::OpenedTarget& whole, const PartitionTableEntry& entry, uint32_t tableSectorSize) {
  // The partition is opened as a target of its own, so its head is read and recognised in the same
  // way as that of a volume given on the command line.
  const app::OpenedTarget part = app::PartitionTarget(whole, entry);
  std::vector<uint8_t> head;
  FileSystemKind kind = FileSystemKind::kNone;
  // A failed read does not stop the listing: the kind stays kNone, the engine is chosen from that,
  // and an empty head is shown as "unreadable".
  if (ReadVolumeHead(*part.medium, part.origin, part.firstSector, part.sectorCount, head) == kSuccess) {
    kind = DetectFileSystem(head);
  }
  const std::filesystem::path path =
      whole.origin.isImage ? whole.origin.imagePath : std::filesystem::path(whole.deviceNode);
  FileSystemProbe probe;
  // The probe works on the whole image or device and finds the partition by its byte offset and
  // length. When it fails the label column stays blank.
  const std::string label = ProbeFileSystemAt(path, entry.firstByte, entry.lengthBytes, probe) ? probe.label : "";
  const std::string fileSystem(head.empty() ? "unreadable" : FileSystemName(kind, head));
  const std::string engine(EngineChoiceName(ChooseEngine(kind, ScanKind::kQuick)));
  // Positions are held in bytes and shown in sectors of the table: a first byte of 1048576 with
  // 512-byte sectors prints as 2048. Type, label and name go through PrintableText because they
  // are read from the medium.
  std::printf("%4u  %12llu  %12llu  %-22s  %-8s  %-11s  %-16s  %s%s\n", entry.number,
              static_cast<unsigned long long>(entry.firstByte / tableSectorSize),
              static_cast<unsigned long long>(entry.lengthBytes / tableSectorSize),
              PrintableText(PartitionTypeName(entry.type)).c_str(), fileSystem.c_str(), PrintableText(label).c_str(),
              entry.name.empty() ? "-" : PrintableText(entry.name).c_str(), engine.c_str(),
              entry.truncated ? " (cut at the end of the medium)" : "");
}

// Prints nothing when the table cannot be read or no scheme was found, so a plain volume ends its
// report without an error. Problems are printed before the check for entries, so a damaged table
// with no entries still shows them.
void PrintPartitionTable(const app::OpenedTarget& opened) {
  PartitionTable table;
  if (app::ReadTargetPartitions(opened, table) != kSuccess || table.scheme.empty()) return;
  std::printf("partition table: %s, %u-byte sectors, %zu partitions\n",
              table.scheme == "dos" ? "MBR" : table.scheme == "gpt" ? "GPT" : table.scheme.c_str(),
              table.sectorSize, table.entries.size());
  for (const std::string& problem : table.problems) std::printf("table problem: %s\n", problem.c_str());
  if (table.entries.empty()) return;
  std::printf("%4s  %12s  %12s  %-22s  %-8s  %-11s  %-16s  %s\n", "PART", "START", "SECTORS", "TYPE", "FS", "LABEL",
              "NAME", "QUICK ENGINE");
  for (const PartitionTableEntry& entry : table.entries) PrintPartition(opened, entry, table.sectorSize);
}

}  // namespace

int RunInfo(const std::vector<std::string>& args) {
  const auto usage = [] {
    std::fprintf(stderr, "usage: zelvo info TARGET[@PARTITION]\n"
                         "  the partition table of TARGET, or the file system of a volume\n");
  };
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    usage();
    return 0;
  }
  // Takes exactly one argument, and one that starts with '-' counts as an unknown option. An empty
  // argument passes here and is left to OpenTarget.
  if (args.size() != 1 || (!args[0].empty() && args[0][0] == '-')) {
    usage();
    return 2;
  }
  const std::string& target = args[0];
  std::error_code ec;
  // Tested before opening, so that a directory gets a clear message and the bad-target status. If
  // the test itself fails it yields false, and OpenTarget reports the error.
  if (std::filesystem::is_directory(target, ec)) {
    Fail(target, "is a directory, not an image or device");
    return kExitBadTarget;
  }

  app::OpenedTarget opened;
  if (const int32_t error = app::OpenTarget(target, opened); error != kSuccess) {
    Fail(target, app::DescribeTargetError(target, error));
    return TargetExitCode(error);
  }
  // An image is measured by the size of its medium, a disk by its window: 2048 sectors of 512
  // bytes make 1048576 bytes.
  const uint64_t windowBytes =
      opened.origin.isImage ? opened.medium->SizeBytes() : opened.sectorCount * opened.sectorSize;
  // Checked before the read below, so that a source that is too small is reported with both sizes
  // instead of as a read error.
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
  // The name is a view that need not end in a zero byte, so its length is passed to printf; the
  // engine name below is printed the same way.
  std::printf("file system: %.*s\n", static_cast<int>(FileSystemName(kind, head).size()),
              FileSystemName(kind, head).data());
  std::printf("sector size: %u\n", opened.sectorSize);
  std::printf("sector count: %llu\n", static_cast<unsigned long long>(opened.sectorCount));
  // The volume's own sector size is taken from its boot sector and can differ from that of the
  // medium printed above. Other file systems get no such line.
  if (kind == FileSystemKind::kFat || kind == FileSystemKind::kNtfs) {
    std::printf("volume sector size: %u\n", BootBytesPerSector(head));
  } else if (kind == FileSystemKind::kExfat) {
    // exFAT stores the sector size as a power of two: a shift of 9 gives 512 bytes, 12 gives 4096.
    std::printf("volume sector size: %u\n", 1u << LeU8(head, exfat_boot::kSectorShift));
  }
  const std::string_view engine = EngineChoiceName(ChooseEngine(kind, ScanKind::kQuick));
  std::printf("quick engine: %.*s\n", static_cast<int>(engine.size()), engine.data());
  PrintPartitionTable(opened);
  return 0;
}

}  // namespace zelvo::cli
