// The allocation-order plan over a small made-up data area, where each
// cluster says which file piece it holds, so that a checker can tell.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "engines/recovery/cluster_continuation.h"

namespace zelvo {
namespace {

constexpr uint32_t kClusterBytes = 16;

// Clusters 2..41; `pieces` maps a cluster to the piece of the file it holds
// (clusters not listed hold another file's bytes), `used` are in use.
struct Area {
  std::set<uint32_t> used;
  std::map<uint32_t, uint32_t> pieces;
  std::set<uint32_t> blank;  // pieces whose bytes cannot be checked

  ClusterSpace Space() const {
    ClusterSpace space;
    space.count = 40;
    space.clusterBytes = kClusterBytes;
    space.isFree = [this](uint32_t c) { return used.count(c) == 0; };
    space.read = [this](uint32_t c, uint32_t, uint8_t* out, size_t length) {
      const auto it = pieces.find(c);
      const uint8_t mark = it == pieces.end() ? 0xEE : blank.count(c) ? 0 : static_cast<uint8_t>(it->second + 1);
      std::fill(out, out + length, mark);
      return true;
    };
    return space;
  }
};

// Fits when a piece carries its own number, fails on another's, knows
// nothing of blank ones.
class PieceNumberChecker : public PieceChecker {
 public:
  std::unique_ptr<PieceChecker> Clone() const override { return std::make_unique<PieceNumberChecker>(*this); }
  PieceFit Feed(uint64_t offset, std::span<const uint8_t> bytes) override {
    if (bytes[0] == 0) return PieceFit::kUnknown;
    return bytes[0] == offset / kClusterBytes + 1 ? PieceFit::kFits : PieceFit::kFails;
  }
};

// The file's clusters, and an area in which `clusters` hold its pieces in order.
Area FileIn(const std::vector<uint32_t>& clusters) {
  Area area;
  for (uint32_t i = 0; i < clusters.size(); ++i) area.pieces[clusters[i]] = i;
  return area;
}

TEST(ClusterContinuation, PlansInAllocationOrder) {
  const PieceNumberChecker checker;
  struct Case {
    const char* what;
    std::vector<uint32_t> file;
    std::set<uint32_t> used;
    std::vector<ClaimedRun> claims;
    bool withChecker;
    std::set<uint32_t> blank;
  };
  const Case cases[] = {
      {"contiguous", {10, 11, 12, 13}, {}, {}, false, {}},
      {"around clusters in use", {10, 11, 14, 15}, {12, 13}, {}, false, {}},
      {"wrapping at the end of the data area", {40, 41, 2, 3}, {}, {}, false, {}},
      {"past a run a later file claims", {10, 11, 14, 15}, {}, {{12, 2, true}}, false, {}},
      {"into a run an older file claimed and lost", {10, 11, 12, 13}, {}, {{12, 2, false}}, true, {}},
      {"past a run an older file still holds", {10, 11, 14, 15}, {}, {{12, 2, false}}, true, {}},
      {"past a run, told only pieces later", {10, 11, 14, 15, 16}, {}, {{12, 2, false}}, true, {14, 15}},
      {"to a cluster nothing points to", {10, 11, 17, 18}, {}, {}, true, {}},
  };
  for (const Case& c : cases) {
    Area area = FileIn(c.file);
    area.used = c.used;
    area.blank = c.blank;
    const ClusterSpace space = area.Space();
    ContinuationRequest request;
    request.firstCluster = c.file.front();
    request.size = c.file.size() * kClusterBytes - 3;
    const ClaimIndex claims(space, c.claims);
    request.claims = &claims;
    request.checker = c.withChecker ? &checker : nullptr;
    const ContinuationPlan plan = PlanContinuation(space, request);
    EXPECT_EQ(plan.clusters, c.file) << c.what;
    EXPECT_EQ(plan.mismatches, 0u) << c.what;
  }
}

TEST(ClusterContinuation, EndsWhereFreeSpaceDoes) {
  Area area = FileIn({40, 41});
  for (uint32_t c = 2; c < 40; ++c) area.used.insert(c);
  const ClusterSpace space = area.Space();
  ContinuationRequest request{.firstCluster = 40, .size = 5 * kClusterBytes};
  EXPECT_EQ(PlanContinuation(space, request).clusters, (std::vector<uint32_t>{40, 41}));
  EXPECT_EQ(AllocationOrder(space, 41), (std::vector<uint32_t>{41, 40}));
  EXPECT_TRUE(AllocationOrder(space, 99).empty());
  // Only as far as asked: one step from 40 reaches 40 alone.
  EXPECT_EQ(AllocationOrder(space, 40, 1), (std::vector<uint32_t>{40}));
}

TEST(ClaimIndex, AnswersForEachFileWithoutItsOwnRuns) {
  Area area;
  area.used = {20};
  const ClusterSpace space = area.Space();
  // Owners 1-4; owner 4 starts where owner 3 does (its clusters reused).
  const ClaimIndex index(
      space,
      {{10, 6, false, 1}, {12, 2, true, 2}, {18, 5, true, 3}, {18, 2, false, 4}, {30, 3, false, 0}, {20, 4, true, 5}});
  struct Case {
    uint32_t cluster, self, selfFirst;
    bool claimed, certain;
  };
  const Case cases[] = {
      {9, 0, 0, false, false},                              // before every run
      {10, 0, 0, true, false},                              // a run of an older file
      {13, 0, 0, true, true},                               // a certain run inside it
      {13, 2, 12, true, false},                             // the certain run's own file sees the older one
      {13, 1, 10, true, true},  {15, 1, 10, false, false},  // a file does not count against itself
      {19, 0, 0, true, true},   {19, 3, 18, false, false},  // nor do runs that start where it starts
      {21, 0, 0, false, false},                             // the run is cut at cluster 20, which is in use
      {20, 0, 0, false, false},                             // a run that starts on a used cluster claims nothing
      {32, 9, 2, true, false},                              // a folder's run counts for everybody
      {33, 0, 0, false, false},
  };
  for (const Case& c : cases) {
    const ClaimIndex::Claim claim = index.At(c.cluster, c.self, c.selfFirst);
    EXPECT_EQ(claim.run != 0, c.claimed) << c.cluster << " for " << c.self;
    EXPECT_EQ(claim.certain, c.certain) << c.cluster << " for " << c.self;
  }
}

}  // namespace
}  // namespace zelvo
