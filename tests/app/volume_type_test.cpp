// The media lists name a volume as the engines recognise it: each kind made
// by its own tool at test time, whole, as a window of a disk and inside an
// image's partition table; what nothing recognises stays unnamed.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <random>

#include "app/partition_targets.h"
#include "app/volume_type.h"
#include "tests/support/image_tools.h"
#include "tests/support/partitioned_disk.h"
#include "tests/support/test_support.h"

namespace zelvo {
namespace {

namespace fs = std::filesystem;

VolumeEntry FileEntry(const fs::path& file, std::string catalogued = "") {
  VolumeEntry entry;
  entry.devicePath = file;
  entry.partitionNumber = 1;  // a partition node: the volume starts at its first byte
  entry.fileSystem = std::move(catalogued);
  return entry;
}

TEST(VolumeType, EachKindIsNamedAsTheEnginesRecogniseIt) {
  ZELVO_REQUIRE_TOOL("mkfs.fat");
  ZELVO_REQUIRE_TOOL("mkntfs");
  ZELVO_REQUIRE_TOOL("mkfs.exfat");
  ZELVO_REQUIRE_TOOL("mkfs.ext4");
  test::TempDir dir;
  const auto ext = [](const char* tool) {
    return [tool](const fs::path& image) {
      std::ofstream(image).close();
      fs::resize_file(image, 8 << 20);
      return test::RunTool({tool, "-q", "-F", image.string()}).exitCode == 0 ? testing::AssertionSuccess()
                                                                             : testing::AssertionFailure() << tool;
    };
  };
  const struct {
    const char* name;
    std::function<testing::AssertionResult(const fs::path&)> make;
    const char* expected;
  } kinds[] = {
      {"fat16", [](const fs::path& p) { return test::MakeFatImage(p, {.fatBits = 16, .volumeBytes = 8 << 20, .sectorsPerCluster = 1}); }, "FAT16"},
      {"fat32", [](const fs::path& p) { return test::MakeFatImage(p, {}); }, "FAT32"},
      {"exfat", [](const fs::path& p) { return test::MakeExfatImage(p, 16 << 20); }, "exFAT"},
      {"ntfs", [](const fs::path& p) { return test::MakeNtfsImage(p, {}); }, "NTFS"},
      {"ext4", [](const fs::path& p) { return test::MakeExt4Image(p); }, "ext4"},
      {"ext3", ext("mkfs.ext3"), "ext3"},
      {"ext2", ext("mkfs.ext2"), "ext2"},
  };
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.name);
    const fs::path image = dir / (std::string(kind.name) + ".img");
    ASSERT_TRUE(kind.make(image));
    // The engines' name wins over what the catalogue had.
    EXPECT_EQ(app::VolumeFileSystem(FileEntry(image, "vfat")), kind.expected);
    app::ImageListing listing;
    ASSERT_EQ(app::ListImage(image.string(), listing), 0);
    EXPECT_EQ(listing.fileSystem, kind.expected);
  }
}

TEST(VolumeType, PartitionsAndWindowsOfADiskAndWhatNothingRecognises) {
  ZELVO_REQUIRE_TOOL("mkfs.fat");
  ZELVO_REQUIRE_TOOL("mkntfs");
  ZELVO_REQUIRE_TOOL("sfdisk");
  test::TempDir dir;
  const fs::path disk = dir / "disk.img";
  ASSERT_TRUE(test::MakePartitionedDiskImage(disk));
  app::ImageListing listing;
  ASSERT_EQ(app::ListImage(disk.string(), listing), 0);
  ASSERT_EQ(listing.partitions.size(), 2u);
  EXPECT_EQ(listing.partitions[0].fileSystem, "FAT32");
  EXPECT_EQ(listing.partitions[1].fileSystem, "NTFS");
  EXPECT_EQ(listing.fileSystem, "");

  // Catalogue entries that are windows of the disk's node (a whole disk, a stretch).
  using Layout = test::PartitionedDiskLayout;
  VolumeEntry window = FileEntry(disk);
  window.partitionNumber = 0;
  window.start = Layout::kNtfsStart;
  window.length = Layout::kNtfsSectors;
  EXPECT_EQ(app::VolumeFileSystem(window), "NTFS");
  window.start = Layout::kGapStart;
  window.length = Layout::kNtfsStart - Layout::kGapStart;
  EXPECT_EQ(app::VolumeFileSystem(window), "");
  // There the catalogue's own name stands, except its word for "unknown".
  window.fileSystem = "xfs";
  EXPECT_EQ(app::VolumeFileSystem(window), "xfs");
  window.fileSystem = "unknown";
  EXPECT_EQ(app::VolumeFileSystem(window), "");

  // Random bytes, and a device that cannot be opened.
  const fs::path noise = dir / "noise.img";
  std::vector<char> bytes(1 << 20);
  std::mt19937 random(7);
  for (char& b : bytes) b = char(random());
  std::ofstream(noise, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
  EXPECT_EQ(app::VolumeFileSystem(FileEntry(noise)), "");
  ASSERT_EQ(app::ListImage(noise.string(), listing), 0);
  EXPECT_EQ(listing.fileSystem, "");
  EXPECT_EQ(app::VolumeFileSystem(FileEntry(dir / "absent", "exFAT")), "exFAT");
}

}  // namespace
}  // namespace zelvo
