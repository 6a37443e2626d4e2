// Windows: reads are not run in a helper (there is no fork); devices are read
// as they come.
#include "storage/guarded_medium.h"

namespace zelvo {

std::unique_ptr<ITimedRead> MakeTimedRead(MediumPtr, uint32_t, const std::atomic<bool>*) { return nullptr; }

bool WantsTimedReads(const IMedium&) { return false; }

}  // namespace zelvo
