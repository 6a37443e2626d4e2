// The playable check on real encoder output and on copies damaged the ways
// a wrong reassembly damages them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "engines/recovery/frame_decode_check.h"
#include "engines/recovery/playable_check.h"
#include "tests/support/fragmented_card.h"
#include "tests/support/test_support.h"

namespace zelvo {
namespace {

namespace fs = std::filesystem;

TEST(PlayableCheck, VerdictsOnWholeAndDamagedClips) {
  if (const std::string why = test::FragmentedCardUnavailable(); !why.empty()) GTEST_SKIP() << why;
  test::TempDir dir;
  const std::vector<uint8_t> clip = test::MakeCameraClip(dir.path(), "c.mp4", true, 1);
  const auto variant = [&](const std::string& name, auto change) {
    std::vector<uint8_t> bytes = clip;
    change(bytes);
    test::WriteFileBytes(dir / name, bytes);
    return dir / name;
  };
  const auto foreign = [](size_t at, size_t length) {
    return [=](std::vector<uint8_t>& b) {
      const std::vector<uint8_t> noise = test::PatternBytes(length, 9);
      std::copy(noise.begin(), noise.end(), b.begin() + static_cast<ptrdiff_t>(at));
    };
  };
  struct Case {
    const char* what;
    fs::path file;
    PlayableVerdict expected;
  };
  const Case cases[] = {
      {"the clip", variant("whole.mp4", [](auto&) {}), PlayableVerdict::kIntact},
      {"cut short", variant("short.mp4", [](auto& b) { b.resize(b.size() / 2); }), PlayableVerdict::kDamaged},
      // Another file's cluster where the sample tables point: the NAL units break.
      {"a foreign cluster", variant("cluster.mp4", foreign(clip.size() / 3 & ~511u, 512)), PlayableVerdict::kDamaged},
      {"moov bytes lost", variant("moov.mp4", foreign(64, 512)), PlayableVerdict::kDamaged},
      // Two runs of the clip's own clusters in each other's place, as a wrong
      // reassembly leaves them: every byte is the clip's, none where it belongs.
      {"two runs swapped", variant("swapped.mp4",
                                   [](auto& b) {
                                     const size_t run = 8192, first = b.size() / 3 & ~4095u,
                                                  second = b.size() * 2 / 3 & ~4095u;
                                     std::swap_ranges(b.begin() + static_cast<ptrdiff_t>(first),
                                                      b.begin() + static_cast<ptrdiff_t>(first + run),
                                                      b.begin() + static_cast<ptrdiff_t>(second));
                                   }),
       PlayableVerdict::kDamaged},
      // No container this build can walk: the decoder's word, or none.
      {"not a video", variant("text.mp4", [](auto& b) { b.assign(4096, 'x'); }),
       PlayableCheckDecodes() ? PlayableVerdict::kDamaged : PlayableVerdict::kUnchecked},
  };
  // The sampled decode (the default) and the full one give the same verdicts.
  for (const VerifyDepth depth : {VerifyDepth::kSampled, VerifyDepth::kFull}) {
    for (const Case& c : cases) {
      EXPECT_EQ(PlayableVerdictName(CheckPlayable(c.file, depth)), PlayableVerdictName(c.expected))
          << c.what << (depth == VerifyDepth::kFull ? ", full" : ", sampled");
    }
  }
}

// A clip past the size the sampled check decodes whole: its key frames
// across the file are decoded, each on its own, so that another file's
// bytes inside the first or the last key frame (where the NAL units' walk
// sees nothing) still show; two runs of clusters swapped, longer than a
// frame, break the walk. (Bytes changed inside one frame that is not a key
// frame pass the sample: the full decode is for those.)
TEST(PlayableCheck, TheSampleOfALongClipReachesItsKeyFrames) {
  ZELVO_REQUIRE_TOOL("ffmpeg");
  ZELVO_REQUIRE_TOOL("ffprobe");
  if (!PlayableCheckDecodes()) GTEST_SKIP() << "built without the decoding libraries";
  test::TempDir dir;
  const fs::path whole = dir / "long.mp4";
  test::RunToolOrFail({"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i",
                       "testsrc2=size=480x270:rate=25:duration=3,noise=alls=40:allf=t", "-c:v", "libx264", "-preset",
                       "ultrafast", "-qp", "10", "-g", "25", "-pix_fmt", "yuv420p", whole.string()});
  const std::vector<uint8_t> clip = test::ReadFileBytes(whole);
  ASSERT_GT(clip.size(), kSampleEveryFrameBytes);
  // Where each key frame lies: "size,pos" lines.
  std::vector<std::pair<size_t, size_t>> keys;
  std::istringstream probe(test::RunToolOrFail({"ffprobe", "-v", "error", "-select_streams", "v", "-skip_frame",
                                                "nokey", "-show_entries", "packet=size,pos,flags", "-of", "csv=p=0",
                                                whole.string()}));
  for (std::string line; std::getline(probe, line);) {
    size_t size = 0, pos = 0;
    char flag = 0;
    if (std::sscanf(line.c_str(), "%zu,%zu,%c", &size, &pos, &flag) == 3 && flag == 'K') keys.emplace_back(pos, size);
  }
  ASSERT_GE(keys.size(), 3u);
  constexpr size_t kRun = 256 << 10;  // the frames are 170 to 190 KiB
  const auto variant = [&](const std::string& name, auto change) {
    std::vector<uint8_t> bytes = clip;
    change(bytes);
    test::WriteFileBytes(dir / name, bytes);
    return dir / name;
  };
  const auto foreignIn = [&](std::pair<size_t, size_t> key) {
    return [key](std::vector<uint8_t>& b) {
      const std::vector<uint8_t> noise = test::PatternBytes(4096, 4);
      std::copy(noise.begin(), noise.end(), b.begin() + static_cast<ptrdiff_t>(key.first + key.second / 2));
    };
  };
  EXPECT_EQ(PlayableVerdictName(CheckPlayable(whole)), "intact");
  EXPECT_EQ(PlayableVerdictName(CheckPlayable(variant("first.mp4", foreignIn(keys.front())))), "damaged");
  EXPECT_EQ(PlayableVerdictName(CheckPlayable(variant("last.mp4", foreignIn(keys.back())))), "damaged");
  EXPECT_EQ(PlayableVerdictName(CheckPlayable(variant("swapped.mp4",
                                                      [](std::vector<uint8_t>& b) {
                                                        const size_t first = b.size() / 3 & ~4095u;
                                                        std::swap_ranges(b.begin() + static_cast<ptrdiff_t>(first),
                                                                         b.begin() + static_cast<ptrdiff_t>(first + kRun),
                                                                         b.end() - 2 * kRun);
                                                      }))),
            "damaged");
}

}  // namespace
}  // namespace zelvo

