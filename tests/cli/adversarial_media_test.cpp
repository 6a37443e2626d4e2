// The crafted media of tests/adversarial/: quick and deep scans and a full
// recovery of each finish (no crash, no hang: the test timeout guards that)
// and every recovered file lands inside the destination folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/test_support.h"

namespace zelvo {
namespace {

namespace fs = std::filesystem;

class AdversarialMedia : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    ZELVO_REQUIRE_TOOL("mkfs.fat");
    const std::string name = GetParam();
    if (name.rfind("ntfs", 0) == 0) ZELVO_REQUIRE_TOOL("mkntfs");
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
  Zelvo({"scan", image_.string()});
  Zelvo({"scan", image_.string(), "--deep", "--restart"});
  // The destination sits alone in its own folder, so anything written
  // beside or above it shows up as a second entry there.
  const fs::path outer = dir_ / "outer";
  const fs::path destination = outer / "dest";
  fs::create_directories(outer);
  for (const char* mode : {"quick", "deep"}) {
    std::vector<std::string> args = {"recover", image_.string(), "--to", destination.string()};
    if (std::string(mode) == "deep") {
      args.push_back("--deep");
      args.push_back("--restart");
    }
    Zelvo(args);
    size_t besideDestination = 0;
    for (const auto& entry : fs::directory_iterator(outer)) {
      besideDestination += entry.path() != destination;
    }
    EXPECT_EQ(besideDestination, 0u) << mode;
    if (!fs::exists(destination)) continue;
    const fs::path root = fs::canonical(destination);
    for (const auto& entry : fs::recursive_directory_iterator(destination)) {
      EXPECT_FALSE(entry.is_symlink()) << entry.path();
      const fs::path real = fs::canonical(entry.path());
      EXPECT_EQ(real.string().rfind(root.string() + "/", 0), 0u) << real;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Crafted, AdversarialMedia,
                         ::testing::Values("fat-cyclic-chain", "fat-self-folder", "fat-many-folders",
                                           "fat-hostile-names", "fat-traversal-names", "raw-huge-claims", "ntfs-hostile-records"),
                         [](const auto& info) {
                           std::string name = info.param;
                           for (char& c : name) c = c == '-' ? '_' : c;
                           return name;
                         });

}  // namespace
}  // namespace zelvo
