// The clusters of a deleted file whose allocation record is gone (a FAT
// chain cleared, exFAT bitmap bits freed), planned in allocation order from
// its first cluster, with the structure check of its kind where it has one
// (MP4, MOV, 3GP), and the runs that the other deleted files and folders of
// the scan claim. File-system engines describe their data area as a
// ClusterSpace, index the claims of a scan once (IndexClaims) and call
// PlanDeletedFile for each file.
#pragma once

#include <cstdint>
#include <vector>

#include "engines/api/found_file_record.h"
#include "engines/recovery/claim_index.h"
#include "engines/recovery/cluster_continuation.h"

namespace zelvo {

// What the claim of one deleted file or folder cluster is made from.
struct DeletedFileSpan {
  uint32_t recordId = 0;  // 0 for a deleted folder's clusters
  uint32_t firstCluster = 0;
  uint64_t size = 0;  // bytes
  // Its bytes are known to be its own: its first cluster still starts
  // with its own kind's signature, or it is a deleted folder's directory
  // cluster. Whatever came after it did not reach that run. A file's times
  // never make it so: copies keep their source's times.
  bool certain = false;
};

// The claims of the deleted files and folders of one scan, for every plan.
ClaimIndex IndexClaims(const ClusterSpace& space, const std::vector<DeletedFileSpan>& spans);

// The clusters of a deleted file from its first one, in allocation order;
// `claims` may be null.
ContinuationPlan PlanDeletedFile(const ClusterSpace& space, const FoundFileRecord& record, const ClaimIndex* claims);

}  // namespace zelvo
