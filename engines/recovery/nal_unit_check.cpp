/*
 * Tells whether a sample's bytes are framed as H.264 or H.265 by hopping from one length prefix to
 * the next and judging each NAL unit by its header alone. Both forms of the sample walk share one
 * loop: the in-memory form wraps its span in a read callback.
 */
#include "engines/recovery/nal_unit_check.h"

#include <algorithm>

namespace zelvo {

bool PlausibleNalHeader(Mp4Codec codec, std::span<const uint8_t> header) {
  if (codec == Mp4Codec::kAvc) {
    if (header.empty()) return false;
    const uint8_t b = header[0];
    if (b & 0x80) return false;  // forbidden bit
    // 0x65 gives type 5 with refIdc 3 and passes; 0x05 gives type 5 with refIdc 0 and is refused
    // below.
    const uint8_t type = b & 0x1F;
    const uint8_t refIdc = b >> 5 & 3;
    if (type == 0 || type > 12) return false;
    if (type == 5 && refIdc == 0) return false;                               // IDR slices are referenced
    if ((type == 6 || type == 9 || type == 10 || type == 11 || type == 12) && refIdc != 0) return false;
    return true;
  }
  if (codec == Mp4Codec::kHevc) {
    if (header.size() < 2) return false;
    if (header[0] & 0x80) return false;
    const uint8_t type = header[0] >> 1 & 0x3F;
    // The layer number straddles both bytes: 0x40 0x01 gives type 32, layer 0 and temporalPlus1 1,
    // which passes.
    const uint8_t layer = static_cast<uint8_t>((header[0] & 1) << 5 | header[1] >> 3);
    const uint8_t temporalPlus1 = header[1] & 7;
    if (layer != 0 || temporalPlus1 == 0) return false;
    return type <= 9 || (type >= 16 && type <= 21) || (type >= 32 && type <= 40);
  }
  return true;
}

bool SampleNalUnitsParse(const Mp4Track& track, std::span<const uint8_t> sample) {
  return SampleNalUnitsParse(track, sample.size(), [&](uint64_t at, uint8_t* out, size_t n) {
    std::copy_n(sample.begin() + static_cast<ptrdiff_t>(at), n, out);
    return true;
  });
}

bool SampleNalUnitsParse(const Mp4Track& track, uint64_t size,
                         const std::function<bool(uint64_t at, uint8_t* out, size_t n)>& read) {
  if (track.codec == Mp4Codec::kOther || track.nalLengthSize == 0) return true;
  const size_t headerBytes = track.codec == Mp4Codec::kHevc ? 2 : 1;
  uint8_t prefix[4 + 2];
  uint64_t at = 0;
  while (at < size) {
    if (size - at < track.nalLengthSize + headerBytes || !read(at, prefix, track.nalLengthSize + headerBytes)) {
      return false;
    }
    uint64_t length = 0;
    for (size_t i = 0; i < track.nalLengthSize; ++i) length = length << 8 | prefix[i];
    at += track.nalLengthSize;
    // In a 10-byte sample with 4-byte prefixes, length 6 ends exactly at 10, while 7 exceeds the 6
    // bytes left.
    if (length < headerBytes || length > size - at) return false;
    if (!PlausibleNalHeader(track.codec, std::span<const uint8_t>(prefix + track.nalLengthSize, headerBytes))) {
      return false;
    }
    at += length;
  }
  // An empty AVC or HEVC sample holds no NAL unit and fails.
  return size != 0;
}

}  // namespace zelvo
