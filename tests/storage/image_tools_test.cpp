// The image builders other tests stand on: they must put real, readable
// file systems where the options say.
#include "tests/support/image_tools.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/test_support.h"

namespace zelvo::test {
namespace {

TEST(ImageTools, FatVolumeAtAnOffsetRoundTripsThroughMtools) {
  ZELVO_REQUIRE_TOOL("mkfs.fat");
  ZELVO_REQUIRE_TOOL("mcopy");
  TempDir dir;
  const auto image = dir / "disk.img";
  // The volume starts 1 MiB into the file and is 8 MiB long, so the image must come out at exactly
  // 9 MiB, 9,437,184 bytes.
  const FatImageOptions options{.fatBits = 16, .volumeBytes = 8 << 20, .sectorsPerCluster = 1,
                                .label = "TESTVOL", .offsetBytes = 1 << 20};
  ASSERT_TRUE(MakeFatImage(image, options));
  const std::vector<uint8_t> bytes = ReadFileBytes(image);
  ASSERT_EQ(bytes.size(), (1u << 20) + (8u << 20));
  // These are the last two bytes of the volume's own first sector, the boot signature, at
  // 1,048,576 + 510 and + 511. Byte 510 of the file would hold 0x55 instead if the offset were
  // ignored.
  EXPECT_EQ(bytes[(1 << 20) + 510], 0x55);
  EXPECT_EQ(bytes[(1 << 20) + 511], 0xAA);
  EXPECT_EQ(bytes[510], 0);  // nothing written before the volume

  const FatVolume volume{image, options.offsetBytes};
  // With 512-byte clusters, 5000 bytes fill nine and use 392 bytes of a tenth, so a copy rounded
  // up to whole clusters would not compare equal.
  const std::vector<uint8_t> content = PatternBytes(5000, 3);
  ASSERT_TRUE(FatMakeDir(volume, "/Videos"));
  ASSERT_TRUE(FatWriteFile(volume, "/Videos/clip.mp4", content));
  ASSERT_TRUE(FatCopyOut(volume, "/Videos/clip.mp4", dir / "back"));
  EXPECT_EQ(ReadFileBytes(dir / "back"), content);
  ASSERT_TRUE(FatDelete(volume, "/Videos/clip.mp4"));
  EXPECT_FALSE(FatCopyOut(volume, "/Videos/clip.mp4", dir / "gone"));
  ASSERT_TRUE(FatDeleteTree(volume, "/Videos"));
}

TEST(ImageTools, NtfsMountWritesEverythingBeforeUnmountReturns) {
  ZELVO_REQUIRE_TOOL("mkntfs");
  ZELVO_REQUIRE_TOOL("ntfscat");
  TempDir dir;
  const auto image = dir / "ntfs.img";
  ASSERT_TRUE(MakeNtfsImage(image, {.label = "NTFSVOL"}));
  const std::vector<uint8_t> content = PatternBytes(70000, 9);
  {
    std::optional<NtfsMount> mount;
    ZELVO_MOUNT_NTFS(mount, image, dir / "mnt");
    WriteFileBytes(mount->Dir() / "movie.avi", content);
    // ntfscat reads the image itself, not the mounted folder, so the data must have reached the
    // image by the time this returns.
    ASSERT_TRUE(mount->Unmount());
  }
  const ToolResult cat = RunTool({"ntfscat", image.string(), "movie.avi"});
  ASSERT_EQ(cat.exitCode, 0) << cat.output;
  EXPECT_EQ(std::vector<uint8_t>(cat.output.begin(), cat.output.end()), content);
}

}  // namespace
}  // namespace zelvo::test
