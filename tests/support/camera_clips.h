// Clips of a "camera" made at test time with ffmpeg (one set of encoder
// settings, different content per pattern), cut the way a lost index
// leaves them, and measured with ffprobe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zelvo::test {

struct CameraSettings {
  std::string name;
  std::vector<std::string> encoder;  // ffmpeg output options: codecs, GOP, B-frames, audio
  std::string size = "320x240";
};

// Why clips cannot be made here ("" when they can).
std::string CameraToolsUnavailable();

// `seconds` of pattern `pattern` (0, 1, 2: different pictures and tones).
std::filesystem::path RecordClip(const std::filesystem::path& dir, const CameraSettings& settings, int pattern,
                                 double seconds, const std::string& name);

// The clip with its moov cut off (the mdat left whole) and, when `headBytes`
// is not 0, its first `headBytes` too.
std::filesystem::path CutIndex(const std::filesystem::path& clip, uint64_t headBytes, const std::string& name);

struct Probed {
  int64_t videoFrames = -1, audioFrames = -1;  // frames that decode; -1 without the stream
  double videoSeconds = 0, audioSeconds = 0;
};
Probed ProbeClip(const std::filesystem::path& clip);

// Video packets in file (decoding) order: byte position, presentation
// time in the stream's time base and key flag.
struct PacketPlace {
  uint64_t position = 0;
  int64_t pts = 0;
  bool key = false;
};
std::vector<PacketPlace> VideoPackets(const std::filesystem::path& clip);

}  // namespace zelvo::test
