// What `zelvo` tells about its own use: every verb's --help names every
// option the verb takes (the options its bash completion offers) and exits
// 0; `zelvo` alone names the verbs, --deep, partitions and image's options;
// misuse gives the README's exit codes (the table there is the one source).
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "tests/support/image_tools.h"
#include "tests/support/test_support.h"

namespace zelvo {
namespace {

namespace fs = std::filesystem;

// verb -> the options its completion offers.
std::map<std::string, std::vector<std::string>> CompletionOptions() {
  // The list comes from the source tree. If the file cannot be opened the loop reads nothing and
  // the map comes back empty, which the count of six in the test below turns into a failure.
  std::ifstream in(fs::path(ZELVO_SOURCE_DIR) / "packaging/zelvo.bash-completion");
  std::map<std::string, std::vector<std::string>> out;
  // regex_match wants the whole line to fit, so other lines of the script are passed over. A line
  // such as `  scan) options="--deep --help" ;;` gives the key scan with the two words --deep and
  // --help.
  const std::regex line(R"(^\s+([a-z]+)\) options="([^"]*)\" ;;)");
  for (std::string text; std::getline(in, text);) {
    std::smatch match;
    if (!std::regex_match(text, match, line)) continue;
    std::istringstream words(match[2].str());
    // The key is made by the first word pushed, so a verb with an empty option list does not
    // appear in the map at all.
    for (std::string word; words >> word;) out[match[1].str()].push_back(word);
  }
  return out;
}

TEST(Usage, EveryVerbsHelpNamesEachOfItsOptionsAndExitsZero) {
  const auto options = CompletionOptions();
  // Without this count an empty or half-read map would let the loop below pass having checked
  // little or nothing.
  ASSERT_EQ(options.size(), 6u) << "scan, recover, info, media, image and repair";
  for (const auto& [verb, names] : options) {
    SCOPED_TRACE(verb);
    const test::ToolResult help = test::RunTool({ZELVO_CLI_PATH, verb, "--help"});
    EXPECT_EQ(help.exitCode, 0) << help.output;
    for (const std::string& name : names) {
      if (name != "--help") EXPECT_NE(help.output.find(name), std::string::npos) << name << "\n" << help.output;
    }
  }
  // Called without a verb, the program prints its usage and still exits 2, unlike --help, which
  // exits 0.
  const test::ToolResult alone = test::RunTool({ZELVO_CLI_PATH});
  EXPECT_EQ(alone.exitCode, 2);
  for (const char* text : {"scan", "recover", "info", "media", "image", "repair", "--deep", "--partition", "@N",
                           "--retries", "--read-timeout", "--force", "--version"}) {
    EXPECT_NE(alone.output.find(text), std::string::npos) << text << "\n" << alone.output;
  }
  EXPECT_NE(test::RunTool({ZELVO_CLI_PATH, "image", "--help"}).output.find("Exit status 11"), std::string::npos);
}

TEST(Usage, MisuseGivesTheReadmesExitCodes) {
  ZELVO_REQUIRE_TOOL("mkfs.fat");
  ZELVO_REQUIRE_TOOL("mcopy");
  test::TempDir dir;
  test::ScopedDataHome home;
  const std::string image = (dir / "card.img").string();
  test::WriteFileBytes(image, std::vector<uint8_t>(1 << 20, 0));
  // A card with a deleted file, so that a recovery has something to copy.
  const test::FatVolume card{dir / "fat.img", 0};
  ASSERT_TRUE(test::MakeFatImage(card.image, {.fatBits = 16, .volumeBytes = 8 << 20, .sectorsPerCluster = 1}));
  ASSERT_TRUE(test::FatWriteFile(card, "/CLIP.MP4", test::PatternBytes(9000, 5)));
  ASSERT_TRUE(test::FatDelete(card, "/CLIP.MP4"));
  const std::string fat = card.image.string();
  const std::string pipe = (dir / "pipe").string();
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  test::WriteFileBytes(dir / "old.img", std::vector<uint8_t>(4096, 7));  // an image whose map is gone
  struct Case {
    std::vector<std::string> args;
    int code;
  };
  std::vector<Case> cases = {
      {{"info", "/dev/null"}, 3},
      {{"info", dir.path().string()}, 3},
      {{"image", (dir / "missing.img").string(), "--out", (dir / "out.img").string()}, 3},
      {{"image", pipe, "--out", (dir / "out.img").string()}, 3},
      {{"image", fat, "--out", (dir / "old.img").string()}, 4},
      {{"scan", image + "@1", "--partition", "1"}, 2},
      {{"recover", image + "@1", "--partition", "2", "--to", (dir / "out").string()}, 2},
      {{"scan", image, "--bogus"}, 2},
      {{"recover", fat, "--to", "/proc/zelvo-out"}, 4},
      {{"recover", fat, "--to", "/sys/kernel"}, 4},
  };
  // A read-only mount (a rescue system's disk): permissions alone do not stop root.
  const fs::path readOnly = dir / "ro";
  fs::create_directories(readOnly);
  const bool mounted = test::IsRoot() && ::mount("tmpfs", readOnly.c_str(), "tmpfs", MS_RDONLY, nullptr) == 0;
  if (!mounted) fs::permissions(readOnly, fs::perms::owner_read | fs::perms::owner_exec);
  if (mounted || !test::IsRoot()) {
    cases.push_back({{"recover", fat, "--to", (readOnly / "out").string()}, 4});
    cases.push_back({{"recover", fat, "--to", readOnly.string()}, 4});
  }
  for (const Case& c : cases) {
    std::vector<std::string> argv = {ZELVO_CLI_PATH};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const test::ToolResult result = test::RunTool(argv);
    EXPECT_EQ(result.exitCode, c.code) << testing::PrintToString(c.args) << "\n" << result.output;
  }
  EXPECT_EQ(test::ReadFileBytes(dir / "old.img"), std::vector<uint8_t>(4096, 7));
  EXPECT_FALSE(fs::exists("/proc/zelvo-out"));
  if (mounted) ::umount(readOnly.c_str());
  fs::permissions(readOnly, fs::perms::owner_all);
}

// A freshly formatted card: the quick scan finds nothing and points at
// --deep; --resume with no saved scan says so and scans afresh.
TEST(Usage, EmptyQuickScanHintsAtDeepAndResumeSaysWhenThereIsNothing) {
  ZELVO_REQUIRE_TOOL("mkfs.fat");
  test::TempDir dir;
  const fs::path card = dir / "card.img";
  ASSERT_TRUE(test::MakeFatImage(card, {.fatBits = 16, .volumeBytes = 16 << 20}));
  // Every run shares this data folder, which starts out without any saved scan. The last run
  // depends on what the deep scan before it left there.
  const std::vector<std::string> env = {"env", "XDG_DATA_HOME=" + (dir / "data").string(), ZELVO_CLI_PATH};
  const auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), env.begin(), env.end());
    return test::RunTool(args);
  };
  // The element type is spelled out because a range-for cannot deduce one from nested braces
  // alone.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"scan", card.string()},
        std::vector<std::string>{"recover", card.string(), "--to", (dir / "out").string()}}) {
    const test::ToolResult quick = run(args);
    EXPECT_EQ(quick.exitCode, 0) << quick.output;
    EXPECT_NE(quick.output.find("try --deep"), std::string::npos) << quick.output;
  }
  // Having nothing to resume is a note and no error, so the exit code stays 0.
  const test::ToolResult resumed = run({"scan", card.string(), "--deep", "--resume"});
  EXPECT_EQ(resumed.exitCode, 0) << resumed.output;
  EXPECT_NE(resumed.output.find("no saved deep scan of this medium to resume"), std::string::npos) << resumed.output;
  EXPECT_NE(resumed.output.find("scanning it afresh"), std::string::npos) << resumed.output;
  // The hint belongs to quick scans; this run was already a deep one.
  EXPECT_EQ(resumed.output.find("try --deep"), std::string::npos) << resumed.output;
  // Now there is one: the next --resume takes it without that note.
  const test::ToolResult again = run({"scan", card.string(), "--deep", "--resume"});
  EXPECT_EQ(again.output.find("no saved deep scan"), std::string::npos) << again.output;
}

}  // namespace
}  // namespace zelvo
