// A deleted FAT file that was written into the gaps between other files:
// its FAT entries are gone, so its clusters are found by passing over the
// clusters the other (still present) files hold.
#include <gtest/gtest.h>

#include <algorithm>

#include "engines/api/engine_factory.h"
#include "engines/recovery/recover_naming.h"
#include "tests/support/image_tools.h"
#include "tests/support/test_support.h"

namespace zelvo {
namespace {

namespace fs = std::filesystem;

// The clusters of a FAT16 volume's root-folder file `name` (8.3, padded).
std::vector<uint32_t> Fat16Chain(const std::vector<uint8_t>& image, const std::string& name) {
  const auto at = std::search(image.begin(), image.end(), name.begin(), name.end());
  if (at == image.end()) return {};
  const size_t entry = static_cast<size_t>(at - image.begin());
  const size_t fat = (image[14] | image[15] << 8) * size_t{512};
  std::vector<uint32_t> chain;
  for (uint32_t cluster = image[entry + 26] | image[entry + 27] << 8; cluster >= 2 && cluster < 0xFFF8;) {
    if (chain.size() > 1000) break;
    chain.push_back(cluster);
    cluster = image[fat + 2 * cluster] | image[fat + 2 * cluster + 1] << 8;
  }
  return chain;
}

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
  // The case only shows something when the file really was written into
  // the gaps: its chain must skip clusters.
  const std::vector<uint32_t> chain = Fat16Chain(test::ReadFileBytes(volume.image), "CLIP    MP4");
  ASSERT_EQ(chain.size(), 5u);
  EXPECT_TRUE(std::adjacent_find(chain.begin(), chain.end(), [](uint32_t a, uint32_t b) { return b != a + 1; }) !=
              chain.end())
      << "the file was written in one piece";
  ASSERT_TRUE(test::FatDelete(volume, "/CLIP.MP4"));

  for (const ScanKind kind : {ScanKind::kQuick, ScanKind::kDeep}) {
    SCOPED_TRACE(kind == ScanKind::kQuick ? "quick" : "deep");
    auto engine = CreateEngineForImage(volume.image, 1, kind);
    ASSERT_NE(engine, nullptr);
    ASSERT_EQ(engine->Scan(std::nullopt), 0);
    std::vector<FoundFileRecord> found;
    engine->SearchFiles("*.mp4|", found);
    ASSERT_EQ(found.size(), 1u);
    const fs::path out = dir / (kind == ScanKind::kQuick ? "quick" : "deep");
    fs::create_directories(out);
    const fs::path destination = RecoverDestinationPath(out, found[0].Name());
    ASSERT_EQ(engine->RecoverFile(found[0], destination, CountSeparators(out)), 0);
    EXPECT_EQ(test::ReadFileBytes(destination), clip);
  }
}

}  // namespace
}  // namespace zelvo
