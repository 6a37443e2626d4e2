// A deleted FAT file that was written into the gaps between other files:
// its FAT entries are gone, so its clusters are found by passing over the
// clusters the other (still present) files hold.
#include <gtest/gtest.h>

#include "engines/api/engine_factory.h"
#include "engines/recovery/recover_naming.h"
#include "tests/support/image_tools.h"
#include "tests/support/test_support.h"

namespace zelvo {
namespace {

namespace fs = std::filesystem;

TEST(FatGapRecovery, DeletedFileAroundLiveFilesComesBackWhole) {
  ZELVO_REQUIRE_TOOL("mcopy");
  test::TempDir dir;
  test::ScopedDataHome dataHome;
  const test::FatVolume volume{dir / "fat.img"};
  // One sector per cluster; the volume fills its first gap first.
  ASSERT_TRUE(test::MakeFatImage(volume.image, {.fatBits = 16, .volumeBytes = 8 << 20, .sectorsPerCluster = 1}));
  for (const char* name : {"/A.BIN", "/B.BIN", "/C.BIN", "/E.BIN", "/F.BIN"}) {
    ASSERT_TRUE(test::FatWriteFile(volume, name, test::PatternBytes(512, name[1])));
  }
  ASSERT_TRUE(test::FatDelete(volume, "/B.BIN"));
  ASSERT_TRUE(test::FatDelete(volume, "/E.BIN"));
  // Five clusters: B's gap, E's gap, then the free space after F.
  const std::vector<uint8_t> clip = test::PatternBytes(5 * 512 - 100, 7);
  ASSERT_TRUE(test::FatWriteFile(volume, "/CLIP.MP4", clip));
  ASSERT_TRUE(test::FatDelete(volume, "/CLIP.MP4"));

  auto engine = CreateEngineForImage(volume.image, 1, ScanKind::kQuick);
  ASSERT_NE(engine, nullptr);
  ASSERT_EQ(engine->Scan(std::nullopt), 0);
  std::vector<FoundFileRecord> found;
  engine->SearchFiles("*.mp4|", found);
  ASSERT_EQ(found.size(), 1u);
  const fs::path out = dir / "out";
  fs::create_directories(out);
  const fs::path destination = RecoverDestinationPath(out, found[0].Name());
  ASSERT_EQ(engine->RecoverFile(found[0], destination, CountSeparators(out)), 0);
  EXPECT_EQ(test::ReadFileBytes(destination), clip);
}

}  // namespace
}  // namespace zelvo
