// Copying media into image files: bytes, windows, progress and estimate,
// cancellation, read errors (zeros, the copy goes on), truncation and the destination checks.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "storage/disk_image.h"
#include "storage/error_codes.h"
#include "storage/medium.h"
#include "storage/rescue_map.h"
#include "tests/support/fault_medium.h"
#include "tests/support/image_tools.h"
#include "tests/support/partitioned_disk.h"
#include "tests/support/test_support.h"

namespace zelvo {
namespace {
namespace fs = std::filesystem;

// One recorded call of the progress callback. done and total are counted in sectors of the source,
// not in bytes.
struct ProgressCall {
  int32_t percent;
  uint64_t done;
  uint64_t total;
  int32_t secondsLeft;
};

TEST(DiskImageTest, CopiesTheWindowAndCutsALongerDestinationToIt) {
  test::TempDir dir;
  const std::vector<uint8_t> bytes = test::PatternBytes(3 * 65536 + 4096, 7);
  MemoryMedium medium(bytes);
  const fs::path image = dir / "window.img";
  // 1 MiB of 0xEE against a window of 132608 bytes: without the cut, old bytes would remain after
  // the copied ones.
  test::WriteFileBytes(image, std::vector<uint8_t>(1 << 20, 0xEE));  // older, longer file
  std::vector<ProgressCall> calls;
  // Sectors 8 to 266, 259 in all. With chunks of 128 sectors the copy takes steps of 128, 128 and
  // 3, hence three progress calls below.
  const ImageSource source{"", 8, 2 * 128 + 3, 512};  // 2 whole chunks and 3 sectors
  ASSERT_EQ(CopyMediumToImage(medium, source, image,
                              [&](int32_t p, uint64_t d, uint64_t t, int32_t s) {
                                calls.push_back({p, d, t, s});
                                return 0;
                              }),
            0);
  // Comparing whole vectors checks the length too, so a leftover tail of the older file fails
  // here.
  EXPECT_EQ(test::ReadFileBytes(image),
            std::vector<uint8_t>(bytes.begin() + 8 * 512, bytes.begin() + (8 + 259) * 512));
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].done, 128u);
  // 128 * 100 / 259 is 49.4, cut to 49.
  EXPECT_EQ(calls[0].percent, 49);
  EXPECT_EQ(calls[2].done, 259u);
  EXPECT_EQ(calls[2].percent, 100);
  for (const ProgressCall& call : calls) EXPECT_EQ(call.total, 259u);

  // 4096-byte sectors: the same bytes, counted in the larger unit.
  MemoryMedium large(bytes, "large", 4096);
  const fs::path largeImage = dir / "large.img";
  // 17 sectors of 4096 bytes are 69632 bytes, more than one 64 KiB chunk, so the larger unit also
  // crosses a chunk border. The empty callback means no progress is reported.
  ASSERT_EQ(CopyMediumToImage(large, ImageSource{"", 1, 17, 4096}, largeImage, {}), 0);
  EXPECT_EQ(test::ReadFileBytes(largeImage), std::vector<uint8_t>(bytes.begin() + 4096, bytes.begin() + 18 * 4096));
}

