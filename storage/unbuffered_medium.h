// Opening a medium for a rescue copy: reads go past the page cache where the
// platform allows it, so that one failing sector fails alone instead of the
// whole page or read-ahead window around it, and nothing stale is served
// from the cache on a retry.
#pragma once

#include <filesystem>

#include "storage/medium.h"

namespace zelvo {

// Opens read-only like OpenMediumReadOnly; unbuffered when the file system
// or device accepts it, else buffered with read-ahead turned off. A path the
// user may not open directly goes to OpenMediumReadOnly as it is.
int32_t OpenMediumUnbuffered(const std::filesystem::path& path, MediumPtr& out);

}  // namespace zelvo
