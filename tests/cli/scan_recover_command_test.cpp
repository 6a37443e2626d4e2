// `zelvo scan` and `zelvo recover` through the built program, on a real FAT
// image with a deleted file whose long name was crafted to climb out of the
// destination.
#include <sys/mount.h>

#include <filesystem>
#include <optional>
#include <sstream>

#include "app/destination_check.h"
#include "app/scan_target.h"
#include "tests/support/image_tools.h"
#include "tests/support/media_samples.h"
#include "tests/support/partitioned_disk.h"
#include "tests/support/cli_output.h"
#include "tests/support/test_support.h"

namespace zelvo {
namespace {
namespace fs = std::filesystem;
using test::RunTool;

using test::Lines;

std::vector<uint8_t> Jpeg(size_t length, uint32_t seed) { return test::JpegBytes(length, seed); }

// Each test gets a fresh 8 MiB FAT16 image with three deleted files, one live file and the live
// folder DCIM. SetUp runs before the test body, which then drives the built program through
// Zelvo() and compares its output and the files it writes with photo_, clip_ and note_.
class ScanRecoverCommand : public testing::Test {
 protected:
  void SetUp() override {
    ZELVO_REQUIRE_TOOL("mkfs.fat");
    ZELVO_REQUIRE_TOOL("mcopy");
    volume_.image = dir_ / "card.img";
    ASSERT_TRUE(test::MakeFatImage(volume_.image, {.fatBits = 16, .volumeBytes = 8 << 20, .sectorsPerCluster = 1}));
    // The three contents differ in length and seed, so a size in a listing or a byte comparison
    // tells which file came back.
    photo_ = Jpeg(5000, 1);
    clip_ = test::PatternBytes(7000, 2);
    note_ = test::PatternBytes(600, 3);
    ASSERT_TRUE(test::FatMakeDir(volume_, "/DCIM"));
    ASSERT_TRUE(test::FatWriteFile(volume_, "/DCIM/Summer Photo.jpg", photo_));
    ASSERT_TRUE(test::FatWriteFile(volume_, "/Video Clip.mp4", clip_));
    // The name is exactly 13 characters, what a single long-name entry holds, so the whole name
    // can be patched in one place. Its first nine characters are replaced below and ".txt" stays.
    ASSERT_TRUE(test::FatWriteFile(volume_, "/qqqq qqqq.txt", note_));
    // Same bytes as the deleted note, so only its live state can keep it out of the listing.
    ASSERT_TRUE(test::FatWriteFile(volume_, "/live.txt", note_));
    // The deletions come after all the writes, since a later write could reuse the freed clusters
    // or directory entries. They also precede the patch, while the files can still be addressed by
    // their original names.
    ASSERT_TRUE(test::FatDelete(volume_, "/DCIM/Summer Photo.jpg"));
    ASSERT_TRUE(test::FatDelete(volume_, "/Video Clip.mp4"));
    ASSERT_TRUE(test::FatDelete(volume_, "/qqqq qqqq.txt"));
    // Rewrite the long name "qqqq qqqq" as "../a/b", a control character and
    // an escape: names on a medium are whatever its bytes say.
    std::vector<uint8_t> image = test::ReadFileBytes(volume_.image);
    const std::u16string from = u"qqqq qqqq";
    // Nine characters, as many as in the old name, so nothing after them moves. The literal is
    // split before "c" because a hex escape takes every hex digit that follows, and \x1bc would be
    // one character.
    const std::u16string to = u"../a/b\x01\x1b" u"c";
    std::vector<uint8_t> needle;
    // Long names are stored as UTF-16 little-endian, so each ASCII character becomes its byte
    // followed by zero.
    for (char16_t c : from) needle.insert(needle.end(), {static_cast<uint8_t>(c), 0});
    // The long-name entry spreads its characters over three fields.
    const std::vector<uint8_t> firstFive(needle.begin(), needle.begin() + 10);
    const auto at = std::search(image.begin(), image.end(), firstFive.begin(), firstFive.end());
    ASSERT_NE(at, image.end());
    // The first field starts one byte into the 32-byte entry, after the sequence byte, so stepping
    // back one gives the entry's start.
    const size_t entry = static_cast<size_t>(at - image.begin()) - 1;
    // Five characters sit at offsets 1 to 9 and the next six from 14; the bytes between hold
    // attribute, type and checksum and must stay. The checksum covers the short name only, so the
    // patched long name still belongs to its file.
    const size_t offsets[] = {1, 3, 5, 7, 9, 14, 16, 18, 20};
    for (size_t i = 0; i < to.size(); ++i) {
      image[entry + offsets[i]] = static_cast<uint8_t>(to[i]);
      image[entry + offsets[i] + 1] = 0;
    }
    test::WriteFileBytes(volume_.image, image);
  }

