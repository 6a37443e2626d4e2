// Whether the bytes of one MP4 video sample are length-prefixed NAL units
// of H.264 or H.265 with plausible headers: what tells a sample's real
// bytes from another file's.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "engines/recovery/mp4_sample_table.h"

namespace zelvo {

// The NAL unit header (one byte for H.264, two for H.265) is plausible.
bool PlausibleNalHeader(Mp4Codec codec, std::span<const uint8_t> header);

// The whole sample splits exactly into length-prefixed NAL units with
// plausible headers. Codecs other than AVC/HEVC always pass.
bool SampleNalUnitsParse(const Mp4Track& track, std::span<const uint8_t> sample);

// The same walk over a sample of `size` bytes that is read piece by piece,
// its NAL units' length prefixes and headers only: `read(at, out, n)` gives
// n bytes from `at` bytes into the sample (false when it cannot).
bool SampleNalUnitsParse(const Mp4Track& track, uint64_t size,
                         const std::function<bool(uint64_t at, uint8_t* out, size_t n)>& read);

}  // namespace zelvo