namespace zelvo {
namespace {

// HEVC video and the newer audio kinds, as their encoders write them, are
// verified too: whole copies play, copies with another file's sector in
// the middle do not where the format can tell.
TEST(PlayableCheck, HevcAndTheNewerAudioKinds) {
  ZELVO_REQUIRE_TOOL("ffmpeg");
  test::TempDir dir;
  struct Case {
    const char* file;
    const char* codec;  // ffmpeg output options
    bool damageShows;   // the container or codec checks its bytes
    size_t damageAt = 0;  // where another file's bytes start (0: a sector in the middle)
    size_t damageLength = 512;
  };
  const Case cases[] = {
      {"clip.mp4", "-c:v libx265 -x265-params log-level=none -f mp4", true},
      {"clip.mov", "-c:v libx265 -x265-params log-level=none -tag:v hvc1 -f mov", true},
      {"song.flac", "-c:a flac", true},
      {"song.opus", "-c:a libopus", true},
      {"song.ogg", "-c:a libvorbis", true},
      {"song.aac", "-c:a aac -f adts", true},
      {"song.aiff", "-c:a pcm_s16be -f aiff", false},
      // Noise from 4 KiB on, as a copy read from the wrong clusters has it:
      // the frame-threaded MPEG-4 decoder aborted the process on it once.
      {"clip.mkv", "-c:v mpeg4 -f matroska", true, 4096, 30000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path whole = dir / c.file;
    const bool video = std::string(c.codec).find("-c:v") != std::string::npos;
    const std::string input = video ? "testsrc=size=128x96:rate=25:duration=2" : "sine=duration=2";
    const test::ToolResult made =
        test::RunTool({"sh", "-c", "ffmpeg -loglevel error -f lavfi -i " + input + " " + c.codec + " '" + whole.string() + "'"});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    std::vector<uint8_t> bytes = test::ReadFileBytes(whole);
    const PlayableVerdict intact = video || PlayableCheckDecodes() ? PlayableVerdict::kIntact : PlayableVerdict::kUnchecked;
    EXPECT_EQ(PlayableVerdictName(CheckPlayable(whole)), PlayableVerdictName(intact));
    const size_t at = c.damageAt != 0 ? c.damageAt : bytes.size() / 2 & ~511u;
    bytes.resize(std::max(bytes.size(), at + c.damageLength));
    const std::vector<uint8_t> noise = test::PatternBytes(c.damageLength, 5);
    std::copy(noise.begin(), noise.end(), bytes.begin() + static_cast<ptrdiff_t>(at));
    const fs::path damaged = dir / (std::string("damaged-") + c.file);
    test::WriteFileBytes(damaged, bytes);
    if (c.damageShows && (video || PlayableCheckDecodes())) {
      EXPECT_EQ(PlayableVerdictName(CheckPlayable(damaged)), PlayableVerdictName(PlayableVerdict::kDamaged));
    }
  }
}

}  // namespace
}  // namespace zelvo
