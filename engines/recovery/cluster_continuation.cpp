#include "engines/recovery/cluster_continuation.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace zelvo {

std::vector<uint32_t> AllocationOrder(const ClusterSpace& space, uint32_t first, uint64_t reach) {
  std::vector<uint32_t> order;
  const uint64_t end = uint64_t{space.lowest} + space.count;
  if (first < space.lowest || first >= end) return order;
  order.push_back(first);
  const uint64_t steps = std::min<uint64_t>(reach, space.count);
  for (uint64_t step = 1; step < steps; ++step) {
    uint64_t c = uint64_t{first} + step;
    if (c >= end) c -= space.count;
    if (space.isFree(static_cast<uint32_t>(c))) order.push_back(static_cast<uint32_t>(c));
  }
  return order;
}

namespace {

constexpr size_t kNone = SIZE_MAX;
constexpr uint32_t kMaxMismatches = 8;
constexpr size_t kCacheBytes = 16 << 20;

class Planner {
 public:
  Planner(const ClusterSpace& space, const ContinuationRequest& request) : space_(space), request_(request) {
    const uint64_t end = uint64_t{space.lowest} + space.count;
    if (request.firstCluster < space.lowest || request.firstCluster >= end) return;
    order_.push_back(request.firstCluster);
    scanned_ = 1;
    taken_.push_back(false);
    certain_.push_back(false);
    soft_.push_back(0);
    selfFirst_ = request.claimantFirst != 0 ? request.claimantFirst : request.firstCluster;
    const uint64_t cb = space.clusterBytes == 0 ? 1 : space.clusterBytes;
    const uint64_t need = (request.size + cb - 1) / cb;
    while (order_.size() < need + 64 && Grow()) {}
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
      size_t chosen = state ? Choose(*state, offset) : Next(last_ + 1, {});
      if (chosen == kNone) chosen = Next(frontier_, {});
      if (chosen == kNone) break;
      Take(chosen, offset, state.get(), plan);
      // Data that keeps contradicting its structure is lost there: go on
      // by the plain rule rather than search at every boundary.
      if (plan.mismatches >= kMaxMismatches) state.reset();
    }
    return plan;
  }

 private:
  // The order is found as far as it is needed: the free clusters of the
  // next stretch of the data area are appended with the claims on them.
  // False when the whole area has been seen.
  bool Grow() const {
    const uint64_t count = space_.count;
    if (order_.empty() || scanned_ >= count) return false;
    const uint64_t first = order_[0], end = uint64_t{space_.lowest} + count;
    // A stretch about as long as the file, doubling: a small file looks at
    // a few clusters, not thousands.
    const uint64_t stretch = std::max<uint64_t>({64, need_ + 64, order_.size()});
    const uint64_t until = std::min<uint64_t>(count, scanned_ + stretch);
    for (; scanned_ < until; ++scanned_) {
      uint64_t cluster = first + scanned_;
      if (cluster >= end) cluster -= count;
      if (!space_.isFree(static_cast<uint32_t>(cluster))) continue;
      order_.push_back(static_cast<uint32_t>(cluster));
      ClaimIndex::Claim claim;
      if (request_.claims) claim = request_.claims->At(static_cast<uint32_t>(cluster), request_.claimant, selfFirst_);
      taken_.push_back(false);
      certain_.push_back(claim.certain);
      soft_.push_back(claim.certain ? 0 : claim.run);
    }
    return true;
  }

  // The next candidate at or after `from`: not taken (nor on the path
  // being tried) and not certainly claimed.
  size_t Next(size_t from, const std::unordered_set<size_t>& path) const {
    for (size_t i = from;; ++i) {
      if (i >= order_.size() && !Grow()) return kNone;
      if (i >= order_.size()) continue;
      if (taken_[i] || certain_[i] || path.count(i) != 0) continue;
      return i;
    }
  }

  // The candidate after the softly claimed run that `index` lies in.
  size_t PastRun(size_t index, const std::unordered_set<size_t>& path) const {
    size_t i = index;
    while ((i < order_.size() || Grow()) && i < order_.size() && soft_[i] == soft_[index]) ++i;
    return Next(i, path);
  }

  // Probes read the same candidates again at the boundaries that follow:
  // clusters read are kept, up to kCacheBytes.
  bool ReadCluster(size_t index, uint64_t offset, std::vector<uint8_t>& bytes) const {
    const size_t length = static_cast<size_t>(std::min<uint64_t>(space_.clusterBytes, request_.size - offset));
    if (const auto hit = cache_.find(index); hit != cache_.end()) {
      bytes.assign(hit->second.begin(), hit->second.begin() + static_cast<ptrdiff_t>(length));
      return true;
    }
    std::vector<uint8_t> whole(space_.clusterBytes);
    if (!space_.read(order_[index], 0, whole.data(), whole.size())) return false;
    bytes.assign(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(length));
    if (cachedBytes_ + whole.size() > kCacheBytes) {
      cache_.clear();
      cachedBytes_ = 0;
    }
    cachedBytes_ += whole.size();
    cache_.emplace(index, std::move(whole));
    return true;
  }

