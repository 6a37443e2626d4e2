// `zelvo media` on a volume that is not mounted: its used and free space
// are unknown, and are said to be, not made up.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>

#include "tests/support/image_tools.h"
#include "tests/support/test_support.h"

namespace zelvo {
namespace {

// Attaches a FAT16 image to a loop device without mounting it, then runs the CLI twice and checks
// that device's entry in the JSON and in the plain text. The JSON run comes first because its
// mount point decides whether the test can go on.
TEST(MediaCommand, AnUnmountedVolumeHasUnknownFreeSpace) {
  ZELVO_REQUIRE_TOOL("mkfs.fat");
  test::TempDir dir;
  const auto image = dir / "card.img";
  ASSERT_TRUE(test::MakeFatImage(image, {.fatBits = 16, .volumeBytes = 8 << 20, .sectorsPerCluster = 1}));
  std::optional<test::LoopDevice> loop;
  ZELVO_ATTACH_LOOP(loop, image);
  const test::ToolResult json = test::RunTool({ZELVO_CLI_PATH, "media", "--json"});
  ASSERT_EQ(json.exitCode, 0) << json.output;
  const std::string device = "\"device\":\"" + loop->Device().string() + "\"";
  const size_t at = json.output.rfind(device);
  ASSERT_NE(at, std::string::npos) << json.output;
  // Starts at the device key, so fields printed before it are not searched; the next closing brace
  // ends the entry.
  const std::string entry = json.output.substr(at, json.output.find('}', at) - at);
  if (entry.find("\"mountPoint\":\"\"") == std::string::npos) GTEST_SKIP() << "the loop volume got mounted: " << entry;
  EXPECT_NE(entry.find("\"usedBytes\":null,\"freeBytes\":null"), std::string::npos) << entry;

  const test::ToolResult text = test::RunTool({ZELVO_CLI_PATH, "media"});
  std::string row;
  std::istringstream lines(text.output);
  for (std::string line; std::getline(lines, line);) {
    // The trailing space keeps /dev/loop1 from matching a row for /dev/loop10.
    if (line.find(loop->Device().string() + " ") != std::string::npos && line.find(" start ") != std::string::npos) {
      row = line;
    }
  }
  // With no matching row, `row` stays empty and this fails too.
  EXPECT_NE(row.find("used unknown  free unknown"), std::string::npos) << text.output;
}

}  // namespace
}  // namespace zelvo
