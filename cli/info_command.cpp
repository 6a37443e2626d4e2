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

// Returns 1 so that callers can write `return Fail(...)`; RunInfo drops that value where a bad
// target has a status of its own.
int Fail(const std::string& target, const std::string& reason) {
  std::fprintf(stderr, "zelvo info: %s: %s\n", target.c_str(), reason.c_str());
  return 1;
}

// One partition of the table as `info` shows it.
struct PartitionFacts {
  // Kept whole because the printers still take the number, type, name and truncated flag from it.
  PartitionTableEntry entry;
  uint64_t start = 0;    // in the table's sectors
  uint64_t sectors = 0;
  // Holds "unreadable" when the start of the partition could not be read.
  std::string fileSystem;
  std::string label;
  std::string engine;
};

// What a quick scan would make of one partition: its file system and engine.
PartitionFacts DescribePartition(const app::OpenedTarget& whole, const PartitionTableEntry& entry,
                                 uint32_t tableSectorSize) {
  // A target narrowed to this partition, so that the head read below is the partition's own first
  // bytes and not those of the disk.
  const app::OpenedTarget part = app::PartitionTarget(whole, entry);
  std::vector<uint8_t> head;
  FileSystemKind kind = FileSystemKind::kNone;
  // A failed read is not fatal: `kind` stays kNone and the partition still gets its row, so one
  // bad area does not hide the others.
  if (ReadVolumeHead(*part.medium, part.origin, part.firstSector, part.sectorCount, head) == kSuccess) {
    kind = DetectFileSystem(head);
  }
  // The probe gets the whole medium together with the partition's byte offset and length, hence
  // the path of `whole` and not of `part`.
  const std::filesystem::path path =
      whole.origin.isImage ? whole.origin.imagePath : std::filesystem::path(whole.deviceNode);
  FileSystemProbe probe;
  PartitionFacts facts;
  facts.entry = entry;
  // The entry counts in bytes, the output in the table's sectors: byte 1048576 is sector 2048 with
  // 512-byte sectors and sector 256 with 4096-byte ones.
  facts.start = entry.firstByte / tableSectorSize;
  facts.sectors = entry.lengthBytes / tableSectorSize;
  facts.label = ProbeFileSystemAt(path, entry.firstByte, entry.lengthBytes, probe) ? probe.label : "";
  // An empty head marks a failed read. A head that was read but not recognised goes to
  // FileSystemName with kNone, which keeps the two cases apart.
  facts.fileSystem = head.empty() ? std::string("unreadable") : std::string(FileSystemName(kind, head));
  facts.engine = std::string(EngineChoiceName(ChooseEngine(kind, ScanKind::kQuick)));
  return facts;
}

void PrintPartition(const PartitionFacts& facts) {
  const PartitionTableEntry& entry = facts.entry;
  // Label and name are text stored on the medium and may hold control characters, so they pass
  // through PrintableText. The column widths must match those of the heading in
  // PrintPartitionTable.
  std::printf("%4u  %12llu  %12llu  %-22s  %-8s  %-11s  %-16s  %s%s\n", entry.number,
              static_cast<unsigned long long>(facts.start), static_cast<unsigned long long>(facts.sectors),
              PrintableText(PartitionTypeName(entry.type)).c_str(), facts.fileSystem.c_str(),
              PrintableText(facts.label).c_str(), entry.name.empty() ? "-" : PrintableText(entry.name).c_str(),
              facts.engine.c_str(), entry.truncated ? " (cut at the end of the medium)" : "");
}

// An empty scheme means that no table was found, and nothing is printed. A table without usable
// entries still shows its scheme line and its problems, but no column heading.
void PrintPartitionTable(const PartitionTable& table, const std::vector<PartitionFacts>& partitions) {
  if (table.scheme.empty()) return;
  std::printf("partition table: %s, %u-byte sectors, %zu partitions\n", SchemeDisplayName(table.scheme).c_str(),
              table.sectorSize, table.entries.size());
  for (const std::string& problem : table.problems) std::printf("table problem: %s\n", problem.c_str());
  if (partitions.empty()) return;
  std::printf("%4s  %12s  %12s  %-22s  %-8s  %-11s  %-16s  %s\n", "PART", "START", "SECTORS", "TYPE", "FS", "LABEL",
              "NAME", "QUICK ENGINE");
  for (const PartitionFacts& facts : partitions) PrintPartition(facts);
}

