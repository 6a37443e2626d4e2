// An image made from a failing medium has holes where sectors could not be
// read (its map says where): a found file whose data lies on one is listed
// as damaged, whatever its header looked like.
#pragma once

#include <vector>

#include "app/scan_session.h"
#include "storage/image_holes.h"

namespace zelvo::cli {

// Marks the files of `listed` that touch a hole of the opened image as
// damaged and returns the holes (none for a disk or a whole image).
ImageHoles MarkDamagedOnHoles(const app::OpenedTarget& opened, std::vector<app::ListedRecord>& listed);

// Says on stderr that the image has holes, when it has.
void ReportHoles(const ImageHoles& holes, const char* command);

}  // namespace zelvo::cli
