#include "engines/fat/fat_continuation.h"

#include <algorithm>
#include <string>

#include "engines/recovery/mp4_reassembly.h"
#include "storage/error_codes.h"

namespace zelvo {

ClusterSpace FatClusterSpace(CFatTable& fat, CSectorSource& source, uint64_t partitionOffset) {
  const FatVolumeLayout& layout = fat.layout();
  ClusterSpace space;
  space.lowest = 2;
  space.count = layout.clusterCount;
  space.clusterBytes = layout.clusterBytes();
  space.isFree = [&fat](uint32_t cluster) {
    uint32_t entry = 1;
    return fat.Entry(cluster, entry) == kSuccess && entry == 0;
  };
  space.read = [&source, &layout = fat.layout(), partitionOffset](uint32_t cluster, uint32_t offset, uint8_t* out,
                                                                   size_t length) {
    if (!layout.IsDataCluster(cluster) || offset + length > layout.clusterBytes()) return false;
    size_t received = 0;
    const uint64_t at = layout.ClusterSector(cluster) * layout.bytesPerSector + offset;
    return ReadVolumeBytes(source, partitionOffset, at, out, length, received) == kSuccess && received == length;
  };
  return space;
}

std::vector<ClaimedRun> ClaimsAgainst(const FoundFileRecord& record, const std::vector<DeletedFileSpan>& others,
                                      uint32_t clusterBytes) {
  std::vector<ClaimedRun> claims;
  if (clusterBytes == 0) return claims;
  for (const DeletedFileSpan& other : others) {
    if (other.recordId == record.recordId || other.firstCluster == record.firstCluster || other.size == 0) continue;
    const uint64_t clusters = (other.size + clusterBytes - 1) / clusterBytes;
    claims.push_back({other.firstCluster, static_cast<uint32_t>(std::min<uint64_t>(clusters, UINT32_MAX)),
                      other.modified > record.modified});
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
