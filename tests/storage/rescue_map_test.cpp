// The rescue map: marking, the mapfile text both ways, refusals of broken
// files, atomic writing, and that the log tool of the format reads ours.
#include <gtest/gtest.h>

#include <filesystem>

#include "storage/error_codes.h"
#include "storage/rescue_map.h"
#include "tests/support/test_support.h"

namespace zelvo {
namespace {
namespace fs = std::filesystem;

std::string Blocks(const RescueMap& map) {
  std::string out;
  for (const RescueBlock& b : map.blocks()) {
    out += std::to_string(b.position) + "+" + std::to_string(b.size) + static_cast<char>(b.status) + " ";
  }
  return out;
}

TEST(RescueMapTest, MarkingSplitsAndMergesBlocks) {
  RescueMap map(10000);
  map.Mark(1000, 500, RescueStatus::kFinished);
  map.Mark(0, 1000, RescueStatus::kFinished);  // joins its neighbour
  map.Mark(4000, 100, RescueStatus::kBadSector);
  map.Mark(9900, 5000, RescueStatus::kNonTrimmed);  // clipped to the size
  EXPECT_EQ(Blocks(map), "0+1500+ 1500+2500? 4000+100- 4100+5800? 9900+100* ");
  map.Mark(1500, 8400, RescueStatus::kFinished);
  EXPECT_EQ(Blocks(map), "0+9900+ 9900+100* ");
  EXPECT_EQ(map.StatusAt(9950), RescueStatus::kNonTrimmed);
  EXPECT_FALSE(map.Complete());
  map.Mark(9900, 100, RescueStatus::kFinished);
  EXPECT_TRUE(map.Complete());
}

TEST(RescueMapTest, TextRoundTripsAndGapsAreNonTried) {
  RescueMap map(0x10000);
  map.Mark(0, 0x4000, RescueStatus::kFinished);
  map.Mark(0x4000, 0x200, RescueStatus::kBadSector);
  map.Mark(0x4200, 0x1E00, RescueStatus::kNonScraped);
  map.currentPosition = 0x4200;
  map.currentStatus = RescueStatus::kNonScraped;
  map.currentPass = 4;
  RescueMap back;
  ASSERT_EQ(ParseRescueMap(FormatRescueMap(map, "zelvo image a\nb"), 0, back), kSuccess);
  EXPECT_EQ(Blocks(back), Blocks(map));
  EXPECT_EQ(back.currentPosition, 0x4200u);
  EXPECT_EQ(back.currentStatus, RescueStatus::kNonScraped);
  EXPECT_EQ(back.currentPass, 4);

  // A file that stops early leaves the rest non-tried; decimal and octal
  // numbers are numbers too; a pass-less status line is accepted.
  ASSERT_EQ(ParseRescueMap("# c\n0 ?\n0 1024 +  # comment\n02000 512 -\n", 4096, back), kSuccess);
  EXPECT_EQ(Blocks(back), "0+1024+ 1024+512- 1536+2560? ");
}

TEST(RescueMapTest, BrokenFilesAreRefused) {
  RescueMap map;
  for (const char* text : {
           "",                                   // no status line
           "0x0 ? 1\n0x0 0x100 x\n",             // unknown status
           "0x0 ? 1\n0x0 0x0 +\n",               // empty block
           "0x0 ? 1\n0x100 0x100 +\n0x0 0x80 -\n",  // out of order
           "0x0 ? 1\n0x0 0x100 + extra\n",       // stray field
           "0x0 ? 1\n0x0 0x2000 +\n",            // past the size
           "0xZZ ? 1\n",                         // bad number
       }) {
    EXPECT_EQ(ParseRescueMap(text, 0x1000, map), kErrorInvalidParameter) << text;
  }
}

TEST(RescueMapTest, WrittenAtomicallyAndReadByTheFormatsLogTool) {
  test::TempDir dir;
  const fs::path path = dir / "a.img.map";
  EXPECT_EQ(RescueMapPath(dir / "a.img"), path);
  RescueMap map(1 << 20);
  map.Mark(0, 0x80000, RescueStatus::kFinished);
  map.Mark(0x80000, 0x400, RescueStatus::kBadSector);
  ASSERT_EQ(WriteRescueMap(path, map, "zelvo image x --out a.img"), kSuccess);
  EXPECT_FALSE(fs::exists(path.string() + ".tmp"));
  RescueMap back;
  ASSERT_EQ(ReadRescueMap(path, 1 << 20, back), kSuccess);
  EXPECT_EQ(Blocks(back), Blocks(map));
  if (!test::HaveTool("ddrescuelog")) GTEST_SKIP() << "needs ddrescuelog (gddrescue)";
  // The bad sectors as the tool lists them, in 512-byte blocks.
  const test::ToolResult listed = test::RunTool({"ddrescuelog", "-b512", "-l-", path.string()});
  EXPECT_EQ(listed.exitCode, 0) << listed.output;
  EXPECT_EQ(listed.output, "1024\n1025\n");
}

}  // namespace
}  // namespace zelvo
