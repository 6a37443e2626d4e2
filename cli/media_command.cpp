// `zelvo media`: the catalogue of disks and volumes that can be scanned or
// imaged, with the numbers that `zelvo scan` and `zelvo image` accept.
#include <cstdio>
#include <string>

#include "cli/commands.h"
#include "cli/output_text.h"
#include "shell/text_format.h"
#include "storage/volume_catalog.h"

namespace zelvo::cli {
namespace {

// Used and free space are only known for a mounted volume, whose file
// system reports them; for the others they are "unknown", not guessed.
bool SpaceKnown(const VolumeEntry& entry) { return !entry.rootPath.empty(); }

std::string SpaceText(const VolumeEntry& entry, uint64_t bytes) {
  return SpaceKnown(entry) ? FormatSize(static_cast<int64_t>(bytes)) : std::string("unknown");
}


std::string Describe(const VolumeEntry& entry) {
  if (entry.partitionType == kPartitionTypeNone) return "(unpartitioned)";
  return entry.fileSystem.empty() ? "(unknown)" : entry.fileSystem;
}

void PrintText(const CVolumeCatalog& catalog, const std::vector<VolumeEntry>& entries) {
  for (const PlatformDisk& disk : catalog.Disks()) {
    std::printf("disk %u  %s  %s  %u-byte sectors%s\n", disk.number, PrintableText(disk.devicePath.string()).c_str(),
                FormatSize(static_cast<int64_t>(disk.sizeBytes)).c_str(), disk.logicalSectorSize,
                disk.removable ? "  removable" : "");
    for (const VolumeEntry& entry : entries) {
      if (entry.diskNumber != static_cast<int32_t>(disk.number)) continue;
      // Labels and mount points come from the media: printed safely.
      const std::string label = entry.label.empty() ? "-" : "\"" + PrintableText(entry.label) + "\"";
      std::printf("  %3u  %-16s %-15s %-16s start %llu  length %llu  size %s  used %s  free %s%s%s\n",
                  static_cast<unsigned>(entry.letter), PrintableText(entry.devicePath.string()).c_str(),
                  PrintableText(Describe(entry)).c_str(), label.c_str(),
                  static_cast<unsigned long long>(entry.start), static_cast<unsigned long long>(entry.length),
                  FormatSize(static_cast<int64_t>(entry.totalBytes)).c_str(),
                  SpaceText(entry, entry.usedBytes).c_str(), SpaceText(entry, entry.freeBytes).c_str(),
                  entry.rootPath.empty() ? "" : "  mounted at ", PrintableText(entry.rootPath).c_str());
    }
  }
}

void PrintJson(const CVolumeCatalog& catalog, const std::vector<VolumeEntry>& entries) {
  std::string out = "{\"disks\":[";
  bool firstDisk = true;
  for (const PlatformDisk& disk : catalog.Disks()) {
    if (!firstDisk) out += ',';
    firstDisk = false;
    out += "{\"disk\":" + std::to_string(disk.number) + ",\"device\":" + JsonString(disk.devicePath.string()) +
           ",\"sizeBytes\":" + std::to_string(disk.sizeBytes) +
           ",\"sectorSize\":" + std::to_string(disk.logicalSectorSize) +
           ",\"removable\":" + (disk.removable ? "true" : "false") +
           ",\"transport\":" + JsonString(disk.transport) + ",\"volumes\":[";
    bool firstEntry = true;
    for (const VolumeEntry& entry : entries) {
      if (entry.diskNumber != static_cast<int32_t>(disk.number)) continue;
      if (!firstEntry) out += ',';
      firstEntry = false;
      out += "{\"number\":" + std::to_string(entry.letter) + ",\"device\":" + JsonString(entry.devicePath.string()) +
             ",\"partition\":" + std::to_string(entry.partitionNumber) +
             ",\"partitionType\":" + std::to_string(entry.partitionType) +
             ",\"fileSystem\":" + JsonString(entry.fileSystem) + ",\"label\":" + JsonString(entry.label) +
             ",\"start\":" + std::to_string(entry.start) + ",\"length\":" + std::to_string(entry.length) +
             ",\"sectorSize\":" + std::to_string(entry.bytesPerSector) +
             ",\"totalBytes\":" + std::to_string(entry.totalBytes) +
             ",\"usedBytes\":" + (SpaceKnown(entry) ? std::to_string(entry.usedBytes) : "null") +
             ",\"freeBytes\":" + (SpaceKnown(entry) ? std::to_string(entry.freeBytes) : "null") +
             ",\"mountPoint\":" + JsonString(entry.rootPath) +
             ",\"removable\":" + (entry.removable ? "true" : "false") + "}";
    }
    out += "]}";
  }
  out += "]}\n";
  std::fputs(out.c_str(), stdout);
}

}  // namespace

int RunMedia(const std::vector<std::string>& args) {
  bool json = false;
  for (const std::string& arg : args) {
    if (arg == "--json") {
      json = true;
    } else {
      std::fprintf(stderr, "usage: zelvo media [--json]\n");
      return 2;
    }
  }
  CVolumeCatalog catalog;
  if (catalog.RefreshVolumes() == 0) {
    std::fprintf(stderr, "zelvo media: cannot read the list of block devices\n");
    return 1;
  }
  std::vector<VolumeEntry> entries;
  catalog.ListVolumes(entries);
  if (json) {
    PrintJson(catalog, entries);
  } else {
    PrintText(catalog, entries);
  }
  return 0;
}

}  // namespace zelvo::cli
