/*
 * Cuts each read down by the plan before passing it to the wrapped medium: first the read count,
 * then the length limit, then the bad sectors.
 */
#include "tests/support/fault_medium.h"

namespace zelvo::test {

int32_t FaultInjectingMedium::ReadAt(uint64_t offset, void* buffer, size_t length, size_t& received) {
  received = 0;
  // Atomic, so reads from two threads get different numbers.
  const uint64_t reads = ++reads_;
  if (plan_.failAfterReads != 0 && reads > plan_.failAfterReads) return plan_.error;
  size_t allowed = length;
  if (plan_.maxBytesPerRead != 0 && allowed > plan_.maxBytesPerRead) allowed = plan_.maxBytesPerRead;
  bool hitsBadSector = false;
  if (!plan_.badSectors.empty() && allowed > 0) {
    const uint64_t firstSector = offset / 512;
    const uint64_t lastSector = (offset + allowed - 1) / 512;
    const auto bad = plan_.badSectors.lower_bound(firstSector);
    if (bad != plan_.badSectors.end() && *bad <= lastSector) {
      hitsBadSector = true;
      // With sector 2 bad, a read at 1000 gets 24 bytes and the error; one at 1030 gets none.
      const uint64_t badOffset = *bad * 512;
      allowed = badOffset > offset ? static_cast<size_t>(badOffset - offset) : 0;
    }
  }
  if (allowed > 0) {
    const int32_t error = inner_->ReadAt(offset, buffer, allowed, received);
    if (error != 0) return error;
  }
  return hitsBadSector ? plan_.error : 0;
}

}  // namespace zelvo::test
