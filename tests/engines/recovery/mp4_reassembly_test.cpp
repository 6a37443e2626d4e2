// The MP4 structure check on real encoder output: the sample tables parse,
// the clip's own bytes fit piece by piece, and other bytes do not.
#include <gtest/gtest.h>

#include <algorithm>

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

// A clip whose moov is at its end, on a large data area that is free but
// for it, with a run of zeros after its first half that the plain
// continuation takes (a file it was written around, deleted since): the
// moov is searched near the clip, not over the whole area, and the plan
// it guides passes over the zeros.
TEST(Mp4Reassembly, MoovAtTheEndIsFoundNearTheClipNotOverTheWholeArea) {
  if (const std::string why = test::FragmentedCardUnavailable(); !why.empty()) GTEST_SKIP() << why;
  test::TempDir dir;
  const std::vector<uint8_t> clip = test::MakeCameraClip(dir.path(), "c.mp4", false, 1, 40);
  constexpr uint32_t kClusterBytes = 4096, kAt = 1000, kGap = 16;
  ASSERT_GT(clip.size(), 2u << 20) << "the moov must lie past the head read first";
  const uint32_t clusters = static_cast<uint32_t>((clip.size() + kClusterBytes - 1) / kClusterBytes);
  const uint32_t half = clusters / 2;
  std::vector<uint32_t> expected;
  for (uint32_t i = 0; i < clusters; ++i) expected.push_back(kAt + i + (i >= half ? kGap : 0));
  for (const bool batched : {false, true}) {
    SCOPED_TRACE(batched ? "batched" : "cluster by cluster");
    uint64_t asked = 0;
    ClusterSpace space;
    space.count = 1u << 24;  // 64 GiB
    space.clusterBytes = kClusterBytes;
    space.isFree = [&](uint32_t) { return ++asked, true; };
    space.read = [&](uint32_t c, uint32_t offset, uint8_t* out, size_t length) {
      std::fill(out, out + length, 0);
      const auto it = std::lower_bound(expected.begin(), expected.end(), c);
      if (it == expected.end() || *it != c) return true;
      const size_t from = static_cast<size_t>(it - expected.begin()) * kClusterBytes + offset;
      if (from < clip.size()) std::copy_n(clip.begin() + from, std::min(length, clip.size() - from), out);
      return true;
    };
    // Read cluster by cluster, and with runs of clusters read at once.
    if (batched) {
      space.readClusters = [&](uint32_t first, uint32_t count, uint8_t* out) {
        for (uint32_t i = 0; i < count; ++i) space.read(first + i, 0, out + size_t{i} * kClusterBytes, kClusterBytes);
        return true;
      };
    }
    ContinuationRequest request{.firstCluster = kAt, .size = clip.size()};
    std::string why;
    const auto checker = LocateMp4Checker(space, request, why);
    ASSERT_NE(checker, nullptr) << why;
    EXPECT_LT(asked, space.count / 64) << "the search walked the area";
    request.checker = checker.get();
    const ContinuationPlan plan = PlanContinuation(space, request);
    EXPECT_EQ(plan.clusters, expected);
  }
}

}  // namespace
}  // namespace zelvo
