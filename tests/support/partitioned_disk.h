// A small MBR disk image: a FAT32 partition, an NTFS partition, a gap of
// more than one cylinder between them and gaps of less than one before the
// first and after the last. Attach it with ZELVO_ATTACH_LOOP(loop, image, 512, true).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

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

// Files written on the FAT volume and then deleted, by path; one file
// ("/Videos/kept.mp4") stays.
std::vector<std::string> PartitionedDiskDeletedFiles();

// Writes the disk image with its table and both file systems.
testing::AssertionResult MakePartitionedDiskImage(const std::filesystem::path& image);

}  // namespace zelvo::test
