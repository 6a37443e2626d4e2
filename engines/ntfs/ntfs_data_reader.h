// Reading a file's bytes through its NTFS data runs, and the free extents of
// a volume's cluster bitmap. Shared by the NTFS engines.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "engines/api/found_file_record.h"
#include "engines/ntfs/ntfs_record.h"

namespace zelvo {

// Receives the next piece of data; nonzero stops the reading and becomes its
// result.
using NtfsDataSink = std::function<int32_t(const uint8_t* data, size_t length)>;

// Largest piece read from the medium at once.
inline constexpr uint32_t kNtfsReadPieceBytes = 65536;

// Feeds the first `size` bytes covered by `runs` (clusters of `clusterBytes`
// from `volume.volumeStart`) to `sink`, in 64 KiB pieces. Sparse runs give
// zeros. No more than the runs hold is read, whatever `size` says; when the
// volume's size is known, the runs end at the first one that leaves the
// volume. 0 when `size` bytes were
// delivered; kErrorReadFault when the runs end first or a read returns
// nothing; kErrorInvalidParameter for a run outside the medium; a read
// error; or the sink's value.
int32_t ReadRunData(const NtfsVolume& volume, const std::vector<NtfsRun>& runs, uint64_t clusterBytes,
                    uint64_t size, const NtfsDataSink& sink);

// Feeds at most `limit` bytes of the unnamed $DATA of the FILE record at
// `record.location` to `sink`, using the record's own size, cluster size and
// volume start, so records of a reopened scan read correctly. Resident data
// comes from the record; non-resident data through its runs (attribute lists
// followed). The one reader of file data for every NTFS engine: 0 only when
// all of the first min(limit, size) bytes were delivered; kErrorReadFault
// when the record cannot be read or has no $DATA, or its data ends before
// the size; kErrorClusterTooLarge for a cluster above 100 MiB; else as
// ReadRunData. Whatever was delivered before a failure stays delivered.
int32_t ReadNtfsFileData(const NtfsVolume& volume, const FoundFileRecord& record, uint64_t limit,
                         const NtfsDataSink& sink);

// The next run of free clusters at or after `position` (sectors from the
// volume start) in `bitmap` (bit k of byte j = cluster 8j + k, 1 = in use).
// `position` moves to the first free sector found (it stays when none is
// left); `count` receives the free run's length in sectors, clipped to
// `volumeSectors`. A position at or past `volumeSectors` becomes
// `volumeSectors` with a count of 0.
void NextFreeExtentInBitmap(const std::vector<uint8_t>& bitmap, uint32_t sectorsPerCluster, uint64_t volumeSectors,
                            uint64_t& position, uint64_t& count);

}  // namespace zelvo
