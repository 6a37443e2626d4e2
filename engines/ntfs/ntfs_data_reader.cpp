#include "engines/ntfs/ntfs_data_reader.h"

#include <algorithm>

#include "storage/error_codes.h"

namespace zelvo {
namespace {

constexpr uint64_t kMaxClusterBytes = 0x6400000;  // 100 MiB

}  // namespace

int32_t ReadRunData(const NtfsVolume& volume, const std::vector<NtfsRun>& runs, uint64_t clusterBytes,
                    uint64_t size, const NtfsDataSink& sink) {
  if (size == 0) return kSuccess;
  if (volume.source == nullptr || volume.bytesPerSector == 0 || clusterBytes == 0 ||
      clusterBytes % volume.bytesPerSector != 0) {
    return kErrorInvalidParameter;
  }
  const uint64_t bytesPerSector = volume.bytesPerSector;
  const uint64_t sectorsPerCluster = clusterBytes / bytesPerSector;
  const uint64_t clusterLimit = volume.volumeSectors / sectorsPerCluster;
  const std::vector<PlacedRun> placed =
      PlaceRuns(runs, volume.volumeSectors == 0 ? 0 : std::max<uint64_t>(clusterLimit, 1));
  // A size read from the medium may be anything: no more is read than the
  // runs hold (sparse runs may hold more than the volume).
  uint64_t held = 0;
  for (const PlacedRun& run : placed) {
    if (__builtin_add_overflow(held, run.length * clusterBytes, &held)) held = UINT64_MAX;
  }
  const bool shortRuns = held < size;
  std::vector<uint8_t> piece(kNtfsReadPieceBytes);
  uint64_t left = std::min(size, held);
  for (const PlacedRun& run : placed) {
    uint64_t runBytes = run.length * clusterBytes;
    if (run.sparse) {
      std::fill(piece.begin(), piece.end(), 0);
      while (runBytes > 0 && left > 0) {
        const uint64_t n = std::min<uint64_t>({runBytes, left, piece.size()});
        if (const int32_t stop = sink(piece.data(), n); stop != 0) return stop;
        runBytes -= n;
        left -= n;
      }
    } else {
      const uint64_t first = volume.volumeStart + run.start * sectorsPerCluster;
      uint64_t sectorsDone = 0;
      while (runBytes > 0 && left > 0) {
        // Whole sectors only; the last piece of the file still reads its whole sector.
        const uint64_t leftInSectors = left >= piece.size() ? piece.size() : (left + bytesPerSector - 1);
        const uint64_t wanted = std::min<uint64_t>({runBytes, piece.size(), leftInSectors});
        auto count = static_cast<int32_t>(wanted / bytesPerSector);
        // A medium that ends inside the run (a cut image) gives what it holds.
        const uint64_t at = first + sectorsDone;
        const uint64_t onMedium = volume.source->totalSectors > at ? volume.source->totalSectors - at : 0;
        if (onMedium == 0) return kErrorInvalidParameter;
        if (static_cast<uint64_t>(count) > onMedium) count = static_cast<int32_t>(onMedium);
        uint32_t got = 0;
        const int32_t status =
            ReadSectors(*volume.source, count, at, volume.bytesPerSector, piece.data(), got);
        if (got == 0) return status == kSuccess ? kErrorReadFault : status;
        const uint64_t bytes = uint64_t{got} * bytesPerSector;
        const uint64_t n = std::min(bytes, left);
        // What arrived before a failed read is the file's too: handed on, then the failure.
        if (const int32_t stop = sink(piece.data(), n); stop != 0) return stop;
        if (status != kSuccess) return status;
        runBytes -= std::min(runBytes, bytes);
        sectorsDone += got;
        left -= n;
      }
    }
    if (left == 0) break;
  }
  // The runs cover less than the file's size, or one of them left the volume.
  return left == 0 && !shortRuns ? kSuccess : kErrorReadFault;
}

int32_t ReadNtfsFileData(const NtfsVolume& base, const FoundFileRecord& record, uint64_t limit,
                         const NtfsDataSink& sink) {
  // The record carries its own volume start and cluster size.
  NtfsVolume volume = base;
  volume.volumeStart = record.partitionStart;
  if (record.clusterBytes > kMaxClusterBytes) return kErrorClusterTooLarge;
  if (volume.bytesPerSector == 0 || record.clusterBytes == 0 || record.clusterBytes % volume.bytesPerSector != 0) {
    return kErrorInvalidParameter;
  }
  volume.sectorsPerCluster = record.clusterBytes / volume.bytesPerSector;
  const uint64_t size = std::min(limit, record.size);
  if (size == 0) return kSuccess;
  std::vector<uint8_t> buffer;
  const auto unreadable = [](int32_t status) { return status < 0 ? kErrorReadFault : status; };
  if (const int32_t status = ReadFileRecord(volume, record.location, buffer); status != kSuccess) {
    return unreadable(status);
  }
  NtfsRecordSummary summary;
  SummariseFileRecord(buffer, volume.recordBytes, summary);
  if (summary.unnamedData.present && summary.unnamedData.resident) {
    const uint64_t n = std::min<uint64_t>(size, summary.unnamedData.contentLength);
    if (n > 0) {
      if (const int32_t stop = sink(buffer.data() + summary.unnamedData.contentOffset, n); stop != 0) return stop;
    }
    return n == size ? kSuccess : kErrorReadFault;
  }
  if (!summary.unnamedData.present && !summary.hasAttributeList) return kErrorReadFault;
  std::vector<NtfsRun> runs;
  if (const int32_t status = FindAttributeRuns(volume, record.location, kAttrData, runs); status != kSuccess) {
    return unreadable(status);
  }
  return ReadRunData(volume, runs, record.clusterBytes, size, sink);
}

void NextFreeExtentInBitmap(const std::vector<uint8_t>& bitmap, uint32_t sectorsPerCluster, uint64_t volumeSectors,
                            uint64_t& position, uint64_t& count) {
  count = 0;
  if (position >= volumeSectors) {
    position = volumeSectors;
    return;
  }
  if (sectorsPerCluster == 0) return;
  const uint64_t clusters = uint64_t{bitmap.size()} * 8;
  auto inUse = [&bitmap](uint64_t cluster) { return (bitmap[cluster / 8] >> (cluster % 8)) & 1; };
  uint64_t cluster = position / sectorsPerCluster;
  if (cluster >= clusters) return;
  // The first free cluster at or after the position's one.
  uint64_t free = cluster;
  while (free < clusters) {
    if (free % 8 == 0 && bitmap[free / 8] == 0xFF) {
      free += 8;
      continue;
    }
    if (!inUse(free)) break;
    ++free;
  }
  if (free >= clusters) return;  // nothing free is left: the position stays
  if (free != cluster) position = free * sectorsPerCluster;
  // The end of that free run.
  uint64_t end = free;
  while (end < clusters) {
    if (end % 8 == 0 && bitmap[end / 8] == 0x00) {
      end += 8;
      continue;
    }
    if (inUse(end)) break;
    ++end;
  }
  end = std::min(end, clusters);
  const uint64_t endSector = std::min(end * sectorsPerCluster, volumeSectors);
  count = endSector > position ? endSector - position : 0;
}

}  // namespace zelvo