TEST(DiskImageTest, EstimateStartsAfterFiveSecondsAndStopEndsTheCopy) {
  test::TempDir dir;
  const std::vector<uint8_t> bytes = test::PatternBytes(10 * 65536, 3);
  MemoryMedium medium(bytes);
  // A clock in milliseconds that moves only when the callback moves it, so the estimate does not
  // depend on how fast the test runs.
  uint64_t clock = 1000000;
  std::vector<ProgressCall> calls;
  const auto callback = [&](int32_t p, uint64_t d, uint64_t t, int32_t s) {
    calls.push_back({p, d, t, s});
    clock += 1000;  // each chunk takes one second
    // A result other than 0 ends the copy and becomes its result. The seventh chunk is already
    // written when its call comes, so it counts as done.
    return calls.size() == 7 ? kScanCancelled : 0;
  };
  const fs::path image = dir / "stopped.img";
  EXPECT_EQ(CopyMediumToImage(medium, ImageSource{"", 0, 10 * 128, 512}, image, callback, [&] { return clock; }),
            kScanCancelled);
  ASSERT_EQ(calls.size(), 7u);
  // The first five calls see 0 to 4 seconds elapsed, too little for an estimate, which is reported
  // as -1.
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(calls[i].secondsLeft, -1) << i;
  // After 5 s, 6 chunks of 64 KiB are done at 6 chunks / 5 s; 4 remain.
  EXPECT_EQ(calls[5].secondsLeft, static_cast<int32_t>((4 * 65536) / (6 * 65536 / 5)));
  EXPECT_EQ(calls[6].secondsLeft, calls[5].secondsLeft) << "the estimate is renewed every 5 s only";
  // The stopped image has the full length: what was copied, then zeros,
  // and its map to resume from.
  std::vector<uint8_t> expected(bytes.begin(), bytes.begin() + 7 * 65536);
  // The three chunks never reached must read as zeros at full length, so that a resume can fill
  // them in place.
  expected.resize(bytes.size(), 0);
  EXPECT_EQ(test::ReadFileBytes(image), expected);
  RescueMap map;
  ASSERT_EQ(ReadRescueMap(RescueMapPath(image), bytes.size(), map), 0);
  // The map counts bytes while the callback counts sectors: 7 chunks are 458752 bytes here but 896
  // sectors there.
  EXPECT_EQ(map.Totals().finished, 7u * 65536);
  EXPECT_EQ(map.Totals().nonTried, 3u * 65536);
}

TEST(DiskImageTest, AReadErrorLeavesZerosAndTheCopyGoesOnToTheEnd) {
  test::TempDir dir;
  const std::vector<uint8_t> bytes = test::PatternBytes(8 * 65536, 5);
  test::FaultPlan plan;
  // Sector 401, with readable sectors before and after it in the same chunk: the copy must save
  // those 127 and not give up the whole chunk.
  plan.badSectors = {3 * 128 + 17};  // inside the fourth chunk
  test::FaultInjectingMedium medium(std::make_shared<MemoryMedium>(bytes), plan);
  const fs::path image = dir / "holed.img";
  // Filled with 0xEE so that a hole merely skipped, and not written as zeros, would show the old
  // bytes.
  test::WriteFileBytes(image, std::vector<uint8_t>(16 * 65536, 0xEE));
  std::vector<ProgressCall> calls;
  EXPECT_EQ(CopyMediumToImage(medium, ImageSource{"", 0, 8 * 128, 512}, image,
                              [&](int32_t p, uint64_t d, uint64_t t, int32_t s) {
                                calls.push_back({p, d, t, s});
                                return 0;
                              }),
            kErrorReadFault);
  std::vector<uint8_t> expected = bytes;
  std::fill_n(expected.begin() + (3 * 128 + 17) * 512, 512, 0);
  EXPECT_EQ(test::ReadFileBytes(image), expected);
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().percent, 100);
  // The unreadable sector counts as done as well; otherwise progress would stop short of 100
  // percent.
  EXPECT_EQ(calls.back().done, 8u * 128);
  RescueMap map;
  ASSERT_EQ(ReadRescueMap(RescueMapPath(image), bytes.size(), map), 0);
  EXPECT_EQ(map.Totals().bad, 512u);
}

TEST(DiskImageTest, WindowPastTheEndAndUncreatableDestinationFail) {
  test::TempDir dir;
  MemoryMedium medium(test::PatternBytes(64 * 512, 1));
  // Sectors 60 to 64 are asked of a medium whose last sector is 63. The window is checked before
  // the destination is created, so no file is left behind.
  EXPECT_EQ(CopyMediumToImage(medium, ImageSource{"", 60, 5, 512}, dir / "a.img", {}), kErrorInvalidParameter);
  EXPECT_FALSE(fs::exists(dir / "a.img"));
  // A missing parent folder is not created for the caller.
  EXPECT_EQ(CopyMediumToImage(medium, ImageSource{"", 0, 4, 512}, dir / "missing/a.img", {}), kErrorFileNotFound);
  // An empty window is no error: it succeeds and leaves an empty file.
  EXPECT_EQ(CopyMediumToImage(medium, ImageSource{"", 0, 0, 512}, dir / "empty.img", {}), 0);
  EXPECT_EQ(fs::file_size(dir / "empty.img"), 0u);
}