  PieceFit Feed(PieceChecker& state, size_t index, uint64_t offset) const {
    std::vector<uint8_t> bytes;
    if (!ReadCluster(index, offset, bytes)) return PieceFit::kFails;
    return state.Feed(offset, bytes);
  }

  // The choices at a boundary: the next free cluster and, when another
  // deleted file claims it, the first one past that file's run.
  std::vector<size_t> Options(size_t from, const std::unordered_set<size_t>& path) const {
    const size_t next = Next(from, path);
    if (next == kNone) return {};
    if (soft_[next] == 0) return {next};
    const size_t past = PastRun(next, path);
    if (past == kNone) return {next};
    return {next, past};
  }

  // Tries `index` as the piece at `offset` on a copy of the checker; while
  // nothing can be checked, goes on depth first through the choices that
  // follow, until a verdict, the file's end, `depth` pieces or the budget.
  PieceFit Probe(const PieceChecker& state, size_t index, uint64_t offset, std::unordered_set<size_t>& path,
                 uint32_t depth, uint32_t& budget) const {
    if (budget == 0) return PieceFit::kUnknown;
    --budget;
    const std::unique_ptr<PieceChecker> copy = state.Clone();
    const PieceFit fit = Feed(*copy, index, offset);
    if (fit != PieceFit::kUnknown) return fit;
    offset += space_.clusterBytes;
    if (offset >= request_.size || depth == 0) return PieceFit::kUnknown;
    path.insert(index);
    PieceFit best = PieceFit::kFails;
    const std::vector<size_t> options = Options(index + 1, path);
    if (options.empty()) best = PieceFit::kUnknown;
    for (const size_t option : options) {
      const PieceFit branch = Probe(*copy, option, offset, path, depth - 1, budget);
      if (branch == PieceFit::kFits) {
        best = branch;
        break;
      }
      if (branch == PieceFit::kUnknown) best = branch;
    }
    path.erase(index);
    return best;
  }

  size_t Choose(const PieceChecker& state, uint64_t offset) const {
    std::unordered_set<size_t> path;
    // Next fit: after the cluster taken last (a free one left behind is
    // only reached by the search below).
    std::vector<size_t> options = Options(last_ + 1, path);
    if (options.empty()) options = Options(frontier_, path);
    if (options.empty()) return kNone;
    // A single option is taken when nothing contradicts it; of two, the one
    // that a check confirms, else the plain next free cluster.
    size_t unknown = kNone;
    for (const size_t index : options) {
      uint32_t budget = request_.probeBudget;
      const PieceFit fit = Probe(state, index, offset, path, options.size() > 1 ? request_.lookahead : 0, budget);
      if (fit == PieceFit::kFits || (fit == PieceFit::kUnknown && options.size() == 1)) return index;
      if (fit == PieceFit::kUnknown && unknown == kNone) unknown = index;
    }
    if (unknown != kNone) return unknown;
    // Nothing continues the file: try the next free clusters, a few.
    size_t from = frontier_;
    for (uint32_t tried = 0; tried < request_.searchWidth; ++tried) {
      const size_t candidate = Next(from, path);
      if (candidate == kNone) break;
      from = candidate + 1;
      if (std::find(options.begin(), options.end(), candidate) != options.end()) continue;
      uint32_t budget = 64;
      if (Probe(state, candidate, offset, path, 16, budget) == PieceFit::kFits) return candidate;
    }
    return options.front();
  }

  void Take(size_t index, uint64_t offset, PieceChecker* state, ContinuationPlan& plan) {
    taken_[index] = true;
    last_ = index;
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
  // Found as far as needed (Grow), hence mutable.
  mutable std::vector<uint32_t> order_;
  mutable std::vector<bool> taken_, certain_;
  mutable std::vector<uint32_t> soft_;  // the softly claimed run a cluster lies in, 0 for none
  mutable uint64_t scanned_ = 0;        // clusters of the area seen, in order from the first
  uint64_t need_ = 0;                   // clusters the file needs
  uint32_t selfFirst_ = 0;              // the planned file's first cluster, whose own claims do not count
  mutable std::unordered_map<size_t, std::vector<uint8_t>> cache_;
  mutable size_t cachedBytes_ = 0;
  size_t frontier_ = 0;  // the first cluster not yet taken
  size_t last_ = 0;      // the cluster taken last
};

}  // namespace

ContinuationPlan PlanContinuation(const ClusterSpace& space, const ContinuationRequest& request) {
  return Planner(space, request).Run();
}

}  // namespace zelvo
