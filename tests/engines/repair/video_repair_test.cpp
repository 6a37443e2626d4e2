// Repairing clips whose index is lost, made at test time with ffmpeg: each
// is cut before its moov (and, apart, also loses its first 64 KiB), then
// repaired with a reference clip of the same settings but other content.
#include "engines/repair/video_repair.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/camera_clips.h"
#include "tests/support/test_support.h"

namespace zelvo {
namespace {

namespace fs = std::filesystem;
using test::CameraSettings;

// 64 << 10 is 65,536 bytes. A cut this deep takes away the start of the file and whatever media
// data lies in that range.
constexpr uint64_t kCutHead = 64 << 10;

// The cases below fill this by position, so a new field belongs at the end; placed earlier, it
// would shift the values after it.
struct RepairCase {
  CameraSettings camera;
  // This must equal the -g value in the camera's options, because it is the tolerance for the
  // frame count after the head is cut.
  int gop = 12;
  bool audio = true;
  bool pcm = false;  // audio samples are PCM sample frames, not decoded frames
};

// GoogleTest finds this function through the type's namespace and prints the camera's name when a
// case fails, in place of the raw bytes of the struct.
void PrintTo(const RepairCase& c, std::ostream* os) { *os << c.camera.name; }

// The list is taken by value, so the shared constants stay as they are. Video(kX264, 12) yields
// the codec options followed by -g 12 -b:v 1M.
std::vector<std::string> Video(std::vector<std::string> codec, int gop) {
  codec.insert(codec.end(), {"-g", std::to_string(gop), "-b:v", "1M"});
  return codec;
}

std::vector<std::string> With(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const std::vector<std::string> kX264 = {"-c:v", "libx264", "-preset", "ultrafast"};
// With up to three B-frames in a row, decoding order differs from display order. These cases are
// the ones that put the composition offsets to the test.
const std::vector<std::string> kX264B = {"-c:v", "libx264", "-preset", "fast", "-bf", "3"};
const std::vector<std::string> kX265 = {"-c:v", "libx265", "-preset", "ultrafast", "-x265-params", "log-level=error"};
const std::vector<std::string> kX265B = {"-c:v", "libx265", "-preset",      "fast",
                                         "-bf",  "3",       "-x265-params", "log-level=error"};
const std::vector<std::string> kMono = {"-c:a", "aac", "-b:a", "64k"};
const std::vector<std::string> kStereo = {"-c:a", "aac", "-ac", "2", "-b:a", "128k"};

// Each packet's place in display order, in decoding order: equal when the
// composition offsets reorder frames as the original's did.
std::vector<size_t> DisplayRanks(const std::vector<test::PacketPlace>& packets) {
  std::vector<size_t> order(packets.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // The stable sort keeps packets with equal times in decoding order, so the ranks are the same on
  // every run.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return packets[a].pts < packets[b].pts; });
  std::vector<size_t> ranks(packets.size());
  // This turns the sorted order around. Times 0, 30, 10, 20 sort to packets 0, 2, 3, 1, which
  // gives the ranks 0, 3, 1, 2. Only the order counts, so two files with different time scales can
  // still be compared.
  for (size_t rank = 0; rank < order.size(); ++rank) ranks[order[rank]] = rank;
  return ranks;
}

class VideoRepairTable : public testing::TestWithParam<RepairCase> {};

TEST_P(VideoRepairTable, EveryFrameDecodesAfterRepair) {
  if (const std::string why = test::CameraToolsUnavailable(); !why.empty()) GTEST_SKIP() << why;
  const RepairCase& c = GetParam();
  test::TempDir dir;
  const fs::path original = test::RecordClip(dir.path(), c.camera, 0, 4, "original.mp4");
  // The reference shares the camera settings but is half as long and has other content, so frames
  // can't match by being copied from it.
  const fs::path reference = test::RecordClip(dir.path(), c.camera, 1, 2, "reference.mp4");
  const test::Probed whole = test::ProbeClip(original);
  // An original without frames would make the comparisons below pass or fail for no useful reason,
  // so the test stops here.
  ASSERT_GT(whole.videoFrames, 0);
  const std::vector<test::PacketPlace> packets = test::VideoPackets(original);
  for (const uint64_t head : {uint64_t{0}, kCutHead}) {
    SCOPED_TRACE(head == 0 ? "moov cut off" : "moov and first 64 KiB cut off");
    const fs::path broken = test::CutIndex(original, head, "broken-" + std::to_string(head) + ".mp4");
    // The bytes are read before the repair so that the check afterwards can prove the input file
    // was left alone.
    const std::vector<uint8_t> before = test::ReadFileBytes(broken);
    RepairRequest request;
    request.broken = broken;
    request.reference = reference;
    request.output = dir / ("fixed-" + std::to_string(head) + ".mp4");
    const RepairReport report = RepairVideo(request);
    ASSERT_EQ(report.status, RepairStatus::kRepaired) << report.why;
    EXPECT_EQ(test::ReadFileBytes(broken), before) << "the broken file was changed";

    // Frames from the first key frame after the cut to the end.
    int64_t expected = 0;
    bool keyed = false;
    for (const test::PacketPlace& p : packets) {
      // Once a key packet at or past the cut is seen, the flag stays set and each packet from
      // there on counts. With 30 packets, key packets at 0, 12 and 24 and a cut inside packet 5,
      // counting starts at 12 and gives 18.
      keyed = keyed || (p.key && p.position >= head);
      expected += keyed;
    }
    const test::Probed fixed = test::ProbeClip(request.output);
    // With only the index lost, all frames are still there, so the count and the display order
    // must match exactly. With the head gone too, the count may be off by up to one group of
    // pictures.
    if (head == 0) {
      EXPECT_EQ(fixed.videoFrames, whole.videoFrames);
      EXPECT_EQ(DisplayRanks(test::VideoPackets(request.output)), DisplayRanks(packets))
          << "frames are shown in another order than the original's";
    } else {
      EXPECT_NEAR(fixed.videoFrames, expected, c.gop);
    }
    // The decoded figures are compared only when the report says the result was checked. If so,
    // each video sample written must have decoded, with no errors.
    if (report.checked) {
      EXPECT_EQ(report.decoded.videoFrames, report.videoSamples);
      EXPECT_EQ(report.decoded.errors, 0u);
    }
    if (c.audio) {
      EXPECT_GT(fixed.audioFrames, 0);
      // The decoder may give up to two audio frames fewer than the samples written. PCM is left
      // out because its samples are counted singly, while one decoded frame holds many of them.
      if (!c.pcm) EXPECT_GE(fixed.audioFrames + 2, static_cast<int64_t>(report.audioSamples));
      EXPECT_NEAR(fixed.audioSeconds, fixed.videoSeconds, 0.25) << "audio does not last as long as the video";
    } else {
      EXPECT_EQ(report.audioSamples, 0u);
    }
  }
}

// The number after each camera repeats the one passed to Video. The last lambda puts the camera's
// name into the test's name, so names must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cameras, VideoRepairTable,
    testing::Values(RepairCase{{"h264_aac", With(Video(kX264, 12), kMono)}, 12},
                    RepairCase{{"h264_bframes_stereo", With(Video(kX264B, 25), kStereo)}, 25},
                    RepairCase{{"h265_aac", With(Video(kX265, 12), kMono)}, 12},
                    RepairCase{{"h265_bframes", With(Video(kX265B, 25), kMono)}, 25},
                    RepairCase{{"h264_no_audio", With(Video(kX264, 12), {"-an"})}, 12, false},
                    RepairCase{
                        {"h264_pcm_mov", With(Video(kX264, 12), {"-c:a", "pcm_s16le", "-f", "mov"})}, 12, true, true}),
    [](const testing::TestParamInfo<RepairCase>& info) { return info.param.camera.name; });

// A reference of another codec or picture size is refused, and nothing is written.
TEST(VideoRepair, RefusesAReferenceThatDoesNotFit) {
  if (const std::string why = test::CameraToolsUnavailable(); !why.empty()) GTEST_SKIP() << why;
  test::TempDir dir;
  const CameraSettings h264{"h264", With(Video(kX264, 12), kMono)};
  // One broken clip serves both cases, as a refused repair only reads it.
  const fs::path broken = test::CutIndex(test::RecordClip(dir.path(), h264, 0, 2, "a.mp4"), 0, "broken.mp4");
  struct Other {
    const char* what;
    CameraSettings camera;
    // The codec mismatch has to be found in any build, while the picture size case runs only where
    // frames can be decoded.
    bool needsDecoder;
  };
  const Other others[] = {{"H.265", {"h265", With(Video(kX265, 12), kMono)}, false},
                          {"640x480", {"big", With(Video(kX264, 12), kMono), "640x480"}, true}};
  for (const Other& other : others) {
    SCOPED_TRACE(other.what);
    if (other.needsDecoder && !FrameDecodingAvailable()) continue;
    RepairRequest request;
    request.broken = broken;
    request.reference = test::RecordClip(dir.path(), other.camera, 1, 1, std::string(other.what) + ".mp4");
    request.output = dir / (std::string(other.what) + "-fixed.mp4");
    const RepairReport report = RepairVideo(request);
    EXPECT_EQ(report.status, RepairStatus::kReferenceMismatch) << report.why;
    // The reason has to stay on one line, so it can be shown as a single message.
    EXPECT_EQ(report.why.find('\n'), std::string::npos);
    EXPECT_FALSE(fs::exists(request.output));
  }
}

// Without a reference: a stream that repeats its parameter sets is repaired
// from them, with its AAC audio framed by its syntax and its rate from the
// frame count; one that does not asks for a reference.
TEST(VideoRepair, WithoutReferenceUsesTheStreamsOwnSetUp) {
  if (const std::string why = test::CameraToolsUnavailable(); !why.empty()) GTEST_SKIP() << why;
  test::TempDir dir;
  // Both entries repeat the parameter sets inside the stream: the dump_extra filter does it at
  // each key frame for H.264, and repeat-headers does it for H.265. The second -x265-params
  // replaces the one in kX265, so the log level is given again.
  const CameraSettings inBand[] = {
      {"h264", With(Video(kX264B, 25), With(kStereo, {"-bsf:v", "dump_extra=freq=keyframe"}))},
      {"h265", With(Video(kX265, 12), {"-an", "-x265-params", "log-level=error:repeat-headers=1"})}};
  for (const CameraSettings& camera : inBand) {
    SCOPED_TRACE(camera.name);
    const fs::path original = test::RecordClip(dir.path(), camera, 0, 3, camera.name + ".mp4");
    RepairRequest request;
    // The request's reference is left unset, which is what selects this way of repairing.
    request.broken = test::CutIndex(original, 0, camera.name + "-broken.mp4");
    request.output = dir / (camera.name + "-fixed.mp4");
    const RepairReport report = RepairVideo(request);
    ASSERT_EQ(report.status, RepairStatus::kRepaired) << report.why;
    const test::Probed whole = test::ProbeClip(original), fixed = test::ProbeClip(request.output);
    EXPECT_EQ(fixed.videoFrames, whole.videoFrames);
    EXPECT_NEAR(fixed.videoSeconds, 3.0, 0.1) << "the frame rate comes from the stream's timing information";
    // A negative count stands for a clip without audio, so this compares whether both files have
    // an audio track before any numbers are compared.
    EXPECT_EQ(fixed.audioFrames >= 0, whole.audioFrames >= 0);
    if (whole.audioFrames >= 0) {
      EXPECT_NEAR(fixed.audioFrames, whole.audioFrames, 2);
      EXPECT_NEAR(fixed.audioSeconds, whole.audioSeconds, 0.1) << "the sampling rate is the stream's";
    }
  }

  // Without the extra options, the parameter sets are kept in the index alone. Cutting it removes
  // them, and the repair has to ask for a reference and write no output.
  const CameraSettings plain{"plain", With(Video(kX264, 12), {"-an"})};
  RepairRequest request;
  request.broken = test::CutIndex(test::RecordClip(dir.path(), plain, 0, 1, "plain.mp4"), 0, "plain-broken.mp4");
  request.output = dir / "plain-fixed.mp4";
  EXPECT_EQ(RepairVideo(request).status, RepairStatus::kNeedsReference);
  EXPECT_FALSE(fs::exists(request.output));
}

}  // namespace
}  // namespace zelvo
