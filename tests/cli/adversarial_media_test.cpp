// The crafted media of tests/adversarial/: quick and deep scans and a full
// recovery of each finish (no crash, no hang: the test timeout guards that),
// list what each image holds, and every recovered file lands inside the
// destination folder with its bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "tests/support/test_support.h"

namespace zelvo {
namespace {

namespace fs = std::filesystem;

// What a crafted image must yield: the files a scan lists ("path/name size",
// the same for quick and deep unless `deepListing` says otherwise) and the
// bytes of some of them in the destination after a recovery.
struct Expected {
  const char* image;
  std::set<std::string> listing;
  std::map<std::string, std::string> recovered;  // destination-relative path -> content
  std::set<std::string> deepListing;             // when it differs from the quick one
  std::set<std::string> shortCopies;             // destination-relative paths the quick recovery names short
};

void PrintTo(const Expected& expected, std::ostream* out) { *out << expected.image; }

const Expected kExpected[] = {
    {"fat-cyclic-chain", {"!ONE.MP4 4294967280"}, {}, {}, {"video/!ONE (incomplete).MP4"}},
    {"fat-self-folder", {"A/B/gone clip.txt 700"}, {{"document/gone clip.txt", std::string(700, 'g')}}, {}},
    {"fat-many-folders", {"D255/S253/last clip.txt 900"}, {{"document/last clip.txt", std::string(900, 'm')}}, {}},
    // The 255-character long name is kept whole (20 long-name parts).
    {"fat-hostile-names",
     {std::string(251, 'L') + ".txt 40"},
     {{"document/" + std::string(251, 'L') + ".txt", std::string(40, 'd')}},
     {}},
    {"fat-traversal-names",
     {"!OLD/../../evil.txt 50", "!OLD/a/../../b.txt 50", "!OLD/c 50"},
     // Live files (their folder's entry is gone, their clusters still theirs).
     {{"document/.._.._evil.txt", std::string(50, '0')},
      {"document/a_.._.._b.txt", std::string(50, '1')},
      {"others/c", std::string(50, '2')}},
     {}},
    {"raw-huge-claims", {}, {}, {"0.avi 4294967288", "24.png 12288", "48.wmv 512", "8.jpg 8192"}},
    {"ntfs-hostile-records",
     {"../../evil.mp4 64", "hugerun.mov 1099511627776", "inuse.wav 0", "nul 64", "selflist.mp4 0",
      "widerun.avi 8192"},
     {{"video/.._.._evil.mp4", std::string(64, 'E')}, {"others/nul", std::string(64, 'E')}},
     {},
     // The runs of hugerun and widerun hold nothing on this medium: those copies fail and leave nothing.
     {}},
    {"exfat-hostile",
     {".. 100", "../../escape.mp4 5000", "a/b\\\\c.mp4 3000", "huge.mov 17592186044416", "zeros.mov 17592186044416",
      "LOOP/inside.mp4 2000"},
     {{"video/.._.._escape.mp4", std::string(5000, '\0')},
      {"video/a_b_c.mp4", std::string(3000, '\0')},
      {"video/inside.mp4", std::string(2000, '\0')}},
     {},
     {"video/huge (incomplete).mov", "video/zeros (incomplete).mov"}},
};

// "path/name size" of each file (not folder) in `zelvo scan --json` output.
std::set<std::string> ListedFiles(const std::string& output) {
  static const std::regex kFile(R"re("name":"((?:[^"\\]|\\.)*)","path":"((?:[^"\\]|\\.)*)","size":(\d+),)re");
  std::set<std::string> files;
  std::istringstream lines(output);
  std::string line;
  std::smatch match;
  while (std::getline(lines, line)) {
    if (line.find("\"folder\":false") == std::string::npos || !std::regex_search(line, match, kFile)) continue;
    files.insert(match[2].str() + match[1].str() + " " + match[3].str());
  }
  return files;
}

class AdversarialMedia : public ::testing::TestWithParam<Expected> {
 protected:
  void SetUp() override {
    ZELVO_REQUIRE_TOOL("mkfs.fat");
    const std::string name = GetParam().image;
    if (name.rfind("ntfs", 0) == 0) ZELVO_REQUIRE_TOOL("mkntfs");
    if (name.rfind("exfat", 0) == 0) ZELVO_REQUIRE_TOOL("mkfs.exfat");
    test::RunToolOrFail({"python3", std::string(ZELVO_SOURCE_DIR) + "/tests/adversarial/make_adversarial.py",
                         dir_.path().string(), name});
    image_ = dir_ / (name + ".img");
    ASSERT_TRUE(fs::exists(image_));
  }

