#include "engines/recovery/cluster_continuation.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <unordered_set>

namespace zelvo {

std::vector<uint32_t> AllocationOrder(const ClusterSpace& space, uint32_t first) {
  std::vector<uint32_t> order;
  const uint64_t end = uint64_t{space.lowest} + space.count;
  if (first < space.lowest || first >= end) return order;
  order.push_back(first);
  for (uint64_t c = uint64_t{first} + 1; c < end; ++c) {
    if (space.isFree(static_cast<uint32_t>(c))) order.push_back(static_cast<uint32_t>(c));
  }
  for (uint32_t c = space.lowest; c < first; ++c) {
    if (space.isFree(c)) order.push_back(c);
  }
  return order;
}

namespace {

constexpr size_t kNone = SIZE_MAX;

class Planner {
 public:
  Planner(const ClusterSpace& space, const ContinuationRequest& request)
      : space_(space), request_(request), order_(AllocationOrder(space, request.firstCluster)) {
    wrap_ = static_cast<size_t>(
        std::find_if(order_.begin() + (order_.empty() ? 0 : 1), order_.end(),
                     [&](uint32_t c) { return c < order_[0]; }) -
        order_.begin());
    taken_.assign(order_.size(), false);
    certain_.assign(order_.size(), false);
    soft_.assign(order_.size(), false);
    for (const ClaimedRun& claim : request.claims) MarkClaim(claim);
  }

  ContinuationPlan Run() {
    ContinuationPlan plan;
    const uint64_t cb = space_.clusterBytes;
    if (order_.empty() || cb == 0 || request_.size == 0) return plan;
    const uint64_t need = (request_.size + cb - 1) / cb;
    std::unique_ptr<PieceChecker> state = request_.checker ? request_.checker->Clone() : nullptr;
    plan.checked = state != nullptr;
    Take(0, 0, state.get(), plan);
    for (uint64_t k = 1; k < need; ++k) {
      const uint64_t offset = k * cb;
      const size_t chosen = state ? Choose(*state, offset) : Next(frontier_, false, {});
      if (chosen == kNone) break;
      Take(chosen, offset, state.get(), plan);
    }
    return plan;
  }

 private:
  // Where `cluster` stands in the order, or kNone when it is not free.
  size_t IndexOf(uint32_t cluster) const {
    if (order_.empty()) return kNone;
    if (cluster == order_[0]) return 0;
    // The order is two ascending stretches: after the first cluster, then before it.
    const auto wrap = order_.begin() + static_cast<ptrdiff_t>(wrap_);
    const auto lo = cluster > order_[0] ? order_.begin() + 1 : wrap;
    const auto hi = cluster > order_[0] ? wrap : order_.end();
    const auto it = std::lower_bound(lo, hi, cluster);
    return it != hi && *it == cluster ? static_cast<size_t>(it - order_.begin()) : kNone;
  }

  void MarkClaim(const ClaimedRun& claim) {
    size_t index = IndexOf(claim.first);
    if (index == kNone || index == 0) return;  // a claim on this file's own start tells nothing
    for (uint32_t n = 0; n < claim.clusters && index < order_.size(); ++n, ++index) {
      if (n > 0 && order_[index] != order_[index - 1] + 1) break;  // the run is contiguous
      (claim.certain ? certain_ : soft_)[index] = true;
    }
  }

  // The next candidate at or after `from`: not taken, not certainly
  // claimed, and, for the allocator's order, not softly claimed either.
  size_t Next(size_t from, bool skipSoft, const std::unordered_set<size_t>& alsoTaken) const {
    for (size_t i = from; i < order_.size(); ++i) {
      if (taken_[i] || certain_[i] || (skipSoft && soft_[i]) || alsoTaken.count(i) != 0) continue;
      return i;
    }
    return kNone;
  }

