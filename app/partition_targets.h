// The partition table inside a scan target: a whole-disk image or a whole
// disk. Each partition becomes a window of the same medium that the engines
// scan as if it were the partition alone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/scan_target.h"
#include "storage/partition_table.h"

namespace zelvo::app {

// Whether the target spans its whole medium, so that a partition table at
// its start describes it.
bool IsWholeMedium(const OpenedTarget& target);

// Reads the table of a whole-medium target; an empty scheme when there is
// none, or when the target is itself a window.
int32_t ReadTargetPartitions(const OpenedTarget& target, PartitionTable& table);

// `whole` narrowed to one entry of its table.
OpenedTarget PartitionTarget(const OpenedTarget& whole, const PartitionTableEntry& entry);

// The stretches of a whole-medium target that no entry of its table covers
// (before the first partition, between two, after the last, a lost
// partition's area), as windows of the target; none shorter than
// `minimumBytes`.
std::vector<OpenedTarget> OutsideTargets(const OpenedTarget& whole, const PartitionTable& table,
                                         uint64_t minimumBytes);

// Narrows `target` to partition `number` of its table: 2 when the target has
// no table or no such partition.
int32_t SelectPartition(OpenedTarget& target, uint32_t number);

// An image file as the disk page and `zelvo media` list it: the image, then
// each partition of its table with the target text that scans it.
struct ImagePartitionRow {
  PartitionTableEntry entry;
  std::string target;      // "IMAGE@N"
  std::string fileSystem;  // "FAT32", "NTFS", "exFAT", "ext4", ... or "" when none is recognised
  std::string label;
};
struct ImageListing {
  std::string image;
  uint64_t sizeBytes = 0;
  PartitionTable table;
  std::string fileSystem;  // of a whole-image volume without a table
  std::string label;
  std::vector<ImagePartitionRow> partitions;
};
int32_t ListImage(const std::string& image, ImageListing& out);

}  // namespace zelvo::app
