// The partition a command works on: "--partition N" or "TARGET@N".
#pragma once

#include <cstdint>
#include <string>

#include "app/scan_target.h"

namespace zelvo::cli {

// A partition number as `zelvo info` prints it (1 and up).
bool ParsePartitionNumber(const std::string& text, uint32_t& number);

// Why naming the partition is a conflict ("IMAGE@1 --partition 2": the
// partition named twice); "" when it is not.
std::string PartitionOptionProblem(const std::string& target, uint32_t partition);

// Opens `target` and, when `partition` is not 0, narrows it to that
// partition of its table.
int32_t OpenTargetPartition(const std::string& target, uint32_t partition, app::OpenedTarget& out);

// The message for a failed OpenTargetPartition: a target that opened but has
// no such partition says so; otherwise why the target itself cannot be used.
std::string DescribeOpenError(const std::string& target, int32_t error, const app::OpenedTarget& opened);

}  // namespace zelvo::cli
