// The catalogue on a real partitioned disk attached as a loop device.
#include <gtest/gtest.h>

#include "storage/volume_catalog.h"
#include "tests/support/image_tools.h"
#include "tests/support/partitioned_disk.h"
#include "tests/support/test_support.h"

namespace zelvo {
namespace {

using L = test::PartitionedDiskLayout;

// Picks one disk's entries out of a listing that may hold the machine's other disks too. The
// listing order is kept, which lets the test address the result by index.
std::vector<VolumeEntry> EntriesOf(const std::vector<VolumeEntry>& all, const std::string& diskName) {
  std::vector<VolumeEntry> out;
  for (const VolumeEntry& entry : all) {
    if (entry.diskName == diskName) out.push_back(entry);
  }
  return out;
}

TEST(LoopDiscoveryTest, ListsVolumesAndLargeGapThenReportsThemVanished) {
  for (const char* tool : {"partx", "sfdisk", "mkfs.fat", "mkntfs"}) ZELVO_REQUIRE_TOOL(tool);
  test::TempDir dir;
  ASSERT_TRUE(test::MakePartitionedDiskImage(dir / "disk.img"));
  // Held in an optional so that the test can detach the device halfway through with reset().
  std::optional<test::LoopDevice> loop;
  ZELVO_ATTACH_LOOP(loop, dir / "disk.img", 512, true);
  const std::string name = loop->Device().filename().string();

  CVolumeCatalog catalog;
  ASSERT_EQ(catalog.RefreshVolumes(), 1);
  std::vector<VolumeEntry> all;
  catalog.ListVolumes(all);
  const std::vector<VolumeEntry> mine = EntriesOf(all, name);
  // Two partitions and the gap between them make three entries. This has to be an ASSERT because
  // the checks below index mine[0] to mine[2].
  ASSERT_EQ(mine.size(), 3u) << "the gaps before the first and after the last partition are under a cylinder";

  EXPECT_EQ(mine[0].start, L::kFatStart);
  EXPECT_EQ(mine[0].length, L::kFatSectors);
  EXPECT_EQ(mine[0].partitionType, kPartitionTypeFat32);
  EXPECT_EQ(mine[0].partitionNumber, 1);
  EXPECT_EQ(mine[0].fileSystem, "FAT32");
  EXPECT_EQ(mine[0].label, L::kFatLabel);
  EXPECT_EQ(mine[0].devicePath, loop->Partition(1));

  // Unpartitioned space has no partition type and takes number 0, while the FAT partition before
  // it has number 1.
  EXPECT_EQ(mine[1].partitionType, kPartitionTypeNone);
  EXPECT_EQ(mine[1].partitionNumber, 0);
  EXPECT_EQ(mine[1].start, L::kGapStart);
  // Start and length count sectors, and the gap ends where the NTFS partition begins; totalBytes
  // is the same length times 512.
  EXPECT_EQ(mine[1].length, L::kNtfsStart - L::kGapStart);
  EXPECT_EQ(mine[1].totalBytes, (L::kNtfsStart - L::kGapStart) * 512);

  EXPECT_EQ(mine[2].start, L::kNtfsStart);
  EXPECT_EQ(mine[2].length, L::kNtfsSectors);
  EXPECT_EQ(mine[2].partitionType, kPartitionTypeNtfs);
  EXPECT_EQ(mine[2].fileSystem, "NTFS");
  EXPECT_EQ(mine[2].label, L::kNtfsLabel);

  // Numbers are positions in the whole listing, so they run on within a disk.
  const auto position = [&](const VolumeEntry& entry) {
    for (size_t i = 0; i < all.size(); ++i) {
      if (all[i].diskName == entry.diskName && all[i].start == entry.start) return i + 1;
    }
    return size_t{0};
  };
  for (const VolumeEntry& entry : mine) EXPECT_EQ(entry.letter, position(entry));
  EXPECT_EQ(mine[1].letter, mine[0].letter + 1);
  EXPECT_EQ(mine[2].letter, mine[0].letter + 2);
  EXPECT_EQ(mine[0].diskNumber, mine[2].diskNumber);

  // Detaching comes after the listing was taken, so `all` still names volumes that no longer
  // exist.
  loop.reset();
  std::vector<VolumeEntry> vanished;
  catalog.FindVanishedVolumes(all, vanished);
  const std::vector<VolumeEntry> vanishedMine = EntriesOf(vanished, name);
  ASSERT_EQ(vanishedMine.size(), mine.size());
  for (size_t i = 0; i < mine.size(); ++i) EXPECT_EQ(vanishedMine[i].start, mine[i].start);
  // Other tests may detach their own devices meanwhile; nothing that is
  // still attached may be reported.
  std::vector<VolumeEntry> now;
  catalog.ListVolumes(now);
  for (const VolumeEntry& gone : vanished) {
    for (const VolumeEntry& present : now) {
      // A loop device name can be used again after a detach, so name and start alone could match a
      // new disk. The disk sequence has to agree as well before an entry counts as still present.
      EXPECT_FALSE(present.diskName == gone.diskName && present.diskSequence == gone.diskSequence &&
                   present.start == gone.start)
          << gone.devicePath;
    }
  }
}

}  // namespace
}  // namespace zelvo