// The same facts as one JSON object.
std::string InfoJson(const std::string& target, const app::OpenedTarget& opened, std::string_view fileSystem,
                     uint32_t volumeSectorSize, std::string_view engine, const PartitionTable& table,
                     const std::vector<PartitionFacts>& partitions) {
  // The object is put together by hand: text goes through JsonString for quotes and escapes, while
  // numbers, booleans and null are written bare. A new field needs its own leading comma.
  std::string out = "{\"target\":" + JsonString(target);
  if (opened.origin.isImage) {
    // An image origin can still be a block device that is read like a file; it has no disk number,
    // so "disk" and "device" are null here.
    out += std::string(",\"medium\":") + (opened.medium->IsBlockDevice() ? "\"block device\"" : "\"image\"") +
           ",\"disk\":null,\"device\":null";
  } else {
    out += ",\"medium\":\"disk\",\"disk\":" + std::to_string(opened.origin.diskNumber) +
           ",\"device\":" + JsonString(opened.deviceNode);
  }
  out += ",\"firstSector\":" + std::to_string(opened.firstSector);
  out += ",\"fileSystem\":" + JsonString(fileSystem);
  out += ",\"sectorSize\":" + std::to_string(opened.sectorSize);
  out += ",\"sectorCount\":" + std::to_string(opened.sectorCount);
  // Zero stands for "not known" and becomes null, so that a reader does not take it for a size.
  out += ",\"volumeSectorSize\":" + (volumeSectorSize != 0 ? std::to_string(volumeSectorSize) : std::string("null"));
  out += ",\"quickEngine\":" + JsonString(engine);
  if (table.scheme.empty()) {
    out += ",\"table\":null";
  } else {
    out += ",\"table\":{\"scheme\":" + JsonString(SchemeDisplayName(table.scheme)) +
           ",\"sectorSize\":" + std::to_string(table.sectorSize) + ",\"problems\":[";
    for (size_t i = 0; i < table.problems.size(); ++i) out += (i ? "," : "") + JsonString(table.problems[i]);
    out += "],\"partitions\":[";
    for (size_t i = 0; i < partitions.size(); ++i) {
      const PartitionFacts& facts = partitions[i];
      // The std::string wrapper is needed: without it both operands of the first + would be
      // character pointers, which cannot be added.
      out += std::string(i ? "," : "") + "{\"number\":" + std::to_string(facts.entry.number) +
             ",\"start\":" + std::to_string(facts.start) + ",\"sectors\":" + std::to_string(facts.sectors) +
             ",\"type\":" + JsonString(facts.entry.type) +
             ",\"typeName\":" + JsonString(PartitionTypeName(facts.entry.type)) +
             ",\"fileSystem\":" + JsonString(facts.fileSystem) + ",\"label\":" + JsonString(facts.label) +
             ",\"name\":" + JsonString(facts.entry.name) + ",\"quickEngine\":" + JsonString(facts.engine) +
             ",\"truncated\":" + (facts.entry.truncated ? "true" : "false") + "}";
    }
    out += "]}";
  }
  return out + "}";
}

}  // namespace

