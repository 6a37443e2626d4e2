// `zelvo repair`: one line per outcome and the exit codes of the README.
#include <gtest/gtest.h>

#include "tests/support/camera_clips.h"
#include "tests/support/test_support.h"

namespace zelvo {
namespace {

namespace fs = std::filesystem;

// Counts newlines, so a last line without one adds nothing: "a\nb" gives 1.
size_t Lines(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

TEST(RepairCommand, OneLinePerOutcomeWithItsExitCode) {
  if (const std::string why = test::CameraToolsUnavailable(); !why.empty()) GTEST_SKIP() << why;
  test::TempDir dir;
  // With -g 12, key frames fall on frames 0, 12, 24, 36 and 48 of the 50, the 5 key frames the
  // mute case expects. The audio options must stay last, because silent is made by dropping the
  // final two entries.
  const std::vector<std::string> x264 = {"-c:v", "libx264", "-preset", "ultrafast", "-g", "12", "-c:a", "aac"};
  const test::CameraSettings camera{"camera", x264};
  const test::CameraSettings other{
      "other", {"-c:v", "libx265", "-preset", "ultrafast", "-x265-params", "log-level=error", "-c:a", "aac"}};
  const fs::path broken = test::CutIndex(test::RecordClip(dir.path(), camera, 0, 2, "clip.mp4"), 0, "broken.mp4");
  const fs::path good = test::RecordClip(dir.path(), camera, 1, 1, "good.mp4");
  const fs::path h265 = test::RecordClip(dir.path(), other, 1, 1, "h265.mp4");
  std::vector<std::string> silent = x264;
  silent.resize(silent.size() - 2);  // no -c:a aac
  silent.push_back("-an");
  const fs::path mute = test::RecordClip(dir.path(), {"mute", silent}, 1, 1, "mute.mp4");
  const std::string fixed = (dir / "fixed.mp4").string();
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string says;
  };
  // The order matters: the second case repeats the arguments of the first and relies on fixed
  // having just been written. The later cases that name an output each use a path of their own, so
  // an existing file can't be the reason for their result.
  const Case cases[] = {
      {{broken.string(), "--reference", good.string(), "--out", fixed}, 0, "repaired "},
      {{broken.string(), "--reference", good.string(), "--out", fixed}, 4, "already exists"},
      {{broken.string(), "--reference", h265.string(), "--out", (dir / "f2.mp4").string()},
       12,
       "the video is H.264 but the reference clip H.265"},
      {{broken.string(), "--out", (dir / "f3.mp4").string()}, 13, "--reference"},
      {{broken.string(), "--reference", mute.string(), "--out", (dir / "f6.mp4").string()},
       0,
       "50 video and 0 audio samples (5 key frames); 50 of 50 frames decode; audio left out: the reference clip has "
       "none"},
      {{(dir / "missing.mp4").string(), "--out", (dir / "f4.mp4").string()}, 3, "cannot be read"},
      {{broken.string(), "--reference", broken.string(), "--out", (dir / "f5.mp4").string()},
       3,
       "the reference clip has no index"},
      {{broken.string()}, 2, "usage"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {ZELVO_CLI_PATH, "repair"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const test::ToolResult run = test::RunTool(argv);
    SCOPED_TRACE(run.output);
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_NE(run.output.find(c.says), std::string::npos);
    // Exactly one newline: the message has to be terminated, and a second line fails the case even
    // when the expected text is there.
    EXPECT_EQ(Lines(run.output), 1u);
  }
  // fixed still comes from the first case, so this also shows that the refused second run left it
  // decodable. With -count_frames, ffprobe counts by decoding instead of trusting the index.
  const test::ToolResult first = test::RunTool({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v",
                                                "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", fixed});
  EXPECT_EQ(first.output, "50\n");
}

}  // namespace
}  // namespace zelvo
