// `zelvo image` of a failing medium: a FUSE file that answers chosen ranges
// with EIO (and one range slowly), read as a file and through a loop device;
// a copy stopped while a read hangs, resumed; a retry after the medium heals;
// a FAT32 card whose files lie on both sides of a bad range.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "storage/rescue_map.h"
#include "tests/support/failing_medium.h"
#include "tests/support/image_tools.h"
#include "tests/support/test_support.h"

namespace zelvo {
namespace {
namespace fs = std::filesystem;
using test::FailingRange;
using test::FailurePlan;

constexpr uint64_t kMiB = 1 << 20;
constexpr size_t kSourceBytes = 4 * kMiB;

// Bad ranges: a page, a lone sector, and two sectors across a chunk border.
const std::vector<FailingRange> kBad = {{kMiB, 4096}, {2 * kMiB + 512, 512}, {3 * kMiB + 65536 - 512, 1024}};

test::ToolResult Zelvo(std::vector<std::string> args) {
  args.insert(args.begin(), ZELVO_CLI_PATH);
  return test::RunTool(args);
}

// The map's areas that are not finished, as "offset+length status".
std::string Holes(const fs::path& map) {
  RescueMap parsed;
  if (ReadRescueMap(map, 0, parsed) != 0) return "unreadable map";
  std::string out;
  for (const RescueBlock& b : parsed.blocks()) {
    if (b.status != RescueStatus::kFinished) {
      out += std::to_string(b.position) + "+" + std::to_string(b.size) + static_cast<char>(b.status) + " ";
    }
  }
  return out;
}

std::string Expected(const std::vector<FailingRange>& ranges) {
  std::string out;
  for (const FailingRange& r : ranges) out += std::to_string(r.offset) + "+" + std::to_string(r.length) + "- ";
  return out;
}

std::vector<uint8_t> WithZeros(std::vector<uint8_t> bytes, const std::vector<FailingRange>& ranges) {
  for (const FailingRange& r : ranges) std::fill_n(bytes.begin() + r.offset, r.length, 0);
  return bytes;
}

class FailingMediumImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    source_ = test::PatternBytes(kSourceBytes, 11);
    test::WriteFileBytes(dir_ / "source.bin", source_);
  }
  void Mount(const FailurePlan& plan) { ZELVO_MOUNT_FAILING_MEDIUM(mount_, dir_ / "source.bin", plan); }

  test::TempDir dir_;
  std::vector<uint8_t> source_;
  std::optional<test::FailingMediumMount> mount_;
};

TEST_F(FailingMediumImageTest, BadRangesAreZerosAndExactlyTheMapsBadAreasAsFileAndLoopDevice) {
  ASSERT_NO_FATAL_FAILURE(Mount({kBad, {{kMiB + kMiB / 2, 65536, 0.2}}}));
  if (!mount_) return;
  const fs::path image = dir_ / "file.img";
  const test::ToolResult run = Zelvo({"image", mount_->File().string(), "--out", image.string()});
  EXPECT_EQ(run.exitCode, 11) << run.output;  // complete, with holes
  EXPECT_NE(run.output.find("11 sectors of 512 bytes could not be read"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("sectors 2048-2055"), std::string::npos) << run.output;
  EXPECT_EQ(test::ReadFileBytes(image), WithZeros(source_, kBad));  // full length, the slow range too
  EXPECT_EQ(Holes(dir_ / "file.img.map"), Expected(kBad));

  ZELVO_REQUIRE_TOOL("ddrescuelog");
  const test::ToolResult summary = test::RunTool({"ddrescuelog", "-t", (dir_ / "file.img.map").string()});
  EXPECT_EQ(summary.exitCode, 0) << summary.output;
  const test::ToolResult listed = test::RunTool({"ddrescuelog", "-b512", "-l-", (dir_ / "file.img.map").string()});
  EXPECT_EQ(listed.output, "2048\n2049\n2050\n2051\n2052\n2053\n2054\n2055\n4097\n6271\n6272\n");

  // The same medium as a block device.
  std::optional<test::LoopDevice> loop;
  ZELVO_ATTACH_LOOP(loop, mount_->File(), 512, false);
  const fs::path loopImage = dir_ / "loop.img";
  const test::ToolResult viaLoop = Zelvo({"image", loop->Device().string(), "--out", loopImage.string()});
  EXPECT_EQ(viaLoop.exitCode, 11) << viaLoop.output;
  EXPECT_EQ(test::ReadFileBytes(loopImage), WithZeros(source_, kBad));
  EXPECT_EQ(Holes(dir_ / "loop.img.map"), Expected(kBad));
}

// Starts `zelvo image` in the background; its output goes to `log`.
pid_t StartImage(const std::vector<std::string>& args, const fs::path& log) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::freopen(log.c_str(), "w", stdout);
    std::freopen(log.c_str(), "a", stderr);
    std::vector<char*> argv{const_cast<char*>(ZELVO_CLI_PATH), const_cast<char*>("image")};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execv(ZELVO_CLI_PATH, argv.data());
    ::_exit(127);
  }
  return pid;
}

