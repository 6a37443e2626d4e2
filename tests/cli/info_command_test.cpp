// `zelvo info` run as a program, on real images, on loop devices and on
// targets it must refuse.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>

#include "tests/support/image_tools.h"
#include "tests/support/test_support.h"

namespace zelvo {
namespace {

namespace fs = std::filesystem;

// Standard output and standard error are kept apart, because the tests expect one of them to be
// empty whenever the other carries the answer.
struct InfoRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// The shell gets the program, target and error file as `$0`, `$1` and `$2`, so paths with spaces
// or quotes need no escaping. `exec` replaces the shell with the program, so the exit code is the
// program's own. Each call overwrites `stderr.txt` in `scratch`, which must be a writable
// directory.
InfoRun RunInfo(const std::string& target, const test::TempDir& scratch) {
  const fs::path errFile = scratch / "stderr.txt";
  const test::ToolResult run =
      test::RunTool({"sh", "-c", "exec \"$0\" info \"$1\" 2>\"$2\"", ZELVO_CLI_PATH, target, errFile.string()});
  const std::vector<uint8_t> err = test::ReadFileBytes(errFile);
  return {run.exitCode, run.output, std::string(err.begin(), err.end())};
}

struct ImageCase {
  const char* what;
  const char* tool;
  std::function<test::AssertionResult(const fs::path&)> make;
  // Searched for as one unbroken piece of text, so the order of the lines and the absence of
  // others between them are checked too.
  const char* expected;  // lines that must appear
};

TEST(InfoCommand, DescribesRealImages) {
  using namespace test;
  // An image file is counted in 512-byte sectors whatever its volume uses: 1 << 20 bytes give
  // 2048, and the NTFS volume with 4096-byte sectors still reports 16384.
  const ImageCase cases[] = {
      {"FAT12", "mkfs.fat", [](const fs::path& p) { return MakeFatImage(p, {.fatBits = 12, .volumeBytes = 1 << 20}); },
       "file system: FAT12\nsector size: 512\nsector count: 2048\nvolume sector size: 512\n"
       "quick engine: quick FAT engine\n"},
      {"FAT32", "mkfs.fat", [](const fs::path& p) { return MakeFatImage(p, {.sectorsPerCluster = 1}); },
       "file system: FAT32\n"},
      {"NTFS on 4096-byte sectors", "mkntfs",
       [](const fs::path& p) { return MakeNtfsImage(p, {.sectorSize = 4096}); },
       "file system: NTFS\nsector size: 512\nsector count: 16384\nvolume sector size: 4096\n"
       "quick engine: quick NTFS engine\n"},
      {"ext4", "mkfs.ext4", [](const fs::path& p) { return MakeExt4Image(p, 4 << 20); },
       "file system: EXT\nsector size: 512\nsector count: 8192\nquick engine: EXT placeholder engine\n"},
      {"no file system", "true",
       [](const fs::path& p) {
         // 20000 bytes hold 39 whole sectors (19968 bytes); the last 32 bytes are not counted. The
         // size also stays above the 16384 bytes that `info` needs to look at all.
         WriteFileBytes(p, PatternBytes(20000, 1));
         return testing::AssertionSuccess();
       },
       "file system: none\nsector size: 512\nsector count: 39\nquick engine: none\n"},
  };
  std::string unchecked;  // cases whose tool is missing here
  for (const ImageCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A missing tool passes over just this case. GTEST_SKIP here would return from the test and
    // drop the cases after it.
    if (!test::HaveTool(c.tool)) {
      unchecked += std::string(unchecked.empty() ? "" : ", ") + c.what + " (needs " + c.tool + ")";
      continue;
    }
    // A new directory for each case, so no image or error text is left over from the one before.
    TempDir dir;
    ASSERT_TRUE(c.make(dir / "volume.img"));
    const InfoRun run = RunInfo((dir / "volume.img").string(), dir);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_NE(run.out.find("target: " + (dir / "volume.img").string() + "\nmedium: image file\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find(c.expected), std::string::npos) << run.out;
  }
  // Comes after the loop so that the cases that could run have been checked; a failure among them
  // still fails the test.
  if (!unchecked.empty()) GTEST_SKIP() << "not checked: " << unchecked;
}

// Cards formatted whole (no table, though the boot sector ends in 0x55AA)
// are volumes, not empty MBRs, in `info` and `media`.
TEST(InfoCommand, VolumesWithoutATableAreShownAsVolumes) {
  using namespace test;
  // Here `expected` is the text that follows the size in the `media` line, not a line of `info`
  // output.
  const ImageCase cases[] = {
      {"exFAT", "mkfs.exfat", [](const fs::path& p) { return MakeExfatImage(p, 32 << 20); }, "exFAT"},
      {"FAT16", "mkfs.fat", [](const fs::path& p) { return MakeFatImage(p, {.fatBits = 16, .volumeBytes = 16 << 20}); },
       "FAT"},
  };
  for (const ImageCase& c : cases) {
    SCOPED_TRACE(c.what);
    if (!test::HaveTool(c.tool)) continue;
    TempDir dir;
    const fs::path image = dir / "card.img";
    ASSERT_TRUE(c.make(image));
    const InfoRun run = RunInfo(image.string(), dir);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out.find("partition table"), std::string::npos) << run.out;
    const test::ToolResult media = test::RunTool({ZELVO_CLI_PATH, "media", image.string()});
    // The sizes are in units of 1 << 20 bytes, so the 32 << 20 image must show as "32.00 MB".
    // Wrapping the literal in std::string compares the characters; two plain `const char*` would
    // compare addresses.
    EXPECT_NE(media.output.find("image  " + image.string() + "  " + (c.what == std::string("exFAT") ? "32" : "16") +
                                ".00 MB  " + c.expected),
              std::string::npos)
        << media.output;
    EXPECT_EQ(media.output.find("MBR"), std::string::npos) << media.output;
  }
}

// GPT partitions by their names and type names, not raw GUIDs.
TEST(InfoCommand, GptPartitionsShowTheirNamesAndTypeNames) {
  ZELVO_REQUIRE_TOOL("sfdisk");
  test::TempDir dir;
  const fs::path disk = dir / "disk.img";
  // resize_file needs an existing file, so an empty one is made first and then grown to 64 MiB.
  test::WriteFileBytes(disk, {});
  fs::resize_file(disk, 64 << 20);
  // The second partition starts right where the first ends (2048 + 40960 = 43008) and ends before
  // sector 63488 of 131072, which leaves room for the backup GPT at the end of the disk.
  ASSERT_TRUE(test::WritePartitionTable(disk,
                                        {{2048, 40960, "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7", "camera photos"},
                                         {43008, 20480, "0FC63DAF-8483-4772-8E79-3D69D8477DE4", "backup"}},
                                        "gpt"));
  const InfoRun info = RunInfo(disk.string(), dir);
  ASSERT_EQ(info.exitCode, 0) << info.err;
  for (const char* text : {"Microsoft basic data", "camera photos", "Linux filesystem", "backup"}) {
    EXPECT_NE(info.out.find(text), std::string::npos) << text << "\n" << info.out;
  }
  // Looks for the lower-case form, which is how the JSON below spells the GUID although the table
  // was written with upper case.
  EXPECT_EQ(info.out.find("ebd0a0a2"), std::string::npos) << info.out;
  // --json: one object with the same facts, for scripts.
  const test::ToolResult json = test::RunTool({ZELVO_CLI_PATH, "info", disk.string(), "--json"});
  ASSERT_EQ(json.exitCode, 0) << json.output;
  // Exactly one newline means the whole object is on a single line.
  ASSERT_EQ(std::count(json.output.begin(), json.output.end(), '\n'), 1) << json.output;
  // Each fragment is searched for on its own, but a fragment spanning several fields also fixes
  // their order. The empty "problems" list requires that the table was read without complaint.
  for (const char* text : {R"("table":{"scheme":"GPT","sectorSize":512,"problems":[],"partitions":[{"number":1,)",
                           R"("start":2048,"sectors":40960,"type":"ebd0a0a2-b9e5-4433-87c0-68b6b72699c7",)",
                           R"("typeName":"Microsoft basic data",)", R"("name":"camera photos",)",
                           R"("number":2,"start":43008,"sectors":20480,)", R"("typeName":"Linux filesystem")",
                           R"("name":"backup")", R"("medium":"image")"}) {
    EXPECT_NE(json.output.find(text), std::string::npos) << text << "\n" << json.output;
  }
  const test::ToolResult media = test::RunTool({ZELVO_CLI_PATH, "media", "--json", disk.string()});
  EXPECT_NE(media.output.find(R"("typeName":"Microsoft basic data","name":"camera photos")"), std::string::npos)
      << media.output;
}

TEST(InfoCommand, BadTargetsGiveOneLineNamingTargetAndReason) {
  test::TempDir dir;
  // One byte below the 16384 limit, the largest file that must still be refused.
  test::WriteFileBytes(dir / "short.img", test::PatternBytes(16383, 2));
  fs::create_directory(dir / "folder");
  // Targets that are no medium exit 3, as for scan and recover; a medium too
  // short to hold a volume head is a failed look (1).
  struct Case {
    std::string target;
    std::string reason;
    int code;
  };
  std::vector<Case> cases = {
      {(dir / "missing.img").string(), "no such file, disk or volume", 3},
      {(dir / "folder").string(), "is a directory", 3},
      {(dir / "short.img").string(), "holds 16383 bytes, fewer than the 16384", 1},
      {"/dev/null", "is a character device", 3},
  };
  // Root can read a file whatever its permission bits say, so this refusal can only be tested as
  // another user.
  if (!test::IsRoot()) {
    test::WriteFileBytes(dir / "locked.img", test::PatternBytes(20000, 3));
    fs::permissions(dir / "locked.img", fs::perms::none);
    cases.push_back({(dir / "locked.img").string(), "cannot be read (permission denied", 3});
  }
  for (const Case& c : cases) {
    const InfoRun run = RunInfo(c.target, dir);
    EXPECT_EQ(run.exitCode, c.code) << c.target;
    EXPECT_EQ(run.out, "") << c.target;
    // rfind with position 0 can match only at the start, so this is a prefix test: the line may go
    // on after the reason, as with the open parenthesis in "(permission denied".
    EXPECT_EQ(run.err.rfind("zelvo info: " + c.target + ": " + c.reason, 0), 0u) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
}

// Layout in sectors: 2048 for the table and gap, 16384 of FAT16, 8192 of ext4 and 2048 spare,
// 28672 in all. Each partition node must report its own volume and its start on the disk.
TEST(InfoCommand, PartitionNodeIsReadAsItsWindowOfTheDisk) {
  ZELVO_REQUIRE_TOOL("sfdisk");
  test::TempDir dir;
  const fs::path image = dir / "disk.img";
  ASSERT_TRUE(test::MakeFatImage(image, {.fatBits = 16, .volumeBytes = 8 << 20, .sectorsPerCluster = 1,
                                         .offsetBytes = 2048 * 512}));
  ASSERT_TRUE(test::MakeExt4Image(dir / "ext.img", 4 << 20));
  // The FAT image does not reach past its own volume, so the file has to grow before a table
  // naming the second partition is written.
  fs::resize_file(image, (2048 + 16384 + 8192 + 2048) * 512);
  {
    const std::vector<uint8_t> ext = test::ReadFileBytes(dir / "ext.img");
    // "r+b" writes in place; "wb" would empty the file and lose the FAT volume.
    std::FILE* f = std::fopen(image.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    std::fseek(f, (2048 + 16384) * 512, SEEK_SET);
    std::fwrite(ext.data(), 1, ext.size(), f);
    std::fclose(f);
  }
  // Written before the loop device is attached, since the partition nodes used below come from
  // this table.
  ASSERT_TRUE(test::WritePartitionTable(image, {{.firstSector = 2048, .sectorCount = 16384, .type = "e"},
                                                {.firstSector = 2048 + 16384, .sectorCount = 8192, .type = "83"}}));
  // Declared after `dir`, so it is destroyed first, while the image behind the device still
  // exists.
  std::optional<test::LoopDevice> loop;
  ZELVO_ATTACH_LOOP(loop, image, 512, true);

  const InfoRun first = RunInfo(loop->Partition(1).string(), dir);
  EXPECT_EQ(first.exitCode, 0) << first.err;
  // The count is the partition's 16384 sectors, not the 28672 of the disk named in parentheses.
  EXPECT_NE(first.out.find("(" + loop->Device().string() + "), first sector 2048\nfile system: FAT16\n"
                           "sector size: 512\nsector count: 16384\n"),
            std::string::npos)
      << first.out;
  const InfoRun second = RunInfo(loop->Partition(2).string(), dir);
  EXPECT_NE(second.out.find("first sector 18432\nfile system: EXT\n"), std::string::npos) << second.out;
  const InfoRun whole = RunInfo(loop->Device().string(), dir);
  // Read from sector 0, the disk starts with its partition table, so neither volume inside it may
  // be reported as the disk's file system.
  EXPECT_NE(whole.out.find("first sector 0\nfile system: none\n"), std::string::npos) << whole.out;
}

// The same kind of image that counts 16384 sectors as a file must count 2048 on a device with
// 4096-byte sectors: 8 MiB either way.
TEST(InfoCommand, DiskWithLargeSectorsIsCountedInThem) {
  ZELVO_REQUIRE_TOOL("mkntfs");
  test::TempDir dir;
  ASSERT_TRUE(test::MakeNtfsImage(dir / "ntfs.img", {.sectorSize = 4096}));
  std::optional<test::LoopDevice> loop;
  ZELVO_ATTACH_LOOP(loop, dir / "ntfs.img", 4096);
  const InfoRun run = RunInfo(loop->Device().string(), dir);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("file system: NTFS\nsector size: 4096\nsector count: 2048\n"), std::string::npos)
      << run.out;
}

}  // namespace
}  // namespace zelvo
