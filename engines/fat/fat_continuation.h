// A FAT volume's data area as a ClusterSpace (a cluster is free when its
// FAT entry is 0), for planning the clusters of deleted files whose chain
// was cleared (PlanDeletedFile).
#pragma once

#include <cstdint>
#include <vector>

#include "engines/fat/fat_table.h"
#include "engines/recovery/cluster_continuation.h"
#include "engines/recovery/deleted_file_plan.h"
#include "storage/sector_source.h"

namespace zelvo {

// The data area of the volume that `fat` describes, which starts
// `partitionOffset` bytes into `source`. Both stay borrowed.
ClusterSpace FatClusterSpace(CFatTable& fat, CSectorSource& source, uint64_t partitionOffset);

}  // namespace zelvo
