// An image made from a failing medium has holes where sectors could not be
// read (its map says where): a found file whose data lies on one is listed
// as damaged, whatever its header looked like.
#pragma once

#include <vector>

#include "app/scan_session.h"
#include "storage/image_holes.h"

namespace zelvo::app {

// Marks the files of `listed` that touch a hole of the opened image as
// damaged and returns the holes (none for a disk or a whole image).
ImageHoles MarkDamagedOnHoles(const OpenedTarget& opened, std::vector<ListedRecord>& listed);

}  // namespace zelvo::app