  test::ToolResult Zelvo(std::vector<std::string> args) {
    // The program path goes in first and the env prefix is then put before it, giving env,
    // XDG_DATA_HOME=..., program, arguments. Swapping the two inserts would break the command.
    args.insert(args.begin(), ZELVO_CLI_PATH);
    args.insert(args.begin(), {"env", "XDG_DATA_HOME=" + home_.path().string()});
    return RunTool(args);
  }

  // The program's own state goes here and not under dir_, where the recovery test counts each
  // regular file.
  test::ScopedDataHome home_;
  test::TempDir dir_;
  test::FatVolume volume_;
  std::vector<uint8_t> photo_, clip_, note_;
};

TEST_F(ScanRecoverCommand, ScanListsDeletedFilesAsJsonLinesWithEscapedNames) {
  const test::ToolResult scan = Zelvo({"scan", volume_.image.string(), "--json"});
  ASSERT_EQ(scan.exitCode, 0) << scan.output;
  std::string joined;
  size_t objects = 0;
  for (const std::string& line : Lines(scan.output)) {
    // Only lines that start an object are kept, so other messages in the output do not disturb the
    // count.
    if (line.empty() || line[0] != '{') continue;
    ++objects;
    joined += line + "\n";
    EXPECT_EQ(line.back(), '}') << line;
    EXPECT_EQ(line.find('\x1b'), std::string::npos) << "raw control character in " << line;
  }
  // The match runs over three adjacent keys, so it also pins their order. A folder path ends in a
  // slash, and the root is the empty string, as for the clip below.
  EXPECT_NE(joined.find(R"("name":"Summer Photo.jpg","path":"DCIM/","size":5000)"), std::string::npos) << joined;
  EXPECT_NE(joined.find(R"("name":"Video Clip.mp4","path":"","size":7000)"), std::string::npos) << joined;
  EXPECT_NE(joined.find(R"("name":"../a/b\u0001\u001bc.txt")"), std::string::npos) << joined;
  EXPECT_NE(joined.find(R"("kind":"quick-fat")"), std::string::npos);
  EXPECT_EQ(joined.find("live.txt"), std::string::npos);
  EXPECT_EQ(objects, 4u) << joined;  // three files and the folder DCIM

  const test::ToolResult text = Zelvo({"scan", volume_.image.string()});
  ASSERT_EQ(text.exitCode, 0) << text.output;
  EXPECT_NE(text.output.find("DCIM/Summer Photo.jpg"), std::string::npos) << text.output;
  EXPECT_EQ(text.output.find('\x1b'), std::string::npos);
}

TEST_F(ScanRecoverCommand, RecoverPutsFilesInCategoryFoldersInsideTheDestinationOnly) {
  const fs::path out = dir_ / "out";
  const test::ToolResult photos = Zelvo({"recover", volume_.image.string(), "--to", out.string(), "--types", "photo"});
  ASSERT_EQ(photos.exitCode, 0) << photos.output;
  EXPECT_EQ(test::ReadFileBytes(out / "photo/Summer Photo.jpg"), photo_);
  EXPECT_FALSE(fs::exists(out / "video"));
  EXPECT_NE(photos.output.find("recovered 1, partial 0, failed 0"), std::string::npos) << photos.output;

  // Recovers into the same folder again, so the photo meets the copy from the first run and has to
  // take a numbered name.
  const test::ToolResult all = Zelvo({"recover", volume_.image.string(), "--to", out.string(), "--json"});
  ASSERT_EQ(all.exitCode, 0) << all.output;
  EXPECT_EQ(test::ReadFileBytes(out / "photo/Summer Photo(1).jpg"), photo_);  // never overwritten
  EXPECT_EQ(test::ReadFileBytes(out / "video/Video Clip.mp4"), clip_);
  // Each slash and each control character becomes one underscore: "../a/b", 0x01, 0x1b, "c" turns
  // into ".._a_b__c". The leading dots remain but no longer form a path component of their own.
  EXPECT_EQ(test::ReadFileBytes(out / "document/.._a_b__c.txt"), note_);
  EXPECT_NE(all.output.find(R"("status":"recovered")"), std::string::npos) << all.output;
  // Nothing landed outside the destination.
  size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dir_.path())) {
    if (entry.is_regular_file() && entry.path() != volume_.image) {
      ++files;
      // rfind with position 0 tests for a prefix. The added slash keeps a sibling such as "out2"
      // from passing as inside "out".
      EXPECT_EQ(entry.path().string().rfind(out.string() + "/", 0), 0u) << entry.path();
    }
  }
  // Two photos, the clip and the note. This count has to come before the runs below, which write
  // to other folders under dir_.
  EXPECT_EQ(files, 4u);