TEST(DiskImageTest, VolumeLimitsAndFreeSpace) {
  constexpr uint64_t kGiB = uint64_t{1} << 30;
  const uint64_t plenty = 100 * kGiB;
  // freeBytes is a pointer so that null can say the free space is unknown; the space check is then
  // passed over, as in the last case. The limits themselves are inclusive: exactly 4 GiB is
  // accepted on FAT32 and one byte more is not. Free space is stricter, as an image that would use
  // all of it is refused.
  struct Case {
    const char* fileSystem;
    uint64_t size;
    const uint64_t* freeBytes;
    const char* expected;
  } const cases[] = {
      {"FAT32", 4 * kGiB + 1, &plenty, kMsgFat32TooSmall}, {"FAT32", 4 * kGiB, &plenty, nullptr},
      {"fat32", 4 * kGiB + 1, &plenty, kMsgFat32TooSmall}, {"FAT32", 3 * kGiB, &plenty, nullptr},
      {"FAT", 2 * kGiB + 1, &plenty, kMsgFatTooSmall},     {"FAT", 2 * kGiB, &plenty, nullptr},
      {"exFAT", 8 * kGiB, &plenty, nullptr},               {"ext4", 8 * kGiB, &plenty, nullptr},
      {"ext4", plenty, &plenty, kMsgNotEnoughSpace},       {"ext4", plenty - 1, &plenty, nullptr},
      {"ext4", plenty, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    // Null means accepted. Both sides are turned into a word so that a mismatch prints readable
    // text.
    const char* got = VolumeRefusal(c.fileSystem, c.size, c.freeBytes);
    EXPECT_STREQ(got ? got : "accepted", c.expected ? c.expected : "accepted") << c.fileSystem << " " << c.size;
  }
}

TEST(DiskImageTest, ImageFileIsNotCopiedOntoItself) {
  test::TempDir dir;
  const fs::path image = dir / "source.img";
  test::WriteFileBytes(image, test::PatternBytes(64 * 512, 2));
  ImageSource source;
  ASSERT_EQ(DescribeImageSource(image, source), 0);
  EXPECT_EQ(source.sectorCount, 64u);
  EXPECT_EQ(CheckImageDestination(source, image).messageKey, kMsgDestinationOnSource);
  // The link has another name but leads to the same file, so comparing the paths as text would not
  // find the overlap.
  fs::create_symlink(image, dir / "alias.img");
  EXPECT_EQ(CheckImageDestination(source, dir / "alias.img").messageKey, kMsgDestinationOnSource);
  EXPECT_EQ(CreateImageFromPath(image, dir / "alias.img", {}), kErrorAccessDenied);
  // The refusal has to come before the destination is opened for writing, since cutting it would
  // empty the source through the link.
  EXPECT_EQ(fs::file_size(image), 64u * 512) << "the source is untouched";
  EXPECT_TRUE(CheckImageDestination(source, dir / "copy.img").accepted);
  ASSERT_EQ(CreateImageFromPath(image, dir / "copy.img", {}), 0);
  EXPECT_EQ(test::ReadFileBytes(dir / "copy.img"), test::ReadFileBytes(image));
}

TEST(DiskImageLoopTest, PartitionImageIsTheBytesAndSourceDestinationsAreRefused) {
  for (const char* tool : {"partx", "sfdisk", "mkfs.fat", "mkntfs", "cmp"}) ZELVO_REQUIRE_TOOL(tool);
  using L = test::PartitionedDiskLayout;
  test::TempDir dir;
  ASSERT_TRUE(test::MakePartitionedDiskImage(dir / "disk.img"));
  std::optional<test::LoopDevice> loop;
  ZELVO_ATTACH_LOOP(loop, dir / "disk.img", 512, true);
  const fs::path fatNode = loop->Partition(1);
  const fs::path ntfsNode = loop->Partition(2);

  ImageSource fat;
  ASSERT_EQ(DescribeImageSource(fatNode, fat), 0);
  // A partition is described as a window on its disk: the path is the disk's, and the start and
  // length pick the partition out.
  EXPECT_EQ(fat.path, loop->Device());
  EXPECT_EQ(fat.firstSector, L::kFatStart);
  EXPECT_EQ(fat.sectorCount, L::kFatSectors);
  const fs::path image = dir / "fat.img";
  ASSERT_EQ(CreateImageFromPath(fatNode, image, {}), 0);
  // Compared with the partition node itself, so a wrong start sector in the window cannot go
  // unnoticed.
  test::RunToolOrFail({"cmp", image.string(), fatNode.string()});

  ImageSource whole;
  ASSERT_EQ(DescribeImageSource(loop->Device(), whole), 0);
  EXPECT_EQ(whole.sectorCount, L::kDiskSectors);
  // Overlap counts in both directions: a partition lies inside the whole disk as source, and below
  // the whole disk contains the partition as source.
  EXPECT_EQ(CheckImageDestination(whole, ntfsNode).messageKey, kMsgDestinationOnSource);
  EXPECT_EQ(CheckImageDestination(fat, fatNode).messageKey, kMsgDestinationOnSource);
  EXPECT_EQ(CheckImageDestination(fat, loop->Device()).messageKey, kMsgDestinationOnSource);
  // The second partition shares no sector with the first, so here the refusal comes from its being
  // a device and not from an overlap.
  const DestinationVerdict device = CheckImageDestination(fat, ntfsNode);
  EXPECT_FALSE(device.accepted) << "a device is never a destination";
  EXPECT_EQ(device.result, kErrorAccessDenied);

  // Files on a file system mounted from the source (through FUSE).
  std::optional<test::NtfsMount> ntfsMount;
  // The mount is declared after the loop device and so goes first if the test ends early; the
  // device stays attached as long as it is mounted.
  ZELVO_MOUNT_NTFS(ntfsMount, ntfsNode, dir / "ntfs");
  const fs::path mount = ntfsMount->Dir();
  EXPECT_EQ(CheckImageDestination(whole, mount / "disk.img").messageKey, kMsgDestinationOnSource);
  ImageSource ntfs;
  ASSERT_EQ(DescribeImageSource(ntfsNode, ntfs), 0);
  EXPECT_EQ(CheckImageDestination(ntfs, mount / "ntfs.img").messageKey, kMsgDestinationOnSource);
  // A descriptor of the mounted folder is enough here, because a file on that file system would
  // report the same device.
  const int folder = ::open(mount.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  EXPECT_TRUE(DestinationOnSource(ntfs, folder)) << "the open destination is checked by its device";
  EXPECT_FALSE(DestinationOnSource(fat, folder)) << "another partition of the disk is no overlap";
  ::close(folder);
  // A link elsewhere that leads onto the source.
  fs::create_symlink(mount / "new.img", dir / "link.img");
  // The link itself lies in a folder off the source; only following it shows where the bytes would
  // land.
  EXPECT_EQ(CheckImageDestination(whole, dir / "link.img").messageKey, kMsgDestinationOnSource);
  EXPECT_EQ(CreateImageFromPath(loop->Device(), dir / "link.img", {}), kErrorAccessDenied);
  // The folder descriptor is closed by now, as an open one can keep the file system busy and make
  // the unmount fail.
  EXPECT_TRUE(ntfsMount->Unmount());
}


// The desktop program's copy goes where the user confirmed replacing a
// file: an image of another medium with its map beside it is replaced, not
// resumed from.
TEST(DiskImage, AConfirmedReplaceStartsANewCopy) {
  test::TempDir dir;
  const fs::path image = dir / "c.img";
  // Both media have the same size, 512 sectors, so the length of the old image and its map cannot
  // show that the medium changed.
  MemoryMedium cardA(test::PatternBytes(256 * 1024, 31));
  MemoryMedium cardB(test::PatternBytes(256 * 1024, 32));
  ASSERT_EQ(CopyMediumToImage(cardA, ImageSource{"", 0, 512, 512}, image, {}), 0);
  // Makes sure there is a map the second copy could wrongly resume from. With all of it finished,
  // a resume would copy nothing and leave the bytes of cardA.
  ASSERT_TRUE(fs::exists(RescueMapPath(image)));
  ASSERT_EQ(CopyMediumToImage(cardB, ImageSource{"", 0, 512, 512}, image, {}), 0);
  EXPECT_EQ(test::ReadFileBytes(image), cardB.Bytes());
}

}  // namespace
}  // namespace zelvo
