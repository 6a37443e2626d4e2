// zlib where the build has it (always on Linux). A Windows cross build
// without a zlib for its toolchain still checks CRC-32s (PNG chunks, 7z
// headers) with the small routine below, and measures zlib streams (gzip,
// compressed SWF) as of unknown length, which the carving treats like any
// file whose format does not state its end.
#pragma once

#if defined(ZELVO_HAVE_ZLIB)
#include <zlib.h>
#else
#include <cstddef>
#include <cstdint>

// zlib's window size, for callers that name it; nothing inflates without zlib.
#define MAX_WBITS 15

namespace zelvo {
using uInt = unsigned int;
// CRC-32 (IEEE 802.3, reflected), continuing from `crc` as zlib's crc32 does.
inline uint32_t crc32(uint32_t crc, const uint8_t* data, size_t size) {
  crc = ~crc;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}
}  // namespace zelvo
#endif
