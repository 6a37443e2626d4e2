// Where a zlib or gzip stream inside a carved file ends: the stream is
// inflated (the output thrown away) until zlib reports its end.
#pragma once

#include <cstdint>
#include <optional>

#include "engines/carving/lengths/run_bytes.h"

namespace zelvo {

struct InflatedStream {
  uint64_t end = 0;     // offset just past the stream (a gzip trailer included)
  uint64_t output = 0;  // bytes it inflates to
};

// Inflates from `offset` with zlib's `windowBits` (MAX_WBITS for zlib,
// 16 + MAX_WBITS for gzip) up to `cap`; nothing when the stream does not
// end cleanly there or would inflate past `outputLimit` (or when the build
// has no zlib).
std::optional<InflatedStream> InflateToEnd(RunBytes& bytes, uint64_t offset, uint64_t cap, int windowBits,
                                           uint64_t outputLimit);

}  // namespace zelvo
