/*
 * Takes over the medium and records its sector window without reading from it.
 */
#include "engines/ext/quick_ext_engine.h"

namespace zelvo {

int32_t CFastExtRecovery::OpenMedium(MediumPtr medium, const MediumOrigin& origin, uint64_t firstSector,
                                     uint64_t sectorCount, VolumeLetter letter) {
  (void)letter;
  // A null medium returns before any assignment, so an earlier open stays intact.
  if (!medium) return kErrorInvalidHandle;
  medium_ = std::move(medium);
  origin_ = origin;
  firstSector_ = firstSector;
  sectorCount_ = sectorCount;
  return kSuccess;
}

}  // namespace zelvo
