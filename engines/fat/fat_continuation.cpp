/*
 * Binds a volume's loaded FAT and its medium into the callbacks and size figures from which the
 * clusters of deleted files are planned; the callbacks keep references to both objects, so the
 * returned space must not outlive them.
 */
#include "engines/fat/fat_continuation.h"


#include "storage/error_codes.h"

namespace zelvo {

ClusterSpace FatClusterSpace(CFatTable& fat, CSectorSource& source, uint64_t partitionOffset) {
  const FatVolumeLayout& layout = fat.layout();
  ClusterSpace space;
  space.lowest = 2;
  space.count = layout.clusterCount;
  space.clusterBytes = layout.clusterBytes();
  // A cluster whose entry cannot be looked up counts as in use, so it is not taken for free space.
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
  space.readClusters = [&source, &layout = fat.layout(), partitionOffset](uint32_t first, uint32_t count,
                                                                          uint8_t* out) {
    // Checking the first and last cluster covers the run between them. A run of 0 clusters is
    // refused first, as its last cluster would be the one before `first`.
    if (count == 0 || !layout.IsDataCluster(first) || !layout.IsDataCluster(first + count - 1)) return false;
    const size_t length = size_t{count} * layout.clusterBytes();
    size_t received = 0;
    const uint64_t at = layout.ClusterSector(first) * layout.bytesPerSector;
    return ReadVolumeBytes(source, partitionOffset, at, out, length, received) == kSuccess && received == length;
  };
  return space;
}

}  // namespace zelvo
