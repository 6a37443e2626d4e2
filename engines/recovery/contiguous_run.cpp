/*
 * Copies a run of sectors to a sink piece by piece through one reused buffer, so the sink must
 * finish with a piece's bytes before it returns.
 */
#include "engines/recovery/contiguous_run.h"

#include <algorithm>
#include <vector>

#include "storage/error_codes.h"

namespace zelvo {

int32_t ReadContiguousRun(CSectorSource& source, uint64_t firstSector, uint32_t sectorSize, uint64_t length,
                          const RunSink& sink) {
  if (length == 0) return kSuccess;
  if (sectorSize == 0 || sectorSize > kReadPieceBytes) return kErrorInvalidParameter;
  const uint64_t pieceSectors = kReadPieceBytes / sectorSize;
  // Rounds up so that a partly used last sector is still read: 1000 bytes in 512-byte sectors need
  // 2, and the sink then gets 1000 bytes, not 1024.
  uint64_t sectorsLeft = (length + sectorSize - 1) / sectorSize;
  std::vector<uint8_t> piece(pieceSectors * sectorSize);
  uint64_t sector = firstSector;
  uint64_t done = 0;
  while (sectorsLeft > 0) {
    uint64_t want = std::min(pieceSectors, sectorsLeft);
    // Never ask past the end of the medium: a header may claim more than exists.
    const uint64_t onMedium = sector < source.totalSectors ? source.totalSectors - sector : 0;
    want = std::min(want, onMedium);
    if (want == 0) return kErrorReadFault;
    uint32_t got = 0;
    const int32_t error = ReadSectors(source, static_cast<int32_t>(want), sector, sectorSize, piece.data(), got);
    if (got == 0) return kErrorReadFault;
    const uint64_t bytes = std::min<uint64_t>(static_cast<uint64_t>(got) * sectorSize, length - done);
    done += bytes;
    // The sink runs before the read error is looked at, so sectors that did arrive are delivered
    // and a nonzero answer from it wins over that error.
    if (const int32_t stop = sink(piece.data(), static_cast<size_t>(bytes), done); stop != 0) return stop;
    if (error != kSuccess) return error;
    if (got < want) return kErrorReadFault;
    sector += got;
    sectorsLeft -= got;
  }
  return kSuccess;
}

}  // namespace zelvo
