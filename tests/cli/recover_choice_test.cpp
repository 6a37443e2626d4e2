// Which files `zelvo recover` copies and where: the filters, the found tree
// (--keep-paths), a folder id's files one by one, a second run into the
// same folder (--skip-existing, a killed run's leftovers), the room on the
// destination, and a file on an image's hole.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "tests/support/cli_output.h"
#include "tests/support/fragmented_card.h"
#include "tests/support/image_tools.h"
#include "tests/support/partitioned_disk.h"
#include "tests/support/test_support.h"

namespace zelvo {
namespace {
namespace fs = std::filesystem;

using test::JsonField;
using test::Lines;

std::vector<uint8_t> Jpeg(size_t length, uint32_t seed) { return test::JpegBytes(length, seed); }

// Regular files under `root`, relative, hidden ones too.
std::set<std::string> FilesUnder(const fs::path& root) {
  std::set<std::string> files;
  if (!fs::exists(root)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) files.insert(fs::relative(entry.path(), root).string());
  }
  return files;
}

// A FAT16 card: a live camera folder whose photos and clip were deleted,
// and a deleted folder of notes; each file with its own time and size.
class RecoverChoice : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"mkfs.fat", "mcopy", "mdel", "touch"}) ZELVO_REQUIRE_TOOL(tool);
    volume_.image = dir_ / "card.img";
    ASSERT_TRUE(test::MakeFatImage(volume_.image, {.fatBits = 16, .volumeBytes = 8 << 20, .sectorsPerCluster = 1}));
    ASSERT_TRUE(test::FatMakeDir(volume_, "/DCIM"));
    ASSERT_TRUE(test::FatMakeDir(volume_, "/DCIM/100CAM"));
    ASSERT_TRUE(test::FatMakeDir(volume_, "/Notes"));
    const struct {
      std::string path;
      std::vector<uint8_t> bytes;
      std::string time;
    } files[] = {
        {"/DCIM/100CAM/Beach 0001.jpg", Jpeg(3000, 1), "2019-06-01 12:00"},
        {"/DCIM/100CAM/Beach 0002.jpg", Jpeg(60000, 2), "2021-03-10 12:00"},
        {"/DCIM/100CAM/Movie 0003.mp4", test::PatternBytes(20000, 3), "2021-03-11 12:00"},
        {"/Notes/Shopping list.txt", test::PatternBytes(500, 4), "2020-01-16 12:00"},
    };
    for (const auto& file : files) {
      const fs::path host = dir_ / "host";
      test::WriteFileBytes(host, file.bytes);
      ASSERT_TRUE(test::CopyInWithTime(volume_, host, file.path, file.time));
      bytes_[fs::path(file.path).filename().string()] = file.bytes;
    }
    for (const auto& file : files) {
      if (file.path.rfind("/DCIM", 0) == 0) ASSERT_TRUE(test::FatDelete(volume_, file.path));
    }
    ASSERT_TRUE(test::FatDeleteTree(volume_, "/Notes"));
  }

  test::ToolResult Zelvo(std::vector<std::string> args) {
    args.insert(args.begin(), ZELVO_CLI_PATH);
    args.insert(args.begin(), {"env", "TZ=UTC", "XDG_DATA_HOME=" + home_.path().string()});
    return test::RunTool(args);
  }

  // The id `scan` gives the record named `name`.
  std::string IdOf(const std::string& name) {
    const test::ToolResult scan = Zelvo({"scan", volume_.image.string(), "--json"});
    for (const std::string& line : Lines(scan.output)) {
      if (JsonField(line, "name") == name) return JsonField(line, "id");
    }
    ADD_FAILURE() << name << " not listed:\n" << scan.output;
    return "0";
  }

  test::ScopedDataHome home_;
  test::TempDir dir_;
  test::FatVolume volume_;
  std::map<std::string, std::vector<uint8_t>> bytes_;  // by file name
};

