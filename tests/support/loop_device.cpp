/*
 * Runs losetup and partx as child processes to turn an image file into a loop block device with
 * partition nodes. The device path is the state the methods share: while it is empty nothing is
 * attached and Detach returns at once. Partition just builds a name, so it is of use only after a
 * successful Attach.
 */
#include "tests/support/loop_device.h"

#include <chrono>
#include <system_error>
#include <thread>

#include "tests/support/test_support.h"

namespace zelvo::test {
namespace fs = std::filesystem;

bool LoopDevice::Attach(const fs::path& image, std::string& error) {
  Detach();
  const ToolResult attach = RunTool({"losetup", "-f", "--show", image.string()});
  std::string device = attach.output;
  while (!device.empty() && (device.back() == '\n' || device.back() == ' ')) device.pop_back();
  // The captured output holds stderr too, so a warning printed ahead of the path fails this check
  // even with exit code 0.
  if (attach.exitCode != 0 || device.rfind("/dev/loop", 0) != 0) {
    error = "losetup -f --show failed: " + attach.output;
    return false;
  }
  // Stored before partx runs, so that Detach can release the device if partx fails.
  device_ = device;
  // The kernel does not scan loop partitions here; partx adds them.
  const ToolResult parts = RunTool({"partx", "-a", device_.string()});
  if (parts.exitCode != 0 && RunTool({"partx", "-u", device_.string()}).exitCode != 0) {
    error = "partx -a failed: " + parts.output;
    Detach();
    return false;
  }
  return true;
}

void LoopDevice::Detach() {
  if (device_.empty()) return;
  RunTool({"partx", "-d", device_.string()});
  // A device that is still busy (a late udev-less reader) detaches on retry.
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (RunTool({"losetup", "-d", device_.string()}).exitCode == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  device_.clear();
}

fs::path LoopDevice::Partition(int number) const {
  return fs::path(device_.string() + "p" + std::to_string(number));
}

}  // namespace zelvo::test
