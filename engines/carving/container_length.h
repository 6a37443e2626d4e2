// The exact length of a carved file, taken from the file's own structure
// where its format states it (one walker per kind, engines/carving/lengths/).
// The catalogue's length rules end a file at the next recognised header,
// which takes in whatever lies between two files; a structure that parses
// cleanly ends the file where it really ends. Anything unclear gives 0
// (keep the rule's length). Every size is checked against the medium and the
// kind's cap before it is followed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "storage/sector_source.h"

namespace zelvo {

// The largest container length followed (the catalogue's cap for video kinds).
inline constexpr uint64_t kMaxContainerBytes = 6ull << 30;

// 0 when `typeId` has no structure walker or its structure does not give a
// clean end within its cap and the medium. A walk longer than a few MiB
// asks `stopped` (when given) as it goes and gives 0 once it says yes.
uint64_t ContainerLength(int32_t typeId, CSectorSource& source, uint64_t firstSector, uint32_t sectorSize,
                         const std::function<bool()>& stopped = {});

// Whether the kind has a structure walker at all.
bool HasStructureLength(int32_t typeId);

// The extension a carved file of `typeId` and `length` bytes goes by when
// its contents tell more than its header (a zip that holds a Word document
// is a "docx", a movie of sound alone an "m4a"); empty when the catalogue's extension stands.
std::string StructureExtension(int32_t typeId, CSectorSource& source, uint64_t firstSector, uint32_t sectorSize,
                               uint64_t length);

}  // namespace zelvo
