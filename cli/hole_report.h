// The line a command prints when the image it scanned has unread areas.
#pragma once

#include "storage/image_holes.h"

namespace zelvo::cli {

// Says on stderr that the image has holes, when it has.
void ReportHoles(const ImageHoles& holes, const char* command);

}  // namespace zelvo::cli
