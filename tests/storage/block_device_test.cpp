// The sector source on real block devices: loop devices over image files,
// with 512- and 4096-byte logical sectors.
#include <gtest/gtest.h>

#include <optional>

#include "storage/disk_table.h"
#include "storage/error_codes.h"
#include "storage/medium.h"
#include "storage/sector_source.h"
#include "tests/support/image_tools.h"
#include "tests/support/test_support.h"

namespace zelvo {
namespace {

// 4 MiB divides evenly by both tested sector sizes: 8192 sectors of 512 bytes or 1024 of 4096.
constexpr size_t kImageBytes = 4 << 20;

class BlockDeviceTest : public ::testing::TestWithParam<uint32_t> {};

TEST_P(BlockDeviceTest, SizeAndSectorSizeComeFromTheDevice) {
  const uint32_t sectorSize = GetParam();
  test::TempDir dir;
  const std::vector<uint8_t> bytes = test::PatternBytes(kImageBytes, sectorSize);
  test::WriteFileBytes(dir / "disk.img", bytes);
  // Declared after dir, so it is destroyed first, while the image file behind the device still
  // exists.
  std::optional<test::LoopDevice> loop;
  ZELVO_ATTACH_LOOP(loop, dir / "disk.img", sectorSize);

  MediumPtr medium;
  ASSERT_EQ(OpenMediumReadOnly(loop->Device(), medium), kSuccess);
  EXPECT_TRUE(medium->IsBlockDevice());
  EXPECT_EQ(medium->SizeBytes(), kImageBytes);
  EXPECT_EQ(medium->LogicalSectorSize(), sectorSize);

  // As a disk the device counts in its own sectors; as an image in 512 bytes.
  CSectorSource disk;
  OpenDiskMediumSource(disk, medium);
  EXPECT_EQ(disk.bytesPerSector, sectorSize);
  EXPECT_EQ(disk.totalSectors, kImageBytes / sectorSize);
  CSectorSource image;
  ASSERT_EQ(OpenImageSource(image, loop->Device()), kSuccess);
  // 8192 sectors in both runs, even when the device itself counts 1024 sectors of 4096 bytes.
  EXPECT_EQ(image.totalSectors, kImageBytes / 512);

  std::vector<uint8_t> buffer(2 * sectorSize);
  uint32_t read = 0;
  // The last two sectors, e.g. 1022 and 1023 with 4096-byte sectors, so the read ends exactly at
  // the end of the device.
  const uint64_t last = disk.totalSectors - 2;
  ASSERT_EQ(ReadSectors(disk, 2, last, sectorSize, buffer.data(), read), kSuccess);
  EXPECT_EQ(read, 2u);
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), bytes.begin() + last * sectorSize));
  // Three sectors from here would pass the end by one. The buffer holds only two, so the request
  // has to be refused as a whole and not partly served beyond the buffer.
  EXPECT_EQ(ReadSectors(disk, 3, last, sectorSize, buffer.data(), read), kErrorInvalidParameter);

  // The device is also a disk of the platform's table, opened by number.
  PartitionWindow window;
  // A whole disk resolves to a window that starts at sector 0 and covers all of it. The disk
  // number found here is what the next open relies on.
  ASSERT_EQ(ResolveBlockDevice(loop->Device(), window), kSuccess);
  EXPECT_EQ(window.bytesPerSector, sectorSize);
  EXPECT_EQ(window.firstSector, 0u);
  EXPECT_EQ(window.sectorCount, kImageBytes / sectorSize);
  CSectorSource byNumber;
  ASSERT_EQ(OpenDiskSource(byNumber, window.diskNumber), kSuccess);
  EXPECT_EQ(byNumber.totalSectors, kImageBytes / sectorSize);
}

INSTANTIATE_TEST_SUITE_P(SectorSizes, BlockDeviceTest, ::testing::Values(512u, 4096u));

TEST(BlockDevice, PartitionNodeResolvesToItsWindowOnTheDisk) {
  test::TempDir dir;
  const auto image = dir / "disk.img";
  test::WriteFileBytes(image, std::vector<uint8_t>(kImageBytes, 0));
  // The partition covers sectors 2048 to 6143, which fits in the 8192 sectors of the image and
  // leaves room on both sides, so a window of the whole disk could not pass for it.
  ASSERT_TRUE(test::WritePartitionTable(image, {{.firstSector = 2048, .sectorCount = 4096, .type = "83"}}));
  std::optional<test::LoopDevice> loop;
  ZELVO_ATTACH_LOOP(loop, image, 512, true);

  PartitionWindow window;
  // The window of a partition node is counted from the start of its disk, not from the partition
  // itself.
  ASSERT_EQ(ResolveBlockDevice(loop->Partition(1), window), kSuccess);
  EXPECT_EQ(window.firstSector, 2048u);
  EXPECT_EQ(window.sectorCount, 4096u);
  std::filesystem::path disk;
  // The way back from number to path must lead to the whole disk, not to the partition node that
  // was resolved.
  ASSERT_EQ(DiskDevicePath(window.diskNumber, disk), kSuccess);
  EXPECT_EQ(disk, loop->Device());
}

}  // namespace
}  // namespace zelvo
