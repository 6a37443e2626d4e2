/*
 * Drives ffmpeg and ffprobe to make test clips, damage them and measure the result. A clip is
 * recorded into the caller's directory, cut down to the bytes between a chosen head and its index,
 * and written beside the original; the probes turn ffprobe's comma-separated lines into numbers.
 * Nothing is kept between calls: the path returned by one step is the input of the next.
 */
#include "tests/support/camera_clips.h"

#include <gtest/gtest.h>

#include <sstream>

#include "tests/support/test_support.h"

namespace zelvo::test {

namespace fs = std::filesystem;

std::string CameraToolsUnavailable() {
  for (const char* tool : {"ffmpeg", "ffprobe"}) {
    if (!HaveTool(tool)) return std::string("needs ") + tool;
  }
  return {};
}

// The picture repeats after three patterns but the tone keeps rising by 170 Hz: pattern 4 shows
// testsrc2 again, with 1010 Hz.
fs::path RecordClip(const fs::path& dir, const CameraSettings& settings, int pattern, double seconds,
                    const std::string& name) {
  static const char* kPictures[] = {"testsrc", "testsrc2", "smptebars"};
  const fs::path out = dir / name;
  std::vector<std::string> argv = {
      "ffmpeg",   "-loglevel",
      "error",    "-y",
      "-f",       "lavfi",
      "-i",       std::string(kPictures[pattern % 3]) + "=size=" + settings.size + ":rate=25",
      "-f",       "lavfi",
      "-i",       "sine=frequency=" + std::to_string(330 + 170 * pattern),
      "-t",       std::to_string(seconds),
      "-pix_fmt", "yuv420p"};
  argv.insert(argv.end(), settings.encoder.begin(), settings.encoder.end());
  argv.push_back(out.string());
  RunToolOrFail(argv);
  return out;
}

// Walks the top-level boxes by their big-endian sizes to find moov, then keeps the bytes from
// `headBytes` up to it; whatever follows moov goes too.
fs::path CutIndex(const fs::path& clip, uint64_t headBytes, const std::string& name) {
  const std::vector<uint8_t> bytes = ReadFileBytes(clip);
  size_t at = 0, moov = bytes.size();
  while (at + 8 <= bytes.size()) {
    const uint64_t size =
        uint64_t{bytes[at]} << 24 | uint64_t{bytes[at + 1]} << 16 | uint64_t{bytes[at + 2]} << 8 | bytes[at + 3];
    if (std::string(bytes.begin() + at + 4, bytes.begin() + at + 8) == "moov") moov = at;
    // A size below 8 cannot step past its own header, and 0 would loop forever. 1, which announces
    // a 64-bit size, ends the walk as well.
    if (size < 8) break;
    at += size;
  }
  EXPECT_LT(moov, bytes.size()) << clip << " has no moov at its end";
  EXPECT_LT(headBytes, moov);
  const fs::path out = clip.parent_path() / name;
  WriteFileBytes(out, std::vector<uint8_t>(bytes.begin() + static_cast<ptrdiff_t>(headBytes),
                                           bytes.begin() + static_cast<ptrdiff_t>(moov)));
  return out;
}

Probed ProbeClip(const fs::path& clip) {
  const ToolResult run = RunTool({"ffprobe", "-v", "error", "-count_frames", "-show_entries",
                                  "stream=codec_type,nb_read_frames,duration", "-of", "csv=p=0", clip.string()});
  Probed probed;
  std::istringstream lines(run.output);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string type, duration, frames;
    std::getline(fields, type, ',');
    std::getline(fields, duration, ',');
    std::getline(fields, frames, ',');
    // ffprobe prints type, duration and frames in its own order, whatever order was asked for. A
    // count such as N/A skips the line, so that stream keeps its -1.
    if (frames.empty() || frames.find_first_not_of("0123456789") != std::string::npos) continue;
    const double seconds = duration.empty() || duration == "N/A" ? 0 : std::stod(duration);
    if (type == "video") probed.videoFrames = std::stoll(frames), probed.videoSeconds = seconds;
    if (type == "audio") probed.audioFrames = std::stoll(frames), probed.audioSeconds = seconds;
  }
  return probed;
}

std::vector<PacketPlace> VideoPackets(const fs::path& clip) {
  const ToolResult run = RunTool({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                                  "packet=pos,pts,flags", "-of", "csv=p=0", clip.string()});
  std::vector<PacketPlace> packets;
  std::istringstream lines(run.output);
  std::string line;
  while (std::getline(lines, line)) {
    // pts,pos,flags
    std::istringstream fields(line);
    std::string pts, pos, flags;
    std::getline(fields, pts, ',');
    std::getline(fields, pos, ',');
    std::getline(fields, flags, ',');
    // Packets without a time or position are left out, so the list can be shorter than the stream.
    if (pts.empty() || pos.empty() || pts == "N/A") continue;
    packets.push_back({std::stoull(pos), std::stoll(pts), flags.find('K') != std::string::npos});
  }
  return packets;
}

}  // namespace zelvo::test
