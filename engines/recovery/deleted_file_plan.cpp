/*
 * Turns scan results into input for the continuation planner: claimed runs counted in clusters,
 * and one request per deleted file, with a structure checker for MP4-family names.
 */
#include "engines/recovery/deleted_file_plan.h"

#include <algorithm>
#include <memory>
#include <string>

#include "engines/recovery/mp4_reassembly.h"

namespace zelvo {

ClaimIndex IndexClaims(const ClusterSpace& space, const std::vector<DeletedFileSpan>& spans) {
  std::vector<ClaimedRun> runs;
  if (space.clusterBytes == 0) return {};
  runs.reserve(spans.size());
  for (const DeletedFileSpan& span : spans) {
    if (span.size == 0) continue;
    // A partly filled last cluster counts whole: 5000 bytes in 4096-byte clusters claim 2. The cap
    // keeps a huge recorded size from wrapping in the 32-bit count.
    const uint64_t clusters = (span.size + space.clusterBytes - 1) / space.clusterBytes;
    runs.push_back({span.firstCluster, static_cast<uint32_t>(std::min<uint64_t>(clusters, UINT32_MAX)), span.certain,
                    span.recordId});
  }
  return ClaimIndex(space, std::move(runs));
}

ContinuationPlan PlanDeletedFile(const ClusterSpace& space, const FoundFileRecord& record, const ClaimIndex* claims) {
  ContinuationRequest request;
  request.firstCluster = record.firstCluster;
  request.size = record.size;
  request.claims = claims;
  request.claimant = record.recordId;
  std::unique_ptr<PieceChecker> checker;
  if (IsMp4FamilyName(record.Name())) {
    std::string why;
    checker = LocateMp4Checker(space, request, why);
  }
  // The request only borrows the checker, which must live until planning returns; for other kinds
  // it stays null.
  request.checker = checker.get();
  return PlanContinuation(space, request);
}

}  // namespace zelvo
