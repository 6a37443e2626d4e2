// `zelvo media`: the catalogue of disks and volumes that can be scanned or
// imaged, with the numbers that `zelvo scan` and `zelvo image` accept.
#include <cstdio>
#include <string>

#include "app/partition_targets.h"
#include "cli/commands.h"
#include "cli/output_text.h"
#include "shell/text_format.h"
#include "storage/error_codes.h"
#include "storage/volume_catalog.h"

namespace zelvo::cli {
namespace {

// Used and free space are only known for a mounted volume, whose file
// system reports them; for the others they are "unknown", not guessed.
bool SpaceKnown(const VolumeEntry& entry) { return !entry.rootPath.empty(); }

// Keeps a volume that really has 0 bytes free apart from one whose free space was not reported.
std::string SpaceText(const VolumeEntry& entry, uint64_t bytes) {
  return SpaceKnown(entry) ? FormatSize(static_cast<int64_t>(bytes)) : std::string("unknown");
}


// The unpartitioned case is tested first, so such a stretch is not shown as a partition with an
// unknown file system. An empty name on a real partition means that none was recognised.
std::string Describe(const VolumeEntry& entry) {
  if (entry.partitionType == kPartitionTypeNone) return "(unpartitioned)";
  return entry.fileSystem.empty() ? "(unknown)" : entry.fileSystem;
}

// Goes through the full entry list once per disk and prints the entries belonging to it, so an
// entry appears below its disk whatever the order of `entries`.
void PrintText(const CVolumeCatalog& catalog, const std::vector<VolumeEntry>& entries) {
  for (const PlatformDisk& disk : catalog.Disks()) {
    std::printf("disk %u  %s  %s  %u-byte sectors%s\n", disk.number, PrintableText(disk.devicePath.string()).c_str(),
                FormatSize(static_cast<int64_t>(disk.sizeBytes)).c_str(), disk.logicalSectorSize,
                disk.removable ? "  removable" : "");
    for (const VolumeEntry& entry : entries) {
      // The entry's disk number is compared as a signed value, so a negative one matches no disk
      // and the entry is left out.
      if (entry.diskNumber != static_cast<int32_t>(disk.number)) continue;
      // Labels and mount points come from the media: printed safely.
      const std::string label = entry.label.empty() ? "-" : "\"" + PrintableText(entry.label) + "\"";
      // `letter` carries the entry's number; the cast makes it print as digits. Used and free
      // space go through SpaceText because they are known only for mounted volumes, while the
      // total size is printed for all.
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

// Declared ahead because PrintJson calls it and the definition stands further down, beside the
// text version.
std::string ImageJson(const app::ImageListing& image);

// Builds the document in one string and writes it with a single call. Field names are what scripts
// depend on, so renaming one breaks its readers.
void PrintJson(const CVolumeCatalog& catalog, const std::vector<VolumeEntry>& entries,
               const std::vector<app::ImageListing>& images) {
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
      // The loop skips entries of other disks, so the first one printed need not be the first in
      // the list. A flag decides on the comma; an index test would put one in front of the first
      // volume.
      if (!firstEntry) out += ',';
      firstEntry = false;
      // to_string turns `letter` into digits, giving the same number as the text listing.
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
  // The "images" array is written even when no image was named; it is then empty, so readers find
  // the key in both cases.
  out += "],\"images\":[";
  for (size_t i = 0; i < images.size(); ++i) out += (i ? "," : "") + ImageJson(images[i]);
  out += "]}\n";
  std::fputs(out.c_str(), stdout);
}

void PrintImageText(const app::ImageListing& image) {
  // The strings made inside the argument list live until the printf call has returned, so their
  // c_str() pointers are valid there. Storing such a pointer in a variable before the call would
  // leave it dangling.
  std::printf("image  %s  %s%s%s\n", PrintableText(image.image).c_str(),
              FormatSize(static_cast<int64_t>(image.sizeBytes)).c_str(),
              image.table.scheme.empty() ? "" : ("  " + SchemeDisplayName(image.table.scheme)).c_str(),
              image.fileSystem.empty() ? "" : ("  " + PrintableText(image.fileSystem)).c_str());
  for (const std::string& problem : image.table.problems) std::printf("  table problem: %s\n", problem.c_str());
  for (const app::ImagePartitionRow& row : image.partitions) {
    const std::string label = row.label.empty() ? "-" : "\"" + PrintableText(row.label) + "\"";
    // The table keeps byte offsets, and start and length are shown in its sectors: byte 1048576 at
    // 512 bytes a sector is 2048. The table's sector size must therefore be nonzero whenever there
    // are partition rows.
    std::printf("  %3u  %-24s %-15s %-16s start %llu  length %llu  size %s  type %s%s%s\n", row.entry.number,
                PrintableText(row.target).c_str(), row.fileSystem.empty() ? "(unknown)" : row.fileSystem.c_str(),
                label.c_str(), static_cast<unsigned long long>(row.entry.firstByte / image.table.sectorSize),
                static_cast<unsigned long long>(row.entry.lengthBytes / image.table.sectorSize),
                FormatSize(static_cast<int64_t>(row.entry.lengthBytes)).c_str(),
                PrintableText(PartitionTypeName(row.entry.type)).c_str(),
                row.entry.name.empty() ? "" : ("  name \"" + PrintableText(row.entry.name) + "\"").c_str(),
                row.entry.truncated ? "  (cut at the end of the image)" : "");
  }
}

// "table" is null for an image without a partition table; otherwise it is the scheme as stored,
// not the display name used in the text output. Positions are given in table sectors, while
// "sizeBytes" repeats the partition's length in bytes.
std::string ImageJson(const app::ImageListing& image) {
  std::string out = "{\"image\":" + JsonString(image.image) + ",\"sizeBytes\":" + std::to_string(image.sizeBytes) +
                    ",\"table\":" + (image.table.scheme.empty() ? "null" : JsonString(image.table.scheme)) +
                    ",\"sectorSize\":" + std::to_string(image.table.sectorSize) +
                    ",\"fileSystem\":" + JsonString(image.fileSystem) + ",\"label\":" + JsonString(image.label) +
                    ",\"problems\":[";
  for (size_t i = 0; i < image.table.problems.size(); ++i) {
    out += (i ? "," : "") + JsonString(image.table.problems[i]);
  }
  out += "],\"partitions\":[";
  for (size_t i = 0; i < image.partitions.size(); ++i) {
    const app::ImagePartitionRow& row = image.partitions[i];
    // The std::string wrapper makes the first + a string operation; two character pointers could
    // not be joined.
    out += std::string(i ? "," : "") + "{\"partition\":" + std::to_string(row.entry.number) +
           ",\"target\":" + JsonString(row.target) + ",\"fileSystem\":" + JsonString(row.fileSystem) +
           ",\"label\":" + JsonString(row.label) + ",\"type\":" + JsonString(row.entry.type) +
           ",\"typeName\":" + JsonString(PartitionTypeName(row.entry.type)) + ",\"name\":" + JsonString(row.entry.name) +
           ",\"start\":" + std::to_string(row.entry.firstByte / image.table.sectorSize) +
           ",\"length\":" + std::to_string(row.entry.lengthBytes / image.table.sectorSize) +
           ",\"sizeBytes\":" + std::to_string(row.entry.lengthBytes) +
           ",\"truncated\":" + (row.entry.truncated ? "true" : "false") + "}";
  }
  return out + "]}";
}

}  // namespace

// Images are read while the arguments are parsed and the disks are listed afterwards. Printing
// starts only when both have worked, so an error leaves stdout empty.
int RunMedia(const std::vector<std::string>& args) {
  bool json = false;
  std::vector<app::ImageListing> images;
  for (const std::string& arg : args) {
    if (arg == "--json") {
      json = true;
    } else if (arg == "--help" || arg == "-h") {
      std::fprintf(stderr, "usage: zelvo media [--json] [IMAGE ...]\n"
                           "  lists the disks, their volumes and unpartitioned stretches; each IMAGE with\n"
                           "  the partitions of its table\n");
      return 0;
    } else if (!arg.empty() && arg[0] != '-') {
      app::ImageListing image;
      // The first image that cannot be listed ends the command, even if earlier ones were read
      // well.
      if (const int32_t error = app::ListImage(arg, image); error != kSuccess) {
        std::fprintf(stderr, "zelvo media: %s: %s\n", arg.c_str(), DescribeError(error).c_str());
        return 1;
      }
      images.push_back(std::move(image));
    } else {
      std::fprintf(stderr, "usage: zelvo media [--json] [IMAGE ...]\n");
      return 2;
    }
  }
  CVolumeCatalog catalog;
  // A result of 0 is taken as failure. The catalogue is refreshed even when images were named,
  // because they are shown in addition to the disks and not in their place.
  if (catalog.RefreshVolumes() == 0) {
    std::fprintf(stderr, "zelvo media: cannot read the list of block devices\n");
    return 1;
  }
  std::vector<VolumeEntry> entries;
  // Has to follow the refresh above, since a new catalogue has not yet looked at the devices.
  catalog.ListVolumes(entries);
  if (json) {
    PrintJson(catalog, entries, images);
  } else {
    PrintText(catalog, entries);
    // Images come after the disks, in the order in which they were named.
    for (const app::ImageListing& image : images) PrintImageText(image);
  }
  return 0;
}

}  // namespace zelvo::cli
