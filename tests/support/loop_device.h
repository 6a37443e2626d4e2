// A disk image attached as a loop block device with its partitions, for
// tests that need real block devices (root only). Detached on destruction.
#pragma once

#include <filesystem>
#include <string>

namespace zelvo::test {

class LoopDevice {
 public:
  LoopDevice() = default;
  ~LoopDevice() { Detach(); }
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;

  // Attaches `image` and creates its partition nodes; false with `error`
  // telling why when the machine cannot attach loop devices.
  bool Attach(const std::filesystem::path& image, std::string& error);
  // Removes the partition nodes and detaches; safe to call twice.
  void Detach();

  bool attached() const { return !device_.empty(); }
  const std::filesystem::path& device() const { return device_; }  // /dev/loopN
  std::string name() const { return device_.filename().string(); }  // loopN
  std::filesystem::path Partition(int number) const;                // /dev/loopNpK

 private:
  std::filesystem::path device_;
};

}  // namespace zelvo::test
