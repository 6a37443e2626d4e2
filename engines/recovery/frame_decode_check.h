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
// Up to this size a sampled decode reads every frame's slices; beyond it,
// key frames spread across the whole file, as many as make up one
// kSampleKeyShare-th of its bytes (every one when they make up less).
inline constexpr uint64_t kSampleEveryFrameBytes = 8ull << 20;
inline constexpr uint64_t kSampleKeyShare = 64;

bool FrameDecodingAvailable();

// How much of a file the decoder is given: every frame, or the sample that
// tells a whole copy from one with another file's bytes (or its own in the
// wrong place) at a fraction of the cost: every audio frame, every video
// slice entropy-decoded on the decoder's threads without the pictures
// being rebuilt; of a file past kSampleEveryFrameBytes, every audio frame
// and a sample of the video's key frames across the whole file, each
// decoded on its own. Damage the sample passes over is left to the
// container walk before it (every sample's NAL units).
enum class DecodeDepth { kSampled, kFull };

// True when the file opens and its frames decode without an error. False
// as well when the build has no decoder.
bool DecodeFrames(const std::filesystem::path& file, DecodeDepth depth = DecodeDepth::kFull);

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