  const test::ToolResult byExtension =
      Zelvo({"recover", volume_.image.string(), "--to", (dir_ / "ext").string(), "--ext", "MP4"});
  ASSERT_EQ(byExtension.exitCode, 0) << byExtension.output;
  EXPECT_TRUE(fs::exists(dir_ / "ext/video/Video Clip.mp4"));
  EXPECT_FALSE(fs::exists(dir_ / "ext/photo"));

  // --id names the numbers `zelvo scan` shows; a folder comes back as a tree.
  const test::ToolResult listing = Zelvo({"scan", volume_.image.string(), "--json"});
  std::string folderId;
  for (const std::string& line : Lines(listing.output)) {
    // Takes the text from the seventh character up to the first comma, so the id must be the first
    // field. With {"id":12, the comma is at position 8 and substr(6, 2) gives 12.
    if (line.find(R"("name":"DCIM")") != std::string::npos) folderId = line.substr(6, line.find(',') - 6);
  }
  ASSERT_FALSE(folderId.empty()) << listing.output;
  const test::ToolResult byId =
      Zelvo({"recover", volume_.image.string(), "--to", (dir_ / "ids").string(), "--id", folderId});
  ASSERT_EQ(byId.exitCode, 0) << byId.output;
  // The folder is filed under "others" with its name and contents kept together, so the photo does
  // not go to "photo" here.
  EXPECT_EQ(test::ReadFileBytes(dir_ / "ids/others/DCIM/Summer Photo.jpg"), photo_);
}

// Quick runs keep nothing for later: each logs in a folder of its own that
// goes with it, so runs at the same time (whose log names, down to the
// minute, are the same) never read each other's records.
TEST_F(ScanRecoverCommand, QuickRunsAtTheSameTimeKeepTheirOwnLogsAndLeaveNone) {
  test::FatVolume other{dir_ / "other.img"};
  ASSERT_TRUE(test::MakeFatImage(other.image, {.fatBits = 16, .volumeBytes = 8 << 20, .sectorsPerCluster = 1}));
  const std::vector<uint8_t> otherClip = test::PatternBytes(9000, 9);
  ASSERT_TRUE(test::FatWriteFile(other, "/Other Clip.mp4", otherClip));
  ASSERT_TRUE(test::FatDelete(other, "/Other Clip.mp4"));
  std::string script;
  for (int round = 0; round < 3; ++round) {
    // Three rounds over two images start six processes at once, all sharing one data home but each
    // with its own destination.
    for (const auto& [image, out] : {std::pair{volume_.image, dir_ / ("a" + std::to_string(round))},
                                     std::pair{other.image, dir_ / ("b" + std::to_string(round))}}) {
      script += "env XDG_DATA_HOME='" + home_.path().string() + "' '" ZELVO_CLI_PATH "' recover '" +
                image.string() + "' --to '" + out.string() + "' --types video >/dev/null 2>&1 & ";
    }
  }
  script += "wait";
  // A plain wait returns zero whatever the jobs returned, so this shows only that they have
  // finished. The file checks below judge each run.
  ASSERT_EQ(RunTool({"sh", "-c", script}).exitCode, 0);
  for (int round = 0; round < 3; ++round) {
    const fs::path a = dir_ / ("a" + std::to_string(round));
    const fs::path b = dir_ / ("b" + std::to_string(round));
    EXPECT_EQ(test::ReadFileBytes(a / "video/Video Clip.mp4"), clip_) << round;
    // The other image's clip turning up here would mean this run had read records that were not
    // its own.
    EXPECT_FALSE(fs::exists(a / "video/Other Clip.mp4")) << round;
    EXPECT_EQ(test::ReadFileBytes(b / "video/Other Clip.mp4"), otherClip) << round;
    EXPECT_FALSE(fs::exists(b / "video/Video Clip.mp4")) << round;
  }
  size_t logs = 0;
  // Adds one for a regular file and zero for a folder, so empty folders may remain.
  for (const auto& entry : fs::recursive_directory_iterator(home_.path())) logs += entry.is_regular_file();
  EXPECT_EQ(logs, 0u) << "quick runs left logs behind";
}

