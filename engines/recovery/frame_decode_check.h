// Decoding a media file's frames with the system's media libraries, when
// the program was built with them: every packet of every audio and video
// stream for files up to kDecodeWholeBytes, the first and the last frames
// of the main stream for larger ones.
#pragma once

#include <cstdint>
#include <filesystem>

namespace zelvo {

inline constexpr uint64_t kDecodeWholeBytes = 512ull << 20;

bool FrameDecodingAvailable();

// True when the file opens and its frames decode without an error. False
// as well when the build has no decoder.
bool DecodeFrames(const std::filesystem::path& file);

}  // namespace zelvo
