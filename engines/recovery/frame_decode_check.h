// Decoding a media file's frames with the system's media libraries, when
// the program was built with them: every packet of every audio and video
// stream for files up to kDecodeWholeBytes, the first and the last frames
// of the main stream for larger ones.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

namespace zelvo {

inline constexpr uint64_t kDecodeWholeBytes = 512ull << 20;

bool FrameDecodingAvailable();

// True when the file opens and its frames decode without an error. False
// as well when the build has no decoder.
bool DecodeFrames(const std::filesystem::path& file);

// Every packet of a file decoded, errors passed over: how many video and
// audio packets there are and how many frames came out of them.
struct DecodedFrames {
  bool opened = false;
  uint64_t videoPackets = 0, videoFrames = 0;
  uint64_t audioPackets = 0, audioFrames = 0;
  uint64_t errors = 0;
};
DecodedFrames CountDecodedFrames(const std::filesystem::path& file);

// Whether one H.264 (or H.265) access unit of length-prefixed NAL units
// decodes to a picture under the codec set-up `config` (an avcC or hvcC
// body). True as well when the build has no decoder.
bool UnitDecodesWithConfig(bool hevc, std::span<const uint8_t> config, std::span<const uint8_t> unit);

}  // namespace zelvo