TEST_F(ScanRecoverCommand, BadArgumentsAreUsageErrors) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"scan"},
           {"scan", "a", "b"},
           {"scan", "x.img", "--bogus"},
           {"recover", volume_.image.string()},
           {"recover", volume_.image.string(), "--to", "d", "--types", "movies"},
           {"recover", volume_.image.string(), "--to", "d", "--id", "x"},
           {"recover", volume_.image.string(), "--to", "d", "--verify", "thorough"},
           {"recover", volume_.image.string(), "--to", "d", "--verify"},
       }) {
    EXPECT_EQ(Zelvo(args).exitCode, 2) << args.size();
  }
  // The arguments are well formed but the target does not exist, which has its own exit code apart
  // from usage errors.
  EXPECT_EQ(Zelvo({"scan", (dir_ / "missing.img").string()}).exitCode, 3);
}

// An ext4 image mounted from a loop device: a destination inside the mount
// lies on the image and on the loop device. It is refused, and written to
// only with --force.
TEST_F(ScanRecoverCommand, DestinationOnTheScannedMediumIsRefused) {
  ZELVO_REQUIRE_ROOT();
  ZELVO_REQUIRE_TOOL("mkfs.ext4");
  if (const std::string why = test::MediaToolsUnavailable(); !why.empty()) GTEST_SKIP() << why;
  const test::MediaSample* photo = nullptr;
  for (const test::MediaSample& sample : test::MediaSamples()) {
    // An exact length is needed because the carved copy is later compared with the sample byte for
    // byte.
    if (sample.extension == "png" && sample.exactLength) photo = &sample;
  }
  ASSERT_NE(photo, nullptr);
  const fs::path image = dir_ / "ext.img";
  ASSERT_TRUE(test::MakeExt4Image(image));
  const test::ToolResult attach = RunTool({"losetup", "-f", "--show", image.string()});
  if (attach.exitCode != 0) GTEST_SKIP() << "no loop device: " << attach.output;
  const std::string loop = attach.output.substr(0, attach.output.find('\n'));
  // Cleans up on every way out of the test, including a failed ASSERT, which returns early. It
  // unmounts before detaching because the mount holds the loop device, and it exists before the
  // mount so that a failed mount still frees the device.
  struct Detach {
    std::string loop;
    fs::path mount;
    ~Detach() {
      ::umount2(mount.c_str(), MNT_DETACH);
      RunTool({"losetup", "-d", loop});
    }
  } detach{loop, dir_ / "mnt"};
  fs::create_directories(dir_ / "mnt");
  ASSERT_EQ(RunTool({"mount", loop, (dir_ / "mnt").string()}).exitCode, 0);
  // A live file the carver finds; the copies go to free blocks, so they
  // cannot land on it.
  fs::copy_file(photo->path, dir_ / "mnt/kept.png");
  // Flushes the copied picture to the image, which the forced scan reads directly and not through
  // the mount.
  ASSERT_EQ(RunTool({"sync"}).exitCode, 0);

  app::OpenedTarget byImage, byDevice;
  ASSERT_EQ(app::OpenTarget(image.string(), byImage), 0);
  // An empty result means the destination is acceptable, otherwise it is the reason for refusal.
  // "new" does not exist yet, so the check has to work for a folder still to be created.
  EXPECT_NE(app::DestinationOnMedium(dir_ / "mnt/lost+found/new", byImage), "");
  EXPECT_EQ(app::DestinationOnMedium(dir_ / "elsewhere", byImage), "");
  ASSERT_EQ(app::OpenTarget(loop, byDevice), 0);
  EXPECT_NE(app::DestinationOnMedium(dir_ / "mnt", byDevice), "");
  EXPECT_EQ(app::DestinationOnMedium(dir_ / "elsewhere", byDevice), "");

  const test::ToolResult refused = Zelvo({"recover", loop, "--to", (dir_ / "mnt/out").string()});
  EXPECT_EQ(refused.exitCode, 4);
  EXPECT_NE(refused.output.find("refusing"), std::string::npos) << refused.output;
  // The refusal must come before the destination is created.
  EXPECT_FALSE(fs::exists(dir_ / "mnt/out"));
  const test::ToolResult forced =
      Zelvo({"recover", image.string(), "--deep", "--types", "photo", "--to", (dir_ / "mnt/out").string(), "--force"});
  EXPECT_EQ(forced.exitCode, 0) << forced.output;
  EXPECT_NE(forced.output.find("warning"), std::string::npos) << forced.output;
  size_t copies = 0;
  std::error_code ec;
  // With an error code a missing folder gives an empty loop instead of an exception, and the count
  // below then fails with the program's output.
  for (const auto& entry : fs::recursive_directory_iterator(dir_ / "mnt/out", ec)) {
    copies += entry.is_regular_file() && test::ReadFileBytes(entry.path()) == photo->bytes;
  }
  EXPECT_EQ(copies, 1u) << forced.output;
}

