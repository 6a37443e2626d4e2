// The checksum of an Ogg page, which both the carving walk and the playable
// check verify.
#pragma once

#include <cstdint>
#include <span>

namespace zelvo {

inline constexpr size_t kOggPageHeaderBytes = 27;

// The page's CRC-32 as its CRC field (bytes 22-25) states it, computed with
// that field taken as zero.
uint32_t OggPageCrc(std::span<const uint8_t> page);

}  // namespace zelvo
