// The playable check on real encoder output and on copies damaged the ways
// a wrong reassembly damages them.
#include <gtest/gtest.h>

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
      // No container this build can walk: the decoder's word, or none.
      {"not a video", variant("text.mp4", [](auto& b) { b.assign(4096, 'x'); }),
       PlayableCheckDecodes() ? PlayableVerdict::kDamaged : PlayableVerdict::kUnchecked},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PlayableVerdictName(CheckPlayable(c.file)), PlayableVerdictName(c.expected)) << c.what;
  }
}

}  // namespace
}  // namespace zelvo