// A partition node is read as its window of the whole disk, so the files
// come back from the partition's sectors.
TEST(ScanRecoverPartition, PartitionNodeIsScannedAndRecoveredThroughTheDisk) {
  for (const char* tool : {"partx", "sfdisk", "mkfs.fat", "mkntfs", "mcopy"}) ZELVO_REQUIRE_TOOL(tool);
  test::ScopedDataHome home;
  test::TempDir dir;
  using L = test::PartitionedDiskLayout;
  ASSERT_TRUE(test::MakePartitionedDiskImage(dir / "disk.img"));
  // The layout counts in 512-byte sectors while the volume takes a byte offset, hence the
  // multiplication.
  const test::FatVolume volume{dir / "disk.img", L::kFatStart * 512};
  const std::vector<uint8_t> clip = test::PatternBytes(30000, 5);
  ASSERT_TRUE(test::FatMakeDir(volume, "/Clips"));
  ASSERT_TRUE(test::FatWriteFile(volume, "/Clips/Beach day.mp4", clip));
  ASSERT_TRUE(test::FatDelete(volume, "/Clips/Beach day.mp4"));
  std::optional<test::LoopDevice> loop;
  // Attached only after the clip was written and deleted in the image file, so the device shows
  // the finished state.
  ZELVO_ATTACH_LOOP(loop, dir / "disk.img", 512, true);
  const std::string env = "XDG_DATA_HOME=" + home.path().string();
  const std::string partition = loop->Partition(1).string();
  const test::ToolResult scan = RunTool({"env", env, ZELVO_CLI_PATH, "scan", partition, "--json"});
  ASSERT_EQ(scan.exitCode, 0) << scan.output;
  EXPECT_NE(scan.output.find(R"("name":"Beach day.mp4","path":"Clips/","size":30000)"), std::string::npos)
      << scan.output;
  const test::ToolResult recover =
      RunTool({"env", env, ZELVO_CLI_PATH, "recover", partition, "--to", (dir / "out").string()});
  ASSERT_EQ(recover.exitCode, 0) << recover.output;
  // The listing proves only that the directory was read. Matching bytes prove that the clusters,
  // too, were located relative to the partition's start on the disk.
  EXPECT_EQ(test::ReadFileBytes(dir / "out/video/Beach day.mp4"), clip);
}

}  // namespace
}  // namespace zelvo
