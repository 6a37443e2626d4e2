// The MP4 structure check on real encoder output: the sample tables parse,
// the clip's own bytes fit piece by piece, and other bytes do not.
#include <gtest/gtest.h>

#include "engines/recovery/mp4_reassembly.h"
#include "engines/recovery/mp4_sample_table.h"
#include "engines/recovery/nal_unit_check.h"
#include "tests/support/fragmented_card.h"
#include "tests/support/test_support.h"

namespace zelvo {
namespace {

std::unique_ptr<PieceChecker> CheckerFor(const std::vector<uint8_t>& clip) {
  const Mp4TopLevel top = WalkMp4TopLevel(clip, clip.size());
  EXPECT_TRUE(top.valid);
  EXPECT_NE(top.moovSize, 0u);
  std::vector<uint8_t> moov(clip.begin() + static_cast<ptrdiff_t>(top.moovOffset),
                            clip.begin() + static_cast<ptrdiff_t>(top.moovOffset + top.moovSize));
  auto layout = std::make_shared<Mp4Layout>();
  std::string why;
  EXPECT_TRUE(ParseMp4Moov(moov, clip.size(), *layout, why)) << why;
  return MakeMp4Checker(layout, moov, top.moovOffset);
}

TEST(Mp4Reassembly, ClipBytesFitAndForeignBytesFail) {
  if (const std::string why = test::FragmentedCardUnavailable(); !why.empty()) GTEST_SKIP() << why;
  test::TempDir dir;
  for (const bool faststart : {false, true}) {
    const std::vector<uint8_t> clip = test::MakeCameraClip(dir.path(), "c.mp4", faststart, 1);
    const auto checker = CheckerFor(clip);
    size_t fits = 0, fails = 0;
    for (size_t at = 0; at < clip.size(); at += 512) {
      const size_t n = std::min<size_t>(512, clip.size() - at);
      const PieceFit fit = checker->Feed(at, std::span<const uint8_t>(clip).subspan(at, n));
      fits += fit == PieceFit::kFits;
      fails += fit == PieceFit::kFails;
    }
    EXPECT_EQ(fails, 0u) << faststart;
    EXPECT_GT(fits, clip.size() / 512 / 16) << faststart;
    // Random bytes in place of the pieces after the first tenth fail soon.
    const auto other = CheckerFor(clip);
    const std::vector<uint8_t> noise = test::PatternBytes(512, 5);
    size_t at = 0;
    for (; at < clip.size() / 10; at += 512) other->Feed(at, std::span<const uint8_t>(clip).subspan(at, 512));
    bool failed = false;
    for (int i = 0; i < 64 && !failed; ++i, at += 512) failed = other->Feed(at, noise) == PieceFit::kFails;
    EXPECT_TRUE(failed) << faststart;
  }
}

}  // namespace
}  // namespace zelvo
