#include "app/partition_targets.h"

#include "storage/error_codes.h"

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
  return ReadPartitionTable(path, *target.medium, sectorSize, table);
}

OpenedTarget PartitionTarget(const OpenedTarget& whole, const PartitionTableEntry& entry) {
  OpenedTarget part = whole;
  part.partition = entry.number;
  part.firstSector = whole.firstSector + entry.firstByte / whole.sectorSize;
  part.sectorCount = entry.lengthBytes / whole.sectorSize;
  return part;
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

}  // namespace zelvo::app