// Opens the target, reads its head, recognises the file system, then reads the partition table and
// describes its entries. All of this is gathered before the first line goes to stdout, so a
// failure leaves no partial output.
int RunInfo(const std::vector<std::string>& args) {
  const auto usage = [] {
    std::fprintf(stderr, "usage: zelvo info TARGET[@PARTITION] [--json]\n"
                         "  the partition table of TARGET, or the file system of a volume\n"
                         "  --json  the same as one JSON object\n");
  };
  std::string target;
  bool json = false;
  for (const std::string& arg : args) {
    if (arg == "--help" || arg == "-h") {
      usage();
      return 0;
    }
    if (arg == "--json") {
      json = true;
    } else if (arg.empty() || arg[0] == '-' || !target.empty()) {
      // Reached for an empty argument, an unknown option or a second target. The test for empty
      // text comes before the look at arg[0].
      usage();
      return 2;
    } else {
      target = arg;
    }
  }
  if (target.empty()) {
    usage();
    return 2;
  }
  std::error_code ec;
  // Tested before opening so that a directory gets a plain message instead of an open or read
  // error. The error_code overload keeps a failed check from throwing; the target then goes on to
  // OpenTarget.
  if (std::filesystem::is_directory(target, ec)) {
    Fail(target, "is a directory, not an image or device");
    return kExitBadTarget;
  }

  app::OpenedTarget opened;
  if (const int32_t error = app::OpenTarget(target, opened); error != kSuccess) {
    Fail(target, app::DescribeTargetError(target, error));
    return TargetExitCode(error);
  }
  // An image is measured by its real size in bytes, a disk or volume by its sector window. A
  // target too short to hold a volume head is refused here with both numbers, before any read is
  // tried.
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
  // Stays 0 for file systems whose sector size is not read here; the text output then omits the
  // line and the JSON says null.
  uint32_t volumeSectorSize = 0;
  if (kind == FileSystemKind::kFat || kind == FileSystemKind::kNtfs) {
    volumeSectorSize = BootBytesPerSector(head);
  } else if (kind == FileSystemKind::kExfat) {
    // exFAT stores the sector size as a power of two: a stored 9 gives 512 and 12 gives 4096. The
    // branch above reads a byte count instead.
    volumeSectorSize = 1u << LeU8(head, exfat_boot::kSectorShift);
  }
  const std::string_view engine = EngineChoiceName(ChooseEngine(kind, ScanKind::kQuick));
  PartitionTable table;
  // A table that cannot be read is replaced by an empty one, which drops whatever was partly
  // filled in. The empty scheme then reads as "no table", and the facts about the volume are still
  // shown.
  if (app::ReadTargetPartitions(opened, table) != kSuccess) table = PartitionTable();
  std::vector<PartitionFacts> partitions;
  for (const PartitionTableEntry& entry : table.entries) {
    // Reads the medium again for this partition, so the time taken grows with the number of
    // entries.
    partitions.push_back(DescribePartition(opened, entry, table.sectorSize));
  }
  if (json) {
    // In this mode the object is all that goes to stdout, so the output can be piped into a JSON
    // parser.
    std::printf("%s\n",
                InfoJson(target, opened, FileSystemName(kind, head), volumeSectorSize, engine, table, partitions).c_str());
    return 0;
  }
  std::printf("target: %s\n", target.c_str());
  if (opened.origin.isImage) {
    std::printf("medium: %s\n", opened.medium->IsBlockDevice() ? "block device read as an image" : "image file");
  } else {
    std::printf("medium: disk %u (%s), first sector %llu\n", opened.origin.diskNumber, opened.deviceNode.c_str(),
                static_cast<unsigned long long>(opened.firstSector));
  }
  // A string_view need not end in a zero byte, so its length is passed as the precision, which
  // printf expects as an int.
  std::printf("file system: %.*s\n", static_cast<int>(FileSystemName(kind, head).size()),
              FileSystemName(kind, head).data());
  std::printf("sector size: %u\n", opened.sectorSize);
  std::printf("sector count: %llu\n", static_cast<unsigned long long>(opened.sectorCount));
  if (volumeSectorSize != 0) std::printf("volume sector size: %u\n", volumeSectorSize);
  std::printf("quick engine: %.*s\n", static_cast<int>(engine.size()), engine.data());
  PrintPartitionTable(table, partitions);
  return 0;
}

}  // namespace zelvo::cli
