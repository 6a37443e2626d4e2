#include "tests/support/partitioned_disk.h"

#include <fcntl.h>
#include <unistd.h>

namespace zelvo::test {
namespace fs = std::filesystem;

bool PartitionedLoopDisk::Create(const fs::path& folder, std::string& error) {
  using L = PartitionedDiskLayout;
  image_ = folder / "disk.img";
  {
    const int fd = ::open(image_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(L::kDiskSectors * 512)) != 0) {
      if (fd >= 0) ::close(fd);
      error = "cannot create " + image_.string();
      return false;
    }
    ::close(fd);
  }
  const std::string table = "label: dos\nstart=" + std::to_string(L::kFatStart) + ", size=" +
                            std::to_string(L::kFatSectors) + ", type=c\nstart=" + std::to_string(L::kNtfsStart) +
                            ", size=" + std::to_string(L::kNtfsSectors) + ", type=7\n";
  const fs::path script = folder / "table.sfdisk";
  WriteFileBytes(script, std::vector<uint8_t>(table.begin(), table.end()));
  const ToolResult partition = RunTool({"sh", "-c", "sfdisk -q '" + image_.string() + "' < '" + script.string() + "'"});
  if (partition.exitCode != 0) {
    error = "sfdisk failed: " + partition.output;
    return false;
  }
  if (!loop_.Attach(image_, error)) return false;
  const ToolResult fat = RunTool({"mkfs.fat", "-F", "32", "-n", L::kFatLabel, loop_.Partition(1).string()});
  if (fat.exitCode != 0) {
    error = "mkfs.fat failed: " + fat.output;
    return false;
  }
  const ToolResult ntfs = RunTool({"mkntfs", "-Q", "-L", L::kNtfsLabel, loop_.Partition(2).string()});
  if (ntfs.exitCode != 0) {
    error = "mkntfs failed: " + ntfs.output;
    return false;
  }
  return true;
}

}  // namespace zelvo::test