// The exit code, or -1 when the program did not end within `seconds`.
int WaitFor(pid_t pid, int seconds) {
  for (int i = 0; i < seconds * 50; ++i) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return -1;
}

TEST_F(FailingMediumImageTest, StoppedWhileAReadHangsResumesAndARetryAfterHealingFillsTheHoles) {
  // A range that hangs for longer than the test may take.
  ASSERT_NO_FATAL_FAILURE(Mount({kBad, {{2 * kMiB + kMiB / 2, 65536, 120}}}));
  if (!mount_) return;
  const std::string file = mount_->File().string();
  const fs::path image = dir_ / "part.img";
  const pid_t pid = StartImage({file, "--out", image.string()}, dir_ / "part.log");
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  ::kill(pid, SIGINT);
  EXPECT_EQ(WaitFor(pid, 10), 130) << "Ctrl-C did not end a copy stuck in a read";
  ASSERT_TRUE(fs::exists(dir_ / "part.img.map"));
  EXPECT_EQ(fs::file_size(image), kSourceBytes);
  EXPECT_NE(Holes(dir_ / "part.img.map").find('?'), std::string::npos) << Holes(dir_ / "part.img.map");

  // The hang is gone; the bad ranges stay. Resumed, the copy ends as one
  // that was never stopped.
  mount_->SetPlan({kBad, {}});
  const test::ToolResult resumed = Zelvo({"image", file, "--out", image.string()});
  EXPECT_EQ(resumed.exitCode, 11) << resumed.output;
  EXPECT_NE(resumed.output.find("resumed from"), std::string::npos) << resumed.output;
  const fs::path whole = dir_ / "whole.img";
  EXPECT_EQ(Zelvo({"image", file, "--out", whole.string()}).exitCode, 11);
  EXPECT_EQ(test::ReadFileBytes(image), test::ReadFileBytes(whole));
  EXPECT_EQ(Holes(dir_ / "part.img.map"), Holes(dir_ / "whole.img.map"));

  // Healed: one retry pass reads the bad sectors and the map is all '+'.
  mount_->SetPlan({});
  const test::ToolResult retried = Zelvo({"image", file, "--out", image.string(), "--retries", "1"});
  EXPECT_EQ(retried.exitCode, 0) << retried.output;
  EXPECT_EQ(test::ReadFileBytes(image), source_);
  EXPECT_EQ(Holes(dir_ / "part.img.map"), "");

  // An image without its map is not overwritten unless asked.
  fs::remove(dir_ / "whole.img.map");
  const std::vector<uint8_t> before = test::ReadFileBytes(whole);
  const test::ToolResult refused = Zelvo({"image", file, "--out", whole.string()});
  EXPECT_EQ(refused.exitCode, 4) << refused.output;
  EXPECT_NE(refused.output.find("--force"), std::string::npos) << refused.output;
  EXPECT_EQ(test::ReadFileBytes(whole), before);
  EXPECT_EQ(Zelvo({"image", file, "--out", whole.string(), "--force"}).exitCode, 0);
  EXPECT_EQ(test::ReadFileBytes(whole), source_);
}

