// A small MBR disk image attached as a loop device: a FAT32 partition, an
// NTFS partition, a gap of more than one cylinder between them and gaps of
// less than one before the first and after the last (root only).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "tests/support/loop_device.h"
#include "tests/support/test_support.h"

namespace zelvo::test {

struct PartitionedDiskLayout {
  static constexpr uint64_t kFatStart = 2048;
  static constexpr uint64_t kFatSectors = 69632;   // 34 MiB, enough for FAT32
  static constexpr uint64_t kGapStart = kFatStart + kFatSectors;
  static constexpr uint64_t kNtfsStart = 92160;    // 20480-sector gap before it
  static constexpr uint64_t kNtfsSectors = 16384;
  static constexpr uint64_t kDiskSectors = kNtfsStart + kNtfsSectors + 8000;  // 8000-sector tail
  static constexpr const char* kFatLabel = "ZFATVOL";
  static constexpr const char* kNtfsLabel = "ZNTFSVOL";
};

class PartitionedLoopDisk {
 public:
  // Builds the image in `folder`, attaches it and formats both partitions;
  // false with `error` when any step fails.
  bool Create(const std::filesystem::path& folder, std::string& error);
  LoopDevice& loop() { return loop_; }
  const std::filesystem::path& image() const { return image_; }

 private:
  std::filesystem::path image_;
  LoopDevice loop_;
};

}  // namespace zelvo::test
