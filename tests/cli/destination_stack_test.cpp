// Destinations whose file system is stored in the medium being read, through
// partitions, loop devices and FUSE mounts: `zelvo recover` (quick and deep)
// and `zelvo image` refuse them before creating anything, naming both.
#include <gtest/gtest.h>

#include <optional>

#include "app/destination_check.h"
#include "app/scan_target.h"
#include "storage/disk_image.h"
#include "tests/support/image_tools.h"
#include "tests/support/partitioned_disk.h"
#include "tests/support/test_support.h"

namespace zelvo {
namespace {
namespace fs = std::filesystem;

class DestinationStackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"partx", "sfdisk", "mkfs.fat", "mkntfs"}) ZELVO_REQUIRE_TOOL(tool);
    ASSERT_TRUE(test::MakePartitionedDiskImage(image_));
    // Writable, as a user's disk image would be: only the refusal keeps
    // the output out of it.
    ZELVO_ATTACH_LOOP(loop_, image_, 512, true, /*writable=*/true);
    ZELVO_MOUNT_NTFS(mount_, loop_->Partition(2), dir_ / "mnt");
  }

  test::ToolResult Zelvo(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"env", "XDG_DATA_HOME=" + home_.path().string(), ZELVO_CLI_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return test::RunTool(argv);
  }

  // The command is refused in one line that names `target` and the
  // destination, and nothing is made at the destination.
  void ExpectRefused(const std::vector<std::string>& args, const std::string& target, const fs::path& destination) {
    const test::ToolResult run = Zelvo(args);
    EXPECT_NE(run.exitCode, 0) << run.output;
    EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
    EXPECT_NE(run.output.find(target), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(destination.string()), std::string::npos) << run.output;
    EXPECT_FALSE(fs::exists(destination)) << run.output;
  }

  test::TempDir dir_;
  test::ScopedDataHome home_;
  fs::path image_ = dir_ / "disk.img";
  std::optional<test::LoopDevice> loop_;
  std::optional<test::NtfsMount> mount_;
};

TEST_F(DestinationStackTest, OutputIntoAPartitionOfTheImageIsRefused) {
  const fs::path out = mount_->Dir() / "out";
  ExpectRefused({"recover", image_.string(), "--to", out.string()}, image_.string(), out);
  ExpectRefused({"recover", image_.string(), "--deep", "--to", out.string()}, image_.string(), out);
  ExpectRefused({"image", image_.string(), "--out", out.string()}, image_.string(), out);
  // The whole loop disk is the same medium by another name.
  ExpectRefused({"recover", loop_->Device().string(), "--to", out.string()}, loop_->Device().string(), out);
  // So is the partition, however it is named.
  const std::string second = image_.string() + "@2";
  ExpectRefused({"recover", second, "--to", out.string()}, second, out);
  ExpectRefused({"recover", second, "--deep", "--to", out.string()}, second, out);
  ExpectRefused({"recover", image_.string(), "--partition", "2", "--to", out.string()}, image_.string(), out);
  ExpectRefused({"recover", loop_->Partition(2).string(), "--to", out.string()}, loop_->Partition(2).string(), out);

  // The other partition of the disk is no overlap.
  app::OpenedTarget fat;
  ASSERT_EQ(app::OpenTarget(loop_->Partition(1).string(), fat), 0);
  EXPECT_EQ(app::DestinationOnMedium(out, fat), "");
  app::OpenedTarget ntfs;
  ASSERT_EQ(app::OpenTarget(loop_->Partition(2).string(), ntfs), 0);
  EXPECT_NE(app::DestinationOnMedium(out, ntfs), "");
  EXPECT_EQ(app::DestinationOnMedium(dir_ / "elsewhere", ntfs), "");
  ImageSource fatSource;
  ASSERT_EQ(DescribeImageSource(loop_->Partition(1), fatSource), 0);
  EXPECT_NE(CheckImageDestination(fatSource, out / "fat.img").messageKey, kMsgDestinationOnSource);
  EXPECT_TRUE(mount_->Unmount());
}

// An image file kept on the scanned medium and mounted through FUSE: the
// mount is followed to its file, and the file to the medium that holds it.
TEST_F(DestinationStackTest, OutputIntoAnImageStoredOnTheMediumIsRefused) {
  const fs::path inner = mount_->Dir() / "inner.img";
  ASSERT_TRUE(test::MakeNtfsImage(inner, {.volumeBytes = 2 << 20}));
  std::optional<test::NtfsMount> innerMount;
  ZELVO_MOUNT_NTFS(innerMount, inner, dir_ / "inner");
  const fs::path out = innerMount->Dir() / "out";
  ExpectRefused({"recover", image_.string(), "--to", out.string()}, image_.string(), out);
  ExpectRefused({"image", loop_->Device().string(), "--out", out.string()}, loop_->Device().string(), out);
  ExpectRefused({"recover", inner.string(), "--to", out.string()}, inner.string(), out);
  EXPECT_TRUE(innerMount->Unmount());
  EXPECT_TRUE(mount_->Unmount());
}

}  // namespace
}  // namespace zelvo
