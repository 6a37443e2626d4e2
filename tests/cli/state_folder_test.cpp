// The program's own files (scan logs, the saved-scan list, preview copies)
// never land on the medium being scanned: a user undeleting from the disk
// that holds their home folder gets the file back, and the medium is not
// changed by a single byte. Where the usual folder cannot be used the scans
// still run, or refuse before writing anything.
#include <sys/mount.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "app/session.h"
#include "tests/support/image_tools.h"
#include "tests/support/test_support.h"

namespace zelvo {
namespace {
namespace fs = std::filesystem;

const std::string kJpeg("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 20);

std::vector<uint8_t> Photo() {
  std::vector<uint8_t> bytes = test::PatternBytes(40000, 65);
  std::copy(kJpeg.begin(), kJpeg.end(), bytes.begin());
  return bytes;
}

std::string Sha256(const fs::path& file) {
  test::RunTool({"sync"});
  const std::string out = test::RunToolOrFail({"sha256sum", file.string()});
  return out.substr(0, out.find(' '));
}

// zelvo with HOME in `home` and nothing else naming a data folder.
test::ToolResult ZelvoAt(const fs::path& home, std::vector<std::string> args) {
  std::vector<std::string> argv{"env", "-u", "XDG_DATA_HOME", "-u", "XDG_RUNTIME_DIR", "HOME=" + home.string(),
                                ZELVO_CLI_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return test::RunTool(argv);
}

// The file system of a volume mounted the ways a user's disk is: ntfs-3g
// names the device as its source, fusefat names only itself.
enum class Volume { kNtfs, kFat };

class OwnFilesOffTheMedium : public testing::TestWithParam<Volume> {
 protected:
  void SetUp() override {
    if (GetParam() == Volume::kNtfs) {
      ZELVO_REQUIRE_TOOL("mkntfs");
      ASSERT_TRUE(test::MakeNtfsImage(image_, {.volumeBytes = 16 << 20}));
      if (const std::string why = test::NtfsMount::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    } else {
      ZELVO_REQUIRE_TOOL("mkfs.fat");
      ZELVO_REQUIRE_TOOL("mcopy");
      ASSERT_TRUE(test::MakeFatImage(image_, {.fatBits = 16, .volumeBytes = 16 << 20, .sectorsPerCluster = 1}));
      if (const std::string why = test::FuseFatMount::Unavailable(); !why.empty()) GTEST_SKIP() << why;
      // fusefat keeps what it writes until it unmounts: the photo is
      // written and deleted before, the way a camera leaves a card.
      const test::FatVolume volume{image_, 0};
      ASSERT_TRUE(test::FatMakeDir(volume, "/home"));
      ASSERT_TRUE(test::FatWriteFile(volume, "/home/holiday.jpg", photo_));
      ASSERT_TRUE(test::FatDelete(volume, "/home/holiday.jpg"));
    }
    ZELVO_ATTACH_LOOP(loop_, image_, 512, false, /*writable=*/true);
    if (GetParam() == Volume::kNtfs) {
      ntfs_.emplace(loop_->Device(), mnt_);
      ASSERT_TRUE(ntfs_->Mounted()) << ntfs_->Error();
    } else {
      fat_.emplace(loop_->Device(), mnt_);
      ASSERT_TRUE(fat_->Mounted()) << fat_->Error();
    }
    if (ntfs_) {
      fs::create_directories(mnt_ / "home");
      test::WriteFileBytes(mnt_ / "home" / "holiday.jpg", photo_);
      test::RunTool({"sync"});
      fs::remove(mnt_ / "home" / "holiday.jpg");
    }
  }

  void TearDown() override {
    if (ntfs_) ntfs_->Unmount();
    if (fat_) fat_->Unmount();
  }

  test::TempDir dir_;
  fs::path image_ = dir_ / "disk.img";
  fs::path mnt_ = dir_ / "mnt";
  std::vector<uint8_t> photo_ = Photo();
  std::optional<test::LoopDevice> loop_;
  std::optional<test::NtfsMount> ntfs_;
  std::optional<test::FuseFatMount> fat_;
};

TEST_P(OwnFilesOffTheMedium, ScansPreviewAndRecoveryLeaveTheMediumAsItWas) {
  const fs::path home = mnt_ / "home";
  const std::string device = loop_->Device().string();
  const std::string before = Sha256(image_);

  const test::ToolResult quick = ZelvoAt(home, {"scan", device});
  EXPECT_EQ(quick.exitCode, 0) << quick.output;
  EXPECT_NE(quick.output.find("oliday.jpg"), std::string::npos) << quick.output;
  const test::ToolResult deep = ZelvoAt(home, {"scan", device, "--deep", "--restart"});
  EXPECT_EQ(deep.exitCode, 0) << deep.output;
  EXPECT_NE(deep.output.find("lies on the medium being scanned; this scan keeps its logs in"), std::string::npos)
      << deep.output;
  EXPECT_EQ(deep.output.find("ZelvoVideoRecovery/ScanLog"), std::string::npos) << "lists its own logs\n"
                                                                                 << deep.output;

  // A preview, as the desktop program takes one, in this process.
  {
    const char* oldHome = std::getenv("HOME");
    const std::string savedHome = oldHome != nullptr ? oldHome : "";
    ::setenv("HOME", home.c_str(), 1);
    test::ScopedDataHome unused;  // restores XDG_DATA_HOME afterwards
    ::unsetenv("XDG_DATA_HOME");
    app::ScanSession session;
    ASSERT_TRUE(session.Open(device));
    ASSERT_TRUE(session.CreateEngine(ScanKind::kQuick)) << session.Problem().message;
    EXPECT_EQ(session.Scan(nullptr, {}), 0);
    session.List();
    const FoundFileRecord* photo = nullptr;
    for (const app::ListedRecord& listed : session.Listed()) {
      if (listed.entry.record.Name().find("oliday.jpg") != std::string::npos) photo = &listed.entry.record;
    }
    ASSERT_NE(photo, nullptr);
    fs::path copy;
    int32_t size = 0;
    EXPECT_EQ(session.Engine()->ExtractPreview(*photo, copy, nullptr, size, {}), 0);
    EXPECT_EQ(test::ReadFileBytes(copy), photo_);
    EXPECT_NE(copy.string().rfind(mnt_.string(), 0), 0u) << copy;
    std::error_code ec;
    fs::remove(copy, ec);
    ::setenv("HOME", savedHome.c_str(), 1);
  }

  const fs::path out = dir_ / "out";
  const test::ToolResult recover = ZelvoAt(home, {"recover", device, "--to", out.string()});
  EXPECT_EQ(recover.exitCode, 0) << recover.output;
  // A deleted FAT entry has lost its first letter: the photo is told by its bytes.
  bool back = false;
  for (const auto& entry : fs::recursive_directory_iterator(out)) {
    back = back || (entry.is_regular_file() && test::ReadFileBytes(entry.path()) == photo_);
  }
  EXPECT_TRUE(back) << recover.output;
  EXPECT_FALSE(fs::exists(home / ".local")) << "the state folder was made on the medium";
  EXPECT_EQ(Sha256(image_), before) << "the medium changed";
}

INSTANTIATE_TEST_SUITE_P(Mounted, OwnFilesOffTheMedium, testing::Values(Volume::kNtfs, Volume::kFat),
                         [](const auto& info) { return info.param == Volume::kNtfs ? "Ntfs3g" : "Fusefat"; });

// The deleted clip in a listing, whatever case its short name is shown in.
bool ListsTheClip(std::string output) {
  for (char& c : output) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return output.find("lip.mp4") != std::string::npos;
}

// Without root: the usual folder cannot be used, and the scans go on.
class StateFolderFallback : public testing::Test {
 protected:
  void SetUp() override {
    ZELVO_REQUIRE_TOOL("mkfs.fat");
    ZELVO_REQUIRE_TOOL("mcopy");
    ASSERT_TRUE(test::MakeFatImage(volume_.image, {.fatBits = 16, .volumeBytes = 8 << 20, .sectorsPerCluster = 1}));
    ASSERT_TRUE(test::FatWriteFile(volume_, "/CLIP.MP4", test::PatternBytes(9000, 5)));
    ASSERT_TRUE(test::FatDelete(volume_, "/CLIP.MP4"));
  }

  test::TempDir dir_;
  test::FatVolume volume_{dir_ / "card.img", 0};
};

TEST_F(StateFolderFallback, AHomeThatIsNotThereIsNotMade) {
  const fs::path home = dir_ / "no" / "home";
  const test::ToolResult quick = ZelvoAt(home, {"scan", volume_.image.string()});
  EXPECT_EQ(quick.exitCode, 0) << quick.output;
  EXPECT_TRUE(ListsTheClip(quick.output)) << quick.output;
  const test::ToolResult deep = ZelvoAt(home, {"scan", volume_.image.string(), "--deep", "--restart"});
  EXPECT_EQ(deep.exitCode, 0) << deep.output;
  EXPECT_NE(deep.output.find("its home folder does not exist); this scan keeps its logs in"), std::string::npos)
      << deep.output;
  EXPECT_FALSE(fs::exists(dir_ / "no"));
}

TEST_F(StateFolderFallback, AReadOnlyStateFolderStillAllowsAQuickScan) {
  const fs::path data = dir_ / "data";
  fs::create_directories(data);
  bool mounted = false;
  if (test::IsRoot()) {
    // Permissions do not stop root: a read-only file system does.
    mounted = ::mount("tmpfs", data.c_str(), "tmpfs", MS_RDONLY, nullptr) == 0;
    if (!mounted) GTEST_SKIP() << "cannot mount a read-only tmpfs";
  } else {
    fs::permissions(data, fs::perms::owner_read | fs::perms::owner_exec);
  }
  const test::ToolResult quick =
      test::RunTool({"env", "XDG_DATA_HOME=" + data.string(), ZELVO_CLI_PATH, "scan", volume_.image.string()});
  EXPECT_EQ(quick.exitCode, 0) << quick.output;
  EXPECT_TRUE(ListsTheClip(quick.output)) << quick.output;
  if (mounted) ::umount(data.c_str());
  fs::permissions(data, fs::perms::owner_all);
}

TEST_F(StateFolderFallback, StateOptionHoldsTheDeepScanAndAFolderOnTheTargetIsRefused) {
  const fs::path state = dir_ / "state";
  const test::ToolResult deep = test::RunTool(
      {ZELVO_CLI_PATH, "scan", volume_.image.string(), "--deep", "--restart", "--state", state.string()});
  EXPECT_EQ(deep.exitCode, 0) << deep.output;
  EXPECT_TRUE(fs::exists(state / "ScanLog" / "config")) << deep.output;

  if (const std::string why = test::LoopDevice::Unavailable(); !why.empty()) GTEST_SKIP() << why;
  if (const std::string why = test::FuseFatMount::Unavailable(); !why.empty()) GTEST_SKIP() << why;
  std::optional<test::LoopDevice> loop;
  ZELVO_ATTACH_LOOP(loop, volume_.image, 512, false, /*writable=*/true);
  test::FuseFatMount mount(loop->Device(), dir_ / "mnt");
  ASSERT_TRUE(mount.Mounted()) << mount.Error();
  const test::ToolResult refused =
      test::RunTool({ZELVO_CLI_PATH, "scan", loop->Device().string(), "--state", (mount.Dir() / "state").string()});
  EXPECT_EQ(refused.exitCode, 8) << refused.output;
  EXPECT_NE(refused.output.find("lies on the medium being scanned"), std::string::npos) << refused.output;
  EXPECT_NE(refused.output.find("--state DIR"), std::string::npos) << refused.output;
  EXPECT_FALSE(fs::exists(mount.Dir() / "state"));
}

}  // namespace
}  // namespace zelvo
