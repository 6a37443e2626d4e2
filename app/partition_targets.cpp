#include "app/partition_targets.h"

#include <algorithm>

#include "app/volume_type.h"
#include "engines/api/engine_factory.h"
#include "storage/error_codes.h"
#include "storage/platform/linux_blkid_probe.h"
#include "storage/volume_catalog.h"

namespace zelvo::app {

bool IsWholeMedium(const OpenedTarget& target) {
  if (!target.medium || target.partition != 0 || target.firstSector != 0) return false;
  return target.sectorCount * target.sectorSize + target.sectorSize > target.medium->SizeBytes();
}

int32_t ReadTargetPartitions(const OpenedTarget& target, PartitionTable& table) {
  table = PartitionTable{};
  if (!IsWholeMedium(target)) return kSuccess;
  const std::filesystem::path path =
      target.origin.isImage ? target.origin.imagePath : std::filesystem::path(target.deviceNode);
  // A disk states its sector size; an image does not.
  const uint32_t sectorSize = target.origin.isImage ? 0 : target.medium->LogicalSectorSize();
  if (const int32_t error = ReadPartitionTable(path, *target.medium, sectorSize, table); error != kSuccess) {
    return error;
  }
  // A volume without a table (a card formatted whole, "superfloppy") ends
  // its boot sector in 0x55AA like an MBR, and the bytes where an MBR keeps
  // its entries may look like some: a first sector that is a file system's
  // boot sector makes the target a volume, not a table.
  std::vector<uint8_t> head;
  if (!table.scheme.empty() &&
      ReadVolumeHead(*target.medium, target.origin, target.firstSector, target.sectorCount, head) == kSuccess &&
      DetectFileSystem(head) != FileSystemKind::kNone) {
    table = PartitionTable{};
  }
  return kSuccess;
}

OpenedTarget PartitionTarget(const OpenedTarget& whole, const PartitionTableEntry& entry) {
  OpenedTarget part = whole;
  part.partition = entry.number;
  part.firstSector = whole.firstSector + entry.firstByte / whole.sectorSize;
  part.sectorCount = entry.lengthBytes / whole.sectorSize;
  return part;
}

std::vector<OpenedTarget> OutsideTargets(const OpenedTarget& whole, const PartitionTable& table,
                                         uint64_t minimumBytes) {
  std::vector<std::pair<uint64_t, uint64_t>> covered;  // [first, end) in the target's sectors
  for (const PartitionTableEntry& entry : table.entries) {
    const uint64_t first = entry.firstByte / whole.sectorSize;
    covered.emplace_back(first, first + (entry.lengthBytes + whole.sectorSize - 1) / whole.sectorSize);
  }
  std::sort(covered.begin(), covered.end());
  std::vector<OpenedTarget> outside;
  const auto add = [&](uint64_t first, uint64_t end) {
    if (end <= first || (end - first) * whole.sectorSize < minimumBytes) return;
    OpenedTarget stretch = whole;
    stretch.partition = 0;
    stretch.firstSector = whole.firstSector + first;
    stretch.sectorCount = end - first;
    outside.push_back(std::move(stretch));
  };
  uint64_t next = 0;  // the first sector not yet known to be covered
  for (const auto& [first, end] : covered) {
    add(next, std::min(first, whole.sectorCount));
    next = std::max(next, end);  // overlapping entries cover their union
  }
  add(next, whole.sectorCount);
  return outside;
}

int32_t SelectPartition(OpenedTarget& target, uint32_t number) {
  PartitionTable table;
  if (const int32_t error = ReadTargetPartitions(target, table); error != kSuccess) return error;
  for (const PartitionTableEntry& entry : table.entries) {
    if (entry.number != number) continue;
    target = PartitionTarget(target, entry);
    return kSuccess;
  }
  return kErrorFileNotFound;
}

int32_t ListImage(const std::string& image, ImageListing& out) {
  out = ImageListing{};
  out.image = image;
  OpenedTarget opened;
  if (const int32_t error = OpenWholeTarget(image, opened); error != kSuccess) return error;
  if (!opened.origin.isImage) return kErrorNotSupported;
  out.sizeBytes = opened.medium->SizeBytes();
  if (const int32_t error = ReadTargetPartitions(opened, out.table); error != kSuccess) return error;
  // The engines' own recognition names the volumes; the system's probe gives
  // the labels, and names the kinds no engine reads.
  const auto describe = [&](uint64_t firstByte, uint64_t lengthBytes, std::string& fileSystem, std::string& label) {
    fileSystem = RecognisedFileSystem(*opened.medium, firstByte, lengthBytes);
    FileSystemProbe probe;
    if (!ProbeFileSystemAt(opened.origin.imagePath, firstByte, lengthBytes, probe)) return;
    if (fileSystem.empty()) fileSystem = VolumeFileSystemName(probe);
    label = probe.label;
  };
  if (out.table.entries.empty()) describe(0, out.sizeBytes, out.fileSystem, out.label);
  for (const PartitionTableEntry& entry : out.table.entries) {
    ImagePartitionRow row{entry, image + "@" + std::to_string(entry.number), "", ""};
    describe(entry.firstByte, entry.lengthBytes, row.fileSystem, row.label);
    out.partitions.push_back(std::move(row));
  }
  return kSuccess;
}

}  // namespace zelvo::app
