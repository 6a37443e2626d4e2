// The quick-scan engine of an EXT2/3/4 volume: the quick scan does not read
// EXT metadata, so this engine only holds the medium open and finds nothing.
#pragma once

#include "engines/api/recovery_engine.h"

namespace zelvo {

class CFastExtRecovery final : public IFileRecoveryParse {
 public:
  // Keeps the medium, its origin and the window; every other operation is
  // the interface's default (returns 0, touches nothing).
  int32_t OpenMedium(MediumPtr medium, const MediumOrigin& origin, uint64_t firstSector, uint64_t sectorCount,
                     VolumeLetter letter) override;

  bool IsOpen() const { return medium_ != nullptr; }
  const MediumOrigin& Origin() const { return origin_; }
  uint64_t FirstSector() const { return firstSector_; }
  uint64_t SectorCount() const { return sectorCount_; }

 private:
  MediumPtr medium_;
  MediumOrigin origin_;
  uint64_t firstSector_ = 0;
  uint64_t sectorCount_ = 0;
};

}  // namespace zelvo
