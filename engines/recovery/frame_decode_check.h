// Decoding the first and the last frames of a media file with the system's
// media libraries, when the program was built with them.
#pragma once

#include <filesystem>

namespace zelvo {

bool FrameDecodingAvailable();

// True when the file opens, and a frame of its main stream decodes at its
// start and again after a seek to its end. False as well when the build
// has no decoder.
bool DecodeFirstAndLastFrames(const std::filesystem::path& file);

}  // namespace zelvo