TEST_F(RecoverChoice, FiltersNarrowWhatIsCopied) {
  const std::string image = volume_.image.string();
  const std::string notes = IdOf("Notes"), camera = IdOf("DCIM");
  const struct {
    std::vector<std::string> args;
    int exitCode;
    std::set<std::string> files;  // below the destination
  } cases[] = {
      {{"--min-size", "10K"}, 0, {"photo/Beach 0002.jpg", "video/Movie 0003.mp4"}},
      {{"--max-size", "3000"}, 0, {"photo/Beach 0001.jpg", "document/Shopping list.txt"}},
      {{"--min-size", "500", "--max-size", "0.5K"}, 0, {"document/Shopping list.txt"}},
      {{"--after", "2021-03-10"}, 0, {"photo/Beach 0002.jpg", "video/Movie 0003.mp4"}},
      {{"--before", "2020-01-16"}, 0, {"photo/Beach 0001.jpg"}},
      {{"--after", "2020-01-01", "--before", "2021-03-11"}, 0, {"document/Shopping list.txt", "photo/Beach 0002.jpg"}},
      {{"--name", "beach*"}, 0, {"photo/Beach 0001.jpg", "photo/Beach 0002.jpg"}},
      {{"--name", "*.MP4", "--name", "*list.t?t"}, 0, {"video/Movie 0003.mp4", "document/Shopping list.txt"}},
      {{"--name", "Beach 000[!1].jpg"}, 0, {"photo/Beach 0002.jpg"}},
      {{"--types", "photo", "--min-size", "10K"}, 0, {"photo/Beach 0002.jpg"}},
      // The clip's bytes are no MP4: it is listed damaged.
      {{"--file-state", "damaged,overwritten"}, 0, {"video/Movie 0003.mp4"}},
      {{"--file-state", "good", "--name", "*.mp4"}, 6, {}},
      {{"--name", "nothing*"}, 6, {}},
      // A folder id's files, narrowed too; a live folder is no pick with --deleted-only.
      {{"--id", camera, "--max-size", "20000"}, 0, {"others/DCIM/100CAM/Beach 0001.jpg", "others/DCIM/100CAM/Movie 0003.mp4"}},
      {{"--id", notes, "--deleted-only"}, 0, {"others/Notes/Shopping list.txt"}},
      {{"--id", camera, "--deleted-only"}, 6, {}},
      {{"--min-size", "ten"}, 2, {}},
      {{"--max-size", "5X"}, 2, {}},
      {{"--after", "2021-02-30"}, 2, {}},
      {{"--before", "21-03-01"}, 2, {}},
      {{"--file-state", "fine"}, 2, {}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const fs::path out = dir_ / ("out" + std::to_string(n++));
    std::vector<std::string> args = {"recover", image, "--to", out.string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const test::ToolResult run = Zelvo(args);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
    EXPECT_EQ(FilesUnder(out), c.files) << run.output;
    for (const std::string& file : FilesUnder(out)) {
      EXPECT_EQ(test::ReadFileBytes(out / file), bytes_[fs::path(file).filename().string()]) << file;
    }
  }
}

// The table tells a lost folder from a live one leading to lost files.
TEST_F(RecoverChoice, ScanShowsWhatIsDeletedAndCanLeaveTheLiveFoldersOut) {
  const test::ToolResult scan = Zelvo({"scan", volume_.image.string()});
  ASSERT_EQ(scan.exitCode, 0) << scan.output;
  const std::regex row(R"(^\s*\d+\s+\w+\s+(yes|no)\s+\d+\s+\S+\s+\S+\s+(.*)$)");
  std::map<std::string, std::string> deleted;  // path -> column
  for (const std::string& line : Lines(scan.output)) {
    std::smatch match;
    if (std::regex_match(line, match, row)) deleted[match[2].str()] = match[1].str();
  }
  EXPECT_EQ(deleted["DCIM/"], "no") << scan.output;
  EXPECT_EQ(deleted["DCIM/100CAM/"], "no") << scan.output;
  EXPECT_EQ(deleted["Notes/"], "yes") << scan.output;
  EXPECT_EQ(deleted["DCIM/100CAM/Beach 0001.jpg"], "yes") << scan.output;
  EXPECT_NE(scan.output.find("DELETED"), std::string::npos) << scan.output;
  const test::ToolResult onlyDeleted = Zelvo({"scan", volume_.image.string(), "--deleted-only", "--json"});
  ASSERT_EQ(onlyDeleted.exitCode, 0) << onlyDeleted.output;
  size_t rows = 0;
  for (const std::string& line : Lines(onlyDeleted.output)) {
    if (line.empty() || line[0] != '{') continue;
    ++rows;
    EXPECT_EQ(JsonField(line, "deleted"), "true") << line;
    // The ids stay those of the whole listing.
    if (JsonField(line, "name") == "Notes") EXPECT_EQ(JsonField(line, "id"), IdOf("Notes"));
  }
  EXPECT_EQ(rows, 5u) << onlyDeleted.output;  // four files and the notes folder
}

// A folder id reports each file it brings back: one JSON line per file
// with its own record, one verdict per clip.
TEST_F(RecoverChoice, AFolderIdGivesOneLinePerFile) {
  const fs::path out = dir_ / "out";
  const test::ToolResult run =
      Zelvo({"recover", volume_.image.string(), "--to", out.string(), "--json", "--id", IdOf("DCIM")});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  std::set<std::string> names;
  for (const std::string& line : Lines(run.output)) {
    if (line.empty() || line[0] != '{') continue;
    EXPECT_EQ(JsonField(line, "folder"), "false") << line;
    EXPECT_EQ(JsonField(line, "status"), "recovered") << line;
    EXPECT_EQ(JsonField(line, "playable") == "null", JsonField(line, "category") != "video") << line;
    EXPECT_EQ(fs::path(JsonField(line, "destination")).parent_path(), out / "others/DCIM/100CAM") << line;
    names.insert(JsonField(line, "name"));
  }
  EXPECT_EQ(names, (std::set<std::string>{"Beach 0001.jpg", "Beach 0002.jpg", "Movie 0003.mp4"})) << run.output;
  EXPECT_NE(run.output.find("recovered 3, partial 0, failed 0"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("videos and audio: 0 intact, 1 damaged"), std::string::npos) << run.output;
}

// --keep-paths: the tree as found, and nothing outside the destination.
TEST_F(RecoverChoice, KeepPathsWritesTheFoundTree) {
  const fs::path out = dir_ / "tree";
  const test::ToolResult run = Zelvo({"recover", volume_.image.string(), "--to", out.string(), "--keep-paths"});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(FilesUnder(out), (std::set<std::string>{"DCIM/100CAM/Beach 0001.jpg", "DCIM/100CAM/Beach 0002.jpg",
                                                    "DCIM/100CAM/Movie 0003.mp4", "Notes/Shopping list.txt"}))
      << run.output;
  EXPECT_EQ(test::ReadFileBytes(out / "Notes/Shopping list.txt"), bytes_["Shopping list.txt"]);
}

// On a partitioned disk each partition's tree has a folder of its own.
TEST(RecoverKeepPaths, EachPartitionsTreeGoesUnderItsNumber) {
  for (const char* tool : {"mkfs.fat", "mcopy", "mkntfs", "sfdisk"}) ZELVO_REQUIRE_TOOL(tool);
  test::TempDir dir;
  test::ScopedDataHome home;
  const fs::path disk = dir / "disk.img";
  ASSERT_TRUE(test::MakePartitionedDiskImage(disk));
  const fs::path out = dir / "out";
  const test::ToolResult run =
      test::RunTool({"env", "XDG_DATA_HOME=" + home.path().string(), ZELVO_CLI_PATH, "recover", disk.string(),
                     "--to", out.string(), "--keep-paths", "--name", "*.mp4", "--name", "*.bin"});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  std::set<std::string> expected;
  for (const std::string& path : test::PartitionedDiskDeletedFiles()) expected.insert("partition-1" + path);
  EXPECT_EQ(FilesUnder(out), expected) << run.output;
}

// A second run into the same folder: identical copies are left out, a
// changed one is written again beside it, and the temporary copy of a run
// that was killed is removed (one of a run still going is not).
TEST_F(RecoverChoice, SkipExistingLeavesOutIdenticalCopiesAndLeftoversGo) {
  const std::string image = volume_.image.string();
  const fs::path out = dir_ / "out";
  ASSERT_EQ(Zelvo({"recover", image, "--to", out.string()}).exitCode, 0);
  const std::set<std::string> first = FilesUnder(out);
  ASSERT_EQ(first.size(), 4u);
  test::WriteFileBytes(out / "photo/Beach 0002.jpg", Jpeg(60000, 99));  // no longer the card's file
  // A process number that no process has (above the kernel's limit), and this test's own.
  const std::string killed = ".zelvo-partial-4194999-3", running = ".zelvo-partial-" + std::to_string(::getpid()) + "-0";
  test::WriteFileBytes(out / "photo" / killed, {1, 2, 3});
  test::WriteFileBytes(out / "video" / running, {4});
  const test::ToolResult again = Zelvo({"recover", image, "--to", out.string(), "--json", "--skip-existing"});
  ASSERT_EQ(again.exitCode, 0) << again.output;
  std::map<std::string, std::string> status;  // name -> status
  for (const std::string& line : Lines(again.output)) {
    if (!line.empty() && line[0] == '{') status[JsonField(line, "name")] = JsonField(line, "status");
  }
  EXPECT_EQ(status, (std::map<std::string, std::string>{{"Beach 0001.jpg", "existing"},
                                                        {"Beach 0002.jpg", "recovered"},
                                                        {"Movie 0003.mp4", "existing"},
                                                        {"Shopping list.txt", "existing"}}))
      << again.output;
  EXPECT_NE(again.output.find("recovered 1, partial 0, failed 0"), std::string::npos) << again.output;
  EXPECT_NE(again.output.find("existing 3: identical copies"), std::string::npos) << again.output;
  EXPECT_NE(again.output.find("removed 1 unfinished copy"), std::string::npos) << again.output;
  std::set<std::string> expected = first;
  expected.insert("photo/Beach 0002(1).jpg");
  expected.insert("video/" + running);
  EXPECT_EQ(FilesUnder(out), expected) << again.output;
  EXPECT_EQ(test::ReadFileBytes(out / "photo/Beach 0002(1).jpg"), bytes_["Beach 0002.jpg"]);
  // Once more: the "(1)" copy is the card's file, so nothing is written.
  const test::ToolResult third = Zelvo({"recover", image, "--to", out.string(), "--skip-existing"});
  ASSERT_EQ(third.exitCode, 0) << third.output;
  EXPECT_NE(third.output.find("existing 4:"), std::string::npos) << third.output;
  EXPECT_EQ(FilesUnder(out), expected) << third.output;

  // A folder id is filled again in place rather than numbered.
  const std::string notes = IdOf("Notes");
  ASSERT_EQ(Zelvo({"recover", image, "--to", out.string(), "--id", notes}).exitCode, 0);
  const test::ToolResult folderAgain = Zelvo({"recover", image, "--to", out.string(), "--id", notes, "--skip-existing"});
  ASSERT_EQ(folderAgain.exitCode, 0) << folderAgain.output;
  EXPECT_NE(folderAgain.output.find("existing 1:"), std::string::npos) << folderAgain.output;
  EXPECT_EQ(FilesUnder(out / "others"), (std::set<std::string>{"Notes/Shopping list.txt"}));
}

// A destination without room for the files chosen is refused before
// anything is written; --force copies what fits.
TEST_F(RecoverChoice, NoRoomOnTheDestinationIsSaidBeforeCopying) {
  ZELVO_REQUIRE_ROOT();
  const fs::path small = dir_ / "small";
  fs::create_directories(small);
  if (test::RunTool({"mount", "-t", "tmpfs", "-o", "size=40k", "tmpfs", small.string()}).exitCode != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here";
  }
  const fs::path out = small / "out";
  const test::ToolResult refused = Zelvo({"recover", volume_.image.string(), "--to", out.string()});
  const test::ToolResult forced = Zelvo({"recover", volume_.image.string(), "--to", out.string(), "--force"});
  const std::set<std::string> written = FilesUnder(out);
  test::RunTool({"umount", small.string()});
  EXPECT_EQ(refused.exitCode, 4) << refused.output;
  EXPECT_TRUE(std::regex_search(refused.output, std::regex(R"(needs 81\.\d+ KB, \d+\.\d+ KB free on )")))
      << refused.output;
  EXPECT_EQ(forced.exitCode, 1) << forced.output;  // what does not fit fails
  EXPECT_NE(forced.output.find("warning: needs"), std::string::npos) << forced.output;
  EXPECT_FALSE(written.empty()) << forced.output;
  EXPECT_LT(written.size(), 4u) << forced.output;
}

// An image whose map marks a hole inside a clip: the clip is listed
// damaged, and however its copy looks its verdict is damaged too.
TEST(RecoverOnHoles, AClipOnAHoleIsNeverCalledIntact) {
  if (const std::string why = test::FragmentedCardUnavailable(); !why.empty()) GTEST_SKIP() << why;
  for (const char* tool : {"mkfs.fat", "mcopy", "mdel"}) ZELVO_REQUIRE_TOOL(tool);
  test::TempDir dir;
  test::ScopedDataHome home;
  const test::FatVolume volume{dir / "rescued.img", 0};
  ASSERT_TRUE(test::MakeFatImage(volume.image, {.fatBits = 16, .volumeBytes = 16 << 20, .sectorsPerCluster = 1}));
  const std::vector<uint8_t> clip = test::MakeCameraClip(dir.path(), "clip.mp4", true, 1, 2);
  ASSERT_GT(clip.size(), 8192u);
  ASSERT_TRUE(test::FatWriteFile(volume, "/Clip one.mp4", clip));
  ASSERT_TRUE(test::FatDelete(volume, "/Clip one.mp4"));
  const fs::path out = dir / "out";
  const auto recover = [&](const std::string& folder) {
    return test::RunTool({"env", "XDG_DATA_HOME=" + home.path().string(), ZELVO_CLI_PATH, "recover",
                          volume.image.string(), "--to", (out / folder).string()});
  };
  const test::ToolResult whole = recover("whole");
  ASSERT_EQ(whole.exitCode, 0) << whole.output;
  ASSERT_NE(whole.output.find("[intact]"), std::string::npos) << whole.output;

  // The clip's last full sector was not read: a map says so. Its bytes in
  // the image are still what they were, so only the map tells.
  std::vector<uint8_t> bytes = test::ReadFileBytes(volume.image);
  const auto at = std::search(bytes.begin(), bytes.end(), clip.begin(), clip.begin() + 4096);
  ASSERT_NE(at, bytes.end());
  const uint64_t hole = ((static_cast<uint64_t>(at - bytes.begin()) + clip.size()) / 512 - 1) * 512;
  std::ostringstream map;
  map << std::hex << "0x0 +\n0x0 0x" << hole << " +\n0x" << hole << " 0x200 -\n0x" << hole + 512 << " 0x"
      << bytes.size() - hole - 512 << " +\n";
  const std::string mapText = map.str();
  test::WriteFileBytes(dir / "rescued.img.map", std::vector<uint8_t>(mapText.begin(), mapText.end()));
  const test::ToolResult holed = recover("holed");
  EXPECT_NE(holed.output.find("[damaged]"), std::string::npos) << holed.output;
  EXPECT_EQ(holed.output.find("[intact]"), std::string::npos) << holed.output;
  EXPECT_NE(holed.output.find("videos and audio: 0 intact, 1 damaged"), std::string::npos) << holed.output;
}

}  // namespace
}  // namespace zelvo
