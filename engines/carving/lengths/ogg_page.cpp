/*
 * Computes an Ogg page's CRC-32 bytewise, most significant bit first, from a table built on first
 * use; it starts at zero and has no final inversion.
 */
#include "engines/carving/lengths/ogg_page.h"

#include <array>

namespace zelvo {
namespace {

const std::array<uint32_t, 256>& OggCrcTable() {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t crc = i << 24;
      // For i = 1 the set bit reaches the top after seven shifts, so the eighth gives 0x04C11DB7.
      for (int bit = 0; bit < 8; ++bit) crc = crc & 0x80000000u ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
      t[i] = crc;
    }
    return t;
  }();
  return table;
}

}  // namespace

uint32_t OggPageCrc(std::span<const uint8_t> page) {
  const std::array<uint32_t, 256>& table = OggCrcTable();
  uint32_t crc = 0;
  for (size_t i = 0; i < page.size(); ++i) {
    const uint8_t b = i >= 22 && i < 26 ? 0 : page[i];
    crc = (crc << 8) ^ table[(crc >> 24) ^ b];
  }
  return crc;
}

}  // namespace zelvo
