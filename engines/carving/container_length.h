// The exact length of a carved video container, taken from the container's
// own structure where it states it: the chain of top-level boxes of an
// ISO media file (mp4, mov, 3gp), the EBML header and segment of a Matroska
// file, and the packs of an MPEG program stream. The catalogue's length
// rules for these kinds end at the next recognised header, which takes in
// whatever lies between two files; a structure that parses cleanly ends the
// file where it really ends. Anything unclear gives 0 (keep the rule's
// length). Every size is checked against the medium before it is followed.
#pragma once

#include <cstdint>

#include "storage/sector_source.h"

namespace zelvo {

// The largest container length followed (the catalogue's cap for these kinds).
inline constexpr uint64_t kMaxContainerBytes = 6ull << 30;

// 0 when `typeId` is not one of the container kinds or its structure does
// not give a clean end within kMaxContainerBytes and the medium.
uint64_t ContainerLength(int32_t typeId, CSectorSource& source, uint64_t firstSector, uint32_t sectorSize);

}  // namespace zelvo