  // Runs the command line; a signal (crash, abort, sanitizer) or a usage
  // error fails the test. "No file system" (7) is a fair answer to garbage.
  test::ToolResult Zelvo(std::vector<std::string> args) {
    args.insert(args.begin(), ZELVO_CLI_PATH);
    const test::ToolResult result = test::RunTool(args);
    EXPECT_TRUE(result.exitCode == 0 || result.exitCode == 1 || result.exitCode == 7) << result.output;
    return result;
  }

  test::TempDir dir_;
  test::ScopedDataHome dataHome_;
  fs::path image_;
};

TEST_P(AdversarialMedia, ScansAndRecoversInsideTheDestination) {
  const Expected& expected = GetParam();
  EXPECT_EQ(ListedFiles(Zelvo({"scan", image_.string(), "--json"}).output), expected.listing);
  EXPECT_EQ(ListedFiles(Zelvo({"scan", image_.string(), "--deep", "--restart", "--json"}).output),
            expected.deepListing.empty() ? expected.listing : expected.deepListing);
  // "tree": the quick scan's files in the found folder tree (--keep-paths),
  // whose hostile folder names must not lead out either.
  std::map<std::string, size_t> filesWritten;
  for (const char* mode : {"quick", "deep", "tree"}) {
    SCOPED_TRACE(mode);
    // The destination sits alone in its own folder, so anything written
    // beside or above it shows up as a second entry there.
    const fs::path outer = dir_ / mode;
    const fs::path destination = outer / "dest";
    fs::create_directories(outer);
    std::vector<std::string> args = {"recover", image_.string(), "--to", destination.string()};
    if (std::string(mode) == "deep") {
      args.push_back("--deep");
      args.push_back("--restart");
    }
    if (std::string(mode) == "tree") args.push_back("--keep-paths");
    const test::ToolResult run = Zelvo(args);
    size_t besideDestination = 0;
    for (const auto& entry : fs::directory_iterator(outer)) {
      besideDestination += entry.path() != destination;
    }
    EXPECT_EQ(besideDestination, 0u);
    if (std::string(mode) == "quick") {
      std::set<std::string> named;
      std::istringstream lines(run.output);
      const std::string prefix = "short: " + destination.string() + "/";
      for (std::string line; std::getline(lines, line);) {
        if (line.rfind(prefix, 0) == 0) named.insert(line.substr(prefix.size(), line.rfind(" (") - prefix.size()));
      }
      EXPECT_EQ(named, expected.shortCopies) << run.output;
    }
    for (const auto& [path, content] : expected.recovered) {
      if (std::string(mode) == "tree") break;
      const std::vector<uint8_t> bytes = test::ReadFileBytes(destination / path);
      EXPECT_EQ(std::string(bytes.begin(), bytes.end()), content) << path << "\n" << run.output;
    }
    if (!fs::exists(destination)) {
      EXPECT_TRUE(expected.recovered.empty()) << run.output;
      continue;
    }
    const fs::path root = fs::canonical(destination);
    for (const auto& entry : fs::recursive_directory_iterator(destination)) {
      EXPECT_FALSE(entry.is_symlink()) << entry.path();
      const fs::path real = fs::canonical(entry.path());
      EXPECT_EQ(real.string().rfind(root.string() + "/", 0), 0u) << real;
      filesWritten[mode] += entry.is_regular_file();
    }
  }
  EXPECT_EQ(filesWritten["tree"], filesWritten["quick"]);
}

INSTANTIATE_TEST_SUITE_P(Crafted, AdversarialMedia, ::testing::ValuesIn(kExpected), [](const auto& info) {
  std::string name = info.param.image;
  for (char& c : name) c = c == '-' ? '_' : c;
  return name;
});

}  // namespace
}  // namespace zelvo