TEST_F(FailingMediumImageTest, AMediumThatGoesAwayStopsTheCopyWithTheRestLeftOpen) {
  ASSERT_NO_FATAL_FAILURE(Mount({kBad, {{2 * kMiB + kMiB / 2, 65536, 120}}}));
  if (!mount_) return;
  const fs::path image = dir_ / "gone.img";
  const pid_t pid = StartImage({mount_->File().string(), "--out", image.string()}, dir_ / "gone.log");
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  mount_.reset();  // unplugged while a read hangs
  EXPECT_EQ(WaitFor(pid, 20), 1);
  const std::vector<uint8_t> log = test::ReadFileBytes(dir_ / "gone.log");
  const std::string text(log.begin(), log.end());
  EXPECT_NE(text.find("no such file or device"), std::string::npos) << text;
  // Nothing after the hang was given up as bad: it is all still to be read.
  RescueMap map;
  ASSERT_EQ(ReadRescueMap(dir_ / "gone.img.map", 0, map), 0);
  EXPECT_EQ(map.Totals().bad, 0u);
  EXPECT_EQ(map.StatusAt(2 * kMiB + kMiB / 2), RescueStatus::kNonTried);
  EXPECT_EQ(map.StatusAt(kSourceBytes - 1), RescueStatus::kNonTried);
}

TEST(FailingCardImageTest, FilesAwayFromTheBadRangeComeBackWholeAndTheOthersAreDamaged) {
  for (const char* tool : {"mkfs.fat", "mcopy", "mdel"}) ZELVO_REQUIRE_TOOL(tool);
  test::TempDir dir;
  const fs::path card = dir / "card.img";
  ASSERT_TRUE(test::MakeFatImage(card, {.fatBits = 32, .sectorsPerCluster = 1}));
  const test::FatVolume volume{card, 0};
  std::vector<std::vector<uint8_t>> files;
  for (int i = 0; i < 6; ++i) {
    files.push_back(test::PatternBytes(96 * 1024 + i * 1000, 100 + i));
    ASSERT_TRUE(test::FatWriteFile(volume, "/V" + std::to_string(i) + ".BIN", files.back()));
  }
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(test::FatDelete(volume, "/V" + std::to_string(i) + ".BIN"));
  // The bad range lies inside the data of file 3.
  const std::vector<uint8_t> cardBytes = test::ReadFileBytes(card);
  const auto at = std::search(cardBytes.begin(), cardBytes.end(), files[3].begin(), files[3].begin() + 512);
  ASSERT_NE(at, cardBytes.end());
  const uint64_t offset = static_cast<uint64_t>(at - cardBytes.begin()) + 16 * 1024;

  std::optional<test::FailingMediumMount> mount;
  ZELVO_MOUNT_FAILING_MEDIUM(mount, card, FailurePlan{{{offset, 8192}}, {}});
  const fs::path image = dir / "rescued.img";
  EXPECT_EQ(Zelvo({"image", mount->File().string(), "--out", image.string()}).exitCode, 11);

  const test::ToolResult scan = Zelvo({"scan", image.string()});
  EXPECT_EQ(scan.exitCode, 0) << scan.output;
  const fs::path out = dir / "out";
  const test::ToolResult recover = Zelvo({"recover", image.string(), "--to", out.string()});
  for (int i = 0; i < 6; ++i) {
    // A deleted FAT entry has lost its first letter.
    const std::string name = "!" + std::to_string(i) + ".BIN";
    const size_t line = scan.output.find(name);
    ASSERT_NE(line, std::string::npos) << scan.output;
    const std::string state = scan.output.substr(scan.output.rfind('\n', line) + 1, line - scan.output.rfind('\n', line));
    if (i == 3) {
      EXPECT_NE(state.find("damaged"), std::string::npos) << scan.output;
      continue;
    }
    EXPECT_NE(state.find("good"), std::string::npos) << scan.output;
    const fs::path copy = out / "others" / name;
    EXPECT_EQ(test::ReadFileBytes(copy), files[i]) << name << "\n" << recover.output;
  }
}


