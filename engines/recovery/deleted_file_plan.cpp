#include "engines/recovery/deleted_file_plan.h"

#include <algorithm>
#include <memory>
#include <string>

#include "engines/recovery/mp4_reassembly.h"

namespace zelvo {

std::vector<ClaimedRun> ClaimsAgainst(const FoundFileRecord& record, const std::vector<DeletedFileSpan>& others,
                                      uint32_t clusterBytes) {
  std::vector<ClaimedRun> claims;
  if (clusterBytes == 0) return claims;
  for (const DeletedFileSpan& other : others) {
    if (other.recordId == record.recordId || other.firstCluster == record.firstCluster || other.size == 0) continue;
    const uint64_t clusters = (other.size + clusterBytes - 1) / clusterBytes;
    claims.push_back({other.firstCluster, static_cast<uint32_t>(std::min<uint64_t>(clusters, UINT32_MAX)),
                      other.modified > record.modified || other.headerIntact});
  }
  return claims;
}

ContinuationPlan PlanDeletedFile(const ClusterSpace& space, const FoundFileRecord& record,
                                 std::vector<ClaimedRun> claims) {
  ContinuationRequest request;
  request.firstCluster = record.firstCluster;
  request.size = record.size;
  request.claims = std::move(claims);
  std::unique_ptr<PieceChecker> checker;
  if (IsMp4FamilyName(record.Name())) {
    std::string why;
    checker = LocateMp4Checker(space, request, why);
  }
  request.checker = checker.get();
  auto plan = PlanContinuation(space, request);
  return plan;
}

}  // namespace zelvo
