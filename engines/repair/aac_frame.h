// The syntax that tells where a raw AAC frame (one raw_data_block of an
// MP4 audio sample) begins and ends without decoding it: the first
// element's id and tag, its ics_info and section data, which must cover the
// frame's scale-factor bands exactly, and the END element with its zero
// padding at the frame's last byte. ADTS headers carry their frame length.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace zelvo {

// The AudioSpecificConfig of an esds: what the frame syntax depends on.
struct AacConfig {
  bool valid = false;
  uint8_t objectType = 0;      // 2 = AAC LC
  uint8_t frequencyIndex = 0;  // 0..12
  uint8_t channels = 0;        // channelConfiguration
  uint32_t sampleRate = 0;
};

// Reads the AudioSpecificConfig out of an esds box body.
AacConfig ReadEsdsConfig(std::span<const uint8_t> esds);

// The first channel's window shape and band count of a raw AAC frame.
struct AacFrameHead {
  bool valid = false;  // the frame's start parses
  bool eightShort = false;
  uint8_t maxSfb = 0;
  uint32_t silentBytes = 0;  // a frame without bands: its whole size
  bool leading = false;      // a fill or data element comes first
};
// `allowLeading`: a short fill or data element (an encoder's name) may
// come before the first channel; encoders write one in a stream's first
// frame, and allowing it everywhere lets many more byte runs pass.
AacFrameHead ReadAacFrameHead(const AacConfig& config, std::span<const uint8_t> bytes, bool allowLeading = true);

// True when `bytes` begin like a raw AAC frame of `config`.
bool AacFrameStarts(const AacConfig& config, std::span<const uint8_t> bytes);

// True when the frame's last bits are the END element and zero padding.
bool AacFrameEnds(std::span<const uint8_t> frame);

// An ADTS header at the start of `bytes`: its whole frame length and header
// length, 0 when there is none.
struct AdtsHeader {
  uint32_t frameLength = 0;
  uint32_t headerLength = 0;
  AacConfig config;
};
AdtsHeader ReadAdtsHeader(std::span<const uint8_t> bytes);

// An esds box (whole, header included) for `config`.
std::vector<uint8_t> BuildEsds(const AacConfig& config);

}  // namespace zelvo
