/*
 * Settles which partition a command works on when both the target text and an option can name one.
 * PartitionOptionProblem finds a double naming from the text alone; OpenTargetPartition finds it
 * again once the target is open and already has a partition. A partition of 0 means that the
 * option named none.
 */
#include "cli/partition_option.h"

#include "app/partition_targets.h"

#include <filesystem>
#include "storage/error_codes.h"

namespace zelvo::cli {

bool ParsePartitionNumber(const std::string& text, uint32_t& number) {
  // Nine digits at most, so the largest value, 999999999, fits uint32_t and stoul cannot throw.
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  number = static_cast<uint32_t>(std::stoul(text));
  return number != 0;
}

std::string PartitionOptionProblem(const std::string& target, uint32_t partition) {
  if (partition == 0) return "";
  std::error_code ec;
  const size_t at = target.rfind('@');
  uint32_t suffix = 0;
  // An existing file called "disk@2" is a plain path, so its ending is no partition number.
  if (at == std::string::npos || std::filesystem::exists(target, ec) ||
      !ParsePartitionNumber(target.substr(at + 1), suffix)) {
    return "";
  }
  return "name the partition once, with @N or --partition";
}

int32_t OpenTargetPartition(const std::string& target, uint32_t partition, app::OpenedTarget& out) {
  if (const int32_t error = app::OpenTarget(target, out); error != kSuccess) return error;
  if (partition == 0) return kSuccess;
  if (out.partition != 0) return kErrorInvalidParameter;  // "IMAGE@N --partition M"
  return app::SelectPartition(out, partition);
}

std::string DescribeOpenError(const std::string& target, int32_t error, const app::OpenedTarget& opened) {
  if (opened.medium && error == kErrorFileNotFound) {
    return "no such partition in its partition table (zelvo info lists them)";
  }
  if (opened.medium && error == kErrorInvalidParameter) return "name the partition once, with @N or --partition";
  return app::DescribeTargetError(target, error);
}

}  // namespace zelvo::cli
