// Deleted FAT files whose chain was cleared: their data area as a
// ClusterSpace (a cluster is free when its FAT entry is 0), the runs the
// other deleted files of a scan claim, and the plan of their clusters,
// guided by the file's structure where its kind has a checkable one.
#pragma once

#include <cstdint>
#include <vector>

#include "engines/api/found_file_record.h"
#include "engines/fat/fat_table.h"
#include "engines/recovery/cluster_continuation.h"
#include "storage/sector_source.h"

namespace zelvo {

// The data area of the volume that `fat` describes, which starts
// `partitionOffset` bytes into `source`. Both stay borrowed.
ClusterSpace FatClusterSpace(CFatTable& fat, CSectorSource& source, uint64_t partitionOffset);

// What the claims of one deleted file are made from.
struct DeletedFileSpan {
  uint32_t recordId = 0;
  uint32_t firstCluster = 0;
  uint64_t size = 0;
  FileTime modified = 0;
};

// The runs the deleted files in `others` claim against `record`: certain for
// files written after it, otherwise open to the structure check.
std::vector<ClaimedRun> ClaimsAgainst(const FoundFileRecord& record, const std::vector<DeletedFileSpan>& others,
                                      uint32_t clusterBytes);

// The clusters of a deleted file from its first one, in allocation order.
ContinuationPlan PlanDeletedFile(const ClusterSpace& space, const FoundFileRecord& record,
                                 std::vector<ClaimedRun> claims);

}  // namespace zelvo
