/*
 * Turns possibly overlapping cluster runs into sorted, disjoint pieces, so that a claim is found
 * by binary search. The constructor trims the runs to free clusters, drops those that others with
 * the same start stand for, then sweeps the remaining boundaries and joins equal neighbours.
 * Lookups rely on the piece order and on the entry order within a piece, both fixed during
 * construction.
 */
#include "engines/recovery/claim_index.h"

#include <algorithm>

#include "engines/recovery/cluster_continuation.h"

namespace zelvo {

ClaimIndex::ClaimIndex(const ClusterSpace& space, std::vector<ClaimedRun> runs) {
  struct Span {
    uint32_t first, end;
    Entry entry;
  };
  std::vector<Span> spans;
  spans.reserve(runs.size());
  // Ends are computed in 64 bits so that a run near the top of the 32-bit range cannot wrap. A run
  // is cut at the area's end and does not continue at its start.
  const uint64_t areaEnd = uint64_t{space.lowest} + space.count;
  for (size_t i = 0; i < runs.size(); ++i) {
    const ClaimedRun& run = runs[i];
    if (run.clusters == 0 || run.first < space.lowest || run.first >= areaEnd) continue;
    const uint64_t limit = std::min<uint64_t>(areaEnd, uint64_t{run.first} + run.clusters);
    uint64_t end = run.first;
    while (end < limit && space.isFree(static_cast<uint32_t>(end))) ++end;
    if (end == run.first) continue;
    // Numbers follow the position in the input, so skipped runs leave gaps in the numbering.
    spans.push_back(
        {run.first, static_cast<uint32_t>(end), {static_cast<uint32_t>(i + 1), run.first, run.owner, run.certain}});
  }
  // Runs of one first cluster are excluded together: the longest certain
  // one and the longest other one stand for them all.
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) {
    if (a.first != b.first) return a.first < b.first;
    if (a.entry.certain != b.entry.certain) return a.entry.certain;
    return a.end > b.end;
  });
  std::vector<Span> kept;
  // Sorted runs from cluster 10, certain to 14 and 12, others to 20 and 16, leave the certain one
  // to 14 and the other to 20. The latter still claims 14 to 19.
  for (const Span& span : spans) {
    if (!kept.empty() && kept.back().first == span.first &&
        (kept.back().entry.certain == span.entry.certain ||
         (kept.size() >= 2 && kept[kept.size() - 2].first == span.first))) {
      continue;
    }
    kept.push_back(span);
  }
  // Sweep the boundaries; between two of them the same runs are active.
  std::vector<uint32_t> bounds;
  for (const Span& span : kept) bounds.insert(bounds.end(), {span.first, span.end});
  std::sort(bounds.begin(), bounds.end());
  bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
  std::vector<const Span*> active;
  size_t next = 0;
  for (size_t b = 0; b + 1 < bounds.size(); ++b) {
    const uint32_t at = bounds[b];
    // Ends are exclusive, so finished runs go before new ones enter. Runs [10,20) and [15,18) give
    // pieces [10,15), [15,18) and [18,20), the middle one naming both.
    std::erase_if(active, [at](const Span* span) { return span->end <= at; });
    for (; next < kept.size() && kept[next].first == at; ++next) active.push_back(&kept[next]);
    if (active.empty()) continue;
    Piece piece{at, bounds[b + 1], {}, 0};
    // Certain claims first, then the run that started latest (the nearest).
    const auto better = [](const Span* a, const Span* b) {
      if (a->entry.certain != b->entry.certain) return a->entry.certain;
      return a->first > b->first;
    };
    std::vector<const Span*> order(active);
    std::sort(order.begin(), order.end(), better);
    for (const Span* span : order) {
      if (piece.count == 2) break;
      if (piece.count == 1 && piece.entries[0].first == span->first) continue;
      piece.entries[piece.count++] = span->entry;
    }
    if (!pieces_.empty()) {
      Piece& last = pieces_.back();
      // A boundary of a run outside the best two changes nothing. With uncertain runs [10,20),
      // [12,30) and [14,30), the pieces [14,20) and [20,30) name the same two and become one.
      const bool same = last.end == piece.first && last.count == piece.count &&
                        std::equal(last.entries, last.entries + last.count, piece.entries,
                                   [](const Entry& x, const Entry& y) { return x.run == y.run; });
      if (same) {
        last.end = piece.end;
        continue;
      }
    }
    pieces_.push_back(piece);
  }
}

ClaimIndex::Claim ClaimIndex::At(uint32_t cluster, uint32_t self, uint32_t selfFirst) const {
  const auto it = std::upper_bound(pieces_.begin(), pieces_.end(), cluster,
                                   [](uint32_t c, const Piece& piece) { return c < piece.first; });
  if (it == pieces_.begin()) return {};
  const Piece& piece = *(it - 1);
  if (cluster >= piece.end) return {};
  for (uint8_t i = 0; i < piece.count; ++i) {
    const Entry& entry = piece.entries[i];
    // Owner 0 marks folder runs, so a caller without an id must not match it.
    if ((self != 0 && entry.owner == self) || entry.first == selfFirst) continue;
    return {entry.run, entry.certain};
  }
  return {};
}

}  // namespace zelvo
