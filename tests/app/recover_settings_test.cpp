// The desktop program's setting for how far the playable check goes, read
// from the user's config.ini before the shipped one.
#include <gtest/gtest.h>

#include <fstream>

#include "app/recover_settings.h"
#include "tests/support/test_support.h"

namespace zelvo {
namespace {

namespace fs = std::filesystem;

// Each case passes an ordered list of files to ReadVerifySetting. Earlier files win, and with no
// usable value in the list the answer is kSampled.
TEST(RecoverSettings, VerifyComesFromTheFirstFileThatGivesAKnownValue) {
  test::TempDir dir;
  const auto ini = [&](const std::string& name, const std::string& text) {
    // The unnamed stream is destroyed at the end of this statement, so the text is on disk before
    // the path is handed back.
    std::ofstream(dir / name) << text;
    return dir / name;
  };
  const fs::path full = ini("full.ini", "[Scan]\nStateFolder=\n[Recover]\nVerify=full\n");
  const fs::path sampled = ini("sampled.ini", "[Recover]\nVerify=sampled\n");
  const fs::path unknown = ini("unknown.ini", "[Recover]\nVerify=everything\n");
  const fs::path empty = ini("empty.ini", "[Recover]\nVerify=\n");
  const fs::path otherSection = ini("other.ini", "[Scan]\nVerify=full\n");
  const fs::path missing = dir / "missing.ini";
  struct Case {
    std::vector<fs::path> files;
    VerifyDepth expected;
  };
  // A missing file, an unknown word and an empty value are each passed over: {unknown, empty,
  // full} still reaches full. Verify=full under [Scan] does not count, so that case falls back to
  // kSampled.
  const Case cases[] = {
      {{full, sampled}, VerifyDepth::kFull},
      {{sampled, full}, VerifyDepth::kSampled},
      {{missing, full}, VerifyDepth::kFull},
      {{unknown, empty, full}, VerifyDepth::kFull},
      {{otherSection}, VerifyDepth::kSampled},
      {{}, VerifyDepth::kSampled},
  };
  for (const Case& c : cases) {
    std::string names;
    for (const fs::path& f : c.files) names += f.filename().string() + " ";
    EXPECT_EQ(app::ReadVerifySetting(c.files), c.expected) << names;
  }
}

}  // namespace
}  // namespace zelvo