  bool ReadCluster(size_t index, uint64_t offset, std::vector<uint8_t>& bytes) const {
    const uint64_t left = request_.size - offset;
    bytes.resize(static_cast<size_t>(std::min<uint64_t>(space_.clusterBytes, left)));
    return space_.read(order_[index], 0, bytes.data(), bytes.size());
  }

  PieceFit Feed(PieceChecker& state, size_t index, uint64_t offset) const {
    std::vector<uint8_t> bytes;
    if (!ReadCluster(index, offset, bytes)) return PieceFit::kFails;
    return state.Feed(offset, bytes);
  }

  // Tries `index` as the piece at `offset` on a copy of the checker, and,
  // while nothing can be checked, the pieces that would follow it by the
  // same rule, until one gives a verdict.
  PieceFit Probe(const PieceChecker& state, size_t index, uint64_t offset, bool skipSoft, size_t nextFrom,
                 uint32_t depth) const {
    const std::unique_ptr<PieceChecker> copy = state.Clone();
    std::unordered_set<size_t> used{index};
    PieceFit fit = Feed(*copy, index, offset);
    const uint64_t cb = space_.clusterBytes;
    for (uint32_t step = 0; fit == PieceFit::kUnknown && step < depth; ++step) {
      offset += cb;
      if (offset >= request_.size) break;
      const size_t next = Next(nextFrom, skipSoft, used);
      if (next == kNone) break;
      used.insert(next);
      fit = Feed(*copy, next, offset);
    }
    return fit;
  }

  size_t Choose(const PieceChecker& state, uint64_t offset) const {
    const size_t byAllocator = Next(frontier_, true, {});
    const size_t plain = Next(frontier_, false, {});
    if (plain == kNone) return kNone;
    std::vector<std::pair<size_t, bool>> options;
    if (byAllocator != kNone) options.emplace_back(byAllocator, true);
    if (byAllocator != plain) options.emplace_back(plain, false);
    const uint32_t depth = options.size() > 1 ? request_.lookahead : 0;
    // When nothing tells them apart, the plain next free cluster, as
    // without a checker.
    size_t unknown = kNone;
    for (const auto& [index, skipSoft] : options) {
      const PieceFit fit = Probe(state, index, offset, skipSoft, frontier_, depth);
      if (fit == PieceFit::kFits) return index;
      if (fit == PieceFit::kUnknown && (unknown == kNone || index == plain)) unknown = index;
    }
    if (unknown != kNone) return unknown;
    // Neither continues the file: try the next free clusters, a few.
    size_t from = frontier_;
    for (uint32_t tried = 0; tried < request_.searchWidth; ++tried) {
      const size_t candidate = Next(from, false, {});
      if (candidate == kNone) break;
      from = candidate + 1;
      if (candidate == plain || candidate == byAllocator) continue;
      if (Probe(state, candidate, offset, false, candidate + 1, 8) == PieceFit::kFits) return candidate;
    }
    return byAllocator != kNone ? byAllocator : plain;
  }

  void Take(size_t index, uint64_t offset, PieceChecker* state, ContinuationPlan& plan) {
    taken_[index] = true;
    plan.clusters.push_back(order_[index]);
    while (frontier_ < order_.size() && (taken_[frontier_] || certain_[frontier_])) ++frontier_;
    if (!state) return;
    switch (Feed(*state, index, offset)) {
      case PieceFit::kFits: ++plan.confirmed; break;
      case PieceFit::kFails: ++plan.mismatches; break;
      case PieceFit::kUnknown: break;
    }
  }

  const ClusterSpace& space_;
  const ContinuationRequest& request_;
  std::vector<uint32_t> order_;
  std::vector<bool> taken_, certain_, soft_;
  size_t wrap_ = 0;  // where the order starts again at the data area's start
  size_t frontier_ = 0;
};

}  // namespace

ContinuationPlan PlanContinuation(const ClusterSpace& space, const ContinuationRequest& request) {
  return Planner(space, request).Run();
}

}  // namespace zelvo
