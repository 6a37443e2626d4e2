// The clusters of a deleted file whose allocation record is gone (a FAT
// chain cleared, exFAT bitmap bits freed), planned in allocation order from
// its first cluster, with the structure check of its kind where it has one
// (MP4, MOV, 3GP), and the runs that the other deleted files of the scan
// claim. File-system engines describe their data area as a ClusterSpace
// and call PlanDeletedFile.
#pragma once

#include <cstdint>
#include <vector>

#include "engines/api/found_file_record.h"
#include "engines/recovery/cluster_continuation.h"

namespace zelvo {

// What the claims of one deleted file are made from.
struct DeletedFileSpan {
  uint32_t recordId = 0;
  uint32_t firstCluster = 0;
  uint64_t size = 0;
  FileTime modified = 0;
  // Its first cluster still starts with its own kind's signature: whatever
  // came after it did not reach that run.
  bool headerIntact = false;
};

// The runs the deleted files in `others` claim against `record`: certain for
// files written after it and for files whose header is intact, otherwise
// open to the structure check.
std::vector<ClaimedRun> ClaimsAgainst(const FoundFileRecord& record, const std::vector<DeletedFileSpan>& others,
                                      uint32_t clusterBytes);

// The clusters of a deleted file from its first one, in allocation order.
ContinuationPlan PlanDeletedFile(const ClusterSpace& space, const FoundFileRecord& record,
                                 std::vector<ClaimedRun> claims);

}  // namespace zelvo