// The copy writes OUT.map (through OUT.map.tmp) beside the image: a source
// named like either is refused and left as it was.
TEST(ImageSideFiles, ASourceNamedLikeTheImagesMapIsRefused) {
  test::TempDir dir;
  const std::vector<uint8_t> bytes = test::PatternBytes(256 * 1024, 7);
  for (const char* name : {"u.img.map.tmp", "x.img.map"}) {
    SCOPED_TRACE(name);
    const fs::path source = dir / name;
    test::WriteFileBytes(source, bytes);
    const std::string out = source.string().substr(0, source.string().find(".map"));
    const test::ToolResult run = Zelvo({"image", source.string(), "--out", out});
    EXPECT_EQ(run.exitCode, 4) << run.output;
    EXPECT_NE(run.output.find("lies on the source"), std::string::npos) << run.output;
    EXPECT_EQ(test::ReadFileBytes(source), bytes);
    EXPECT_FALSE(fs::exists(out));
  }
}


// An image begun from one card is never "resumed" from another of the same
// size: the map names its source, and the second copy is refused with the
// first card's image left as it was. The same card still resumes.
TEST(ImageResume, AnImageOfAnotherSourceIsNotResumedFrom) {
  test::TempDir dir;
  const std::vector<uint8_t> cardA = test::PatternBytes(3 << 20, 21);
  const std::vector<uint8_t> cardB = test::PatternBytes(3 << 20, 22);
  test::WriteFileBytes(dir / "cardA.img", cardA);
  test::WriteFileBytes(dir / "cardB.img", cardB);
  const std::string out = (dir / "c.img").string();
  ASSERT_EQ(Zelvo({"image", (dir / "cardA.img").string(), "--out", out}).exitCode, 0);
  const test::ToolResult other = Zelvo({"image", (dir / "cardB.img").string(), "--out", out});
  EXPECT_EQ(other.exitCode, 1) << other.output;
  EXPECT_NE(other.output.find("does not describe this source"), std::string::npos) << other.output;
  EXPECT_EQ(std::count(other.output.begin(), other.output.end(), '\n'), 1) << other.output;
  EXPECT_EQ(test::ReadFileBytes(out), cardA);
  const test::ToolResult same = Zelvo({"image", (dir / "cardA.img").string(), "--out", out});
  EXPECT_EQ(same.exitCode, 0) << same.output;
  EXPECT_NE(same.output.find("resumed"), std::string::npos) << same.output;
}


// A source file that does not end on a sector boundary is copied whole.
TEST(ImageResume, AFileOfPartSectorsIsCopiedToItsLastByte) {
  test::TempDir dir;
  for (const size_t size : {size_t{1000}, size_t{300}, size_t{3 << 20} + 77}) {
    SCOPED_TRACE(size);
    const std::vector<uint8_t> bytes = test::PatternBytes(size, 23);
    test::WriteFileBytes(dir / "odd.bin", bytes);
    const fs::path out = dir / ("odd" + std::to_string(size) + ".img");
    const test::ToolResult run = Zelvo({"image", (dir / "odd.bin").string(), "--out", out.string()});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(test::ReadFileBytes(out), bytes);
  }
}


// A map whose blocks split sectors (edited, or kept for another sector size)
// is refused rather than followed past its areas; the image keeps its size.
TEST(ImageResume, AMapWithBlocksThatSplitSectorsIsRefused) {
  test::TempDir dir;
  const std::vector<uint8_t> card = test::PatternBytes(64 * 1024, 24);
  test::WriteFileBytes(dir / "card.img", card);
  const fs::path out = dir / "c.img";
  test::WriteFileBytes(out, std::vector<uint8_t>(card.size(), 0));
  test::WriteFileBytes(dir / "c.img.map",
                       [] {
                         const std::string text = "0x00000000 ?\n0x00000000 0x00000300 +\n0x00000300 0x0000FD00 *\n";
                         return std::vector<uint8_t>(text.begin(), text.end());
                       }());
  const test::ToolResult run = Zelvo({"image", (dir / "card.img").string(), "--out", out.string()});
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_NE(run.output.find("does not describe this source"), std::string::npos) << run.output;
  EXPECT_EQ(fs::file_size(out), card.size());
}

}  // namespace
}  // namespace zelvo
