// `zelvo recover` marks each recovered video intact or damaged, per file
// (text and --json) and in its summary, on a fragmented card.
#include <gtest/gtest.h>

#include "tests/support/fragmented_card.h"
#include "tests/support/test_support.h"

namespace zelvo {
namespace {

namespace fs = std::filesystem;

TEST(RecoverPlayableCli, ListsAndCountsVerdicts) {
  if (const std::string why = test::FragmentedCardUnavailable(); !why.empty()) GTEST_SKIP() << why;
  test::TempDir dir;
  test::ScopedDataHome dataHome;
  test::FragmentedCard card;
  ASSERT_TRUE(card.Build(dir.path()));
  const std::vector<uint8_t> clip = test::MakeCameraClip(dir.path(), "c.mp4", false, 1);
  ASSERT_TRUE(test::FatWriteFile(card.volume, "/CLIP.MP4", clip));
  // A clip cut short: its mdat says more than the file holds.
  std::vector<uint8_t> cut(clip.begin(), clip.begin() + static_cast<ptrdiff_t>(clip.size() / 2));
  ASSERT_TRUE(test::FatWriteFile(card.volume, "/CUT.MP4", cut));
  ASSERT_TRUE(test::FatDelete(card.volume, "/CLIP.MP4"));
  ASSERT_TRUE(test::FatDelete(card.volume, "/CUT.MP4"));

  const fs::path errFile = dir / "stderr.txt";
  setenv("ERRFILE", errFile.c_str(), 1);
  const test::ToolResult run = test::RunTool({"sh", "-c", "exec \"$0\" \"$@\" 2>\"$ERRFILE\"", ZELVO_CLI_PATH,
                                              "recover", card.volume.image.string(), "--to", (dir / "out").string(),
                                              "--ext", "mp4", "--json"});
  const std::vector<uint8_t> errBytes = test::ReadFileBytes(errFile);
  const std::string err(errBytes.begin(), errBytes.end());
  EXPECT_EQ(run.exitCode, 0) << run.output << err;
  EXPECT_NE(run.output.find("\"size\":" + std::to_string(clip.size())), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("\"playable\":\"intact\""), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("\"playable\":\"damaged\""), std::string::npos) << run.output;
  EXPECT_NE(err.find("videos and audio: 1 intact, 1 damaged, 0 unchecked"), std::string::npos) << err;
  // The damaged one is offered for repair, by name.
  EXPECT_NE(err.find("1 video could be repaired with a reference clip"), std::string::npos) << err;
  EXPECT_NE(err.find("repairable: " + (dir / "out").string()), std::string::npos) << err;
  EXPECT_NE(err.find("UT.MP4\n"), std::string::npos) << err;  // a deleted entry's first letter is lost
}

}  // namespace
}  // namespace zelvo
