// The quick exFAT engine on cards written by the exFAT FUSE driver: every
// deleted file comes back byte-identical under its own name and folder,
// for each sector and cluster size, and at least whatever the peer restores.
#include <gtest/gtest.h>

#include <optional>

#include "engines/api/engine_factory.h"
#include "engines/exfat/quick_exfat_engine.h"
#include "tests/engines/exfat/exfat_card_fixture.h"
#include "tests/support/image_tools.h"
#include "tests/support/test_support.h"

namespace zelvo {
namespace {
namespace fs = std::filesystem;

struct CardShape {
  uint32_t sectorSize;
  uint32_t clusterBytes;
  uint64_t volumeBytes;
};

class QuickExfatCards : public testing::TestWithParam<CardShape> {
 protected:
  test::TempDir dir_;
  test::ScopedDataHome home_;
};

TEST_P(QuickExfatCards, DeletedFilesComeBackByNameAndFolder) {
  const CardShape shape = GetParam();
  const fs::path image = dir_.path() / "card.img";
  std::optional<test::ExfatCard> card;
  const test::ExfatCardOptions options{shape.volumeBytes, shape.sectorSize, shape.clusterBytes, true};
  ZELVO_MAKE_EXFAT_CARD(card, image, options, dir_.path() / "mnt");
  const test::CameraCard written = test::WriteCameraCard(card->Dir(), shape.clusterBytes);
  const test::FileBytes& deleted = written.deleted;
  card->Detach();

  std::unique_ptr<IFileRecoveryParse> engine = CreateEngineForImage(image, 'E', ScanKind::kQuick);
  ASSERT_NE(engine, nullptr);
  ASSERT_NE(dynamic_cast<CFastExfatRecovery*>(engine.get()), nullptr);
  ASSERT_EQ(engine->Scan(std::nullopt), 0);
  std::vector<std::string> deletedFolders;
  const test::FileBytes ours = test::RecoverAll(*engine, dir_.path() / "out", &deletedFolders);
  for (const auto& [path, bytes] : deleted) {
    ASSERT_TRUE(ours.count(path)) << path;
    EXPECT_TRUE(ours.at(path) == bytes) << path;
  }
  // Files still on the card are not listed; deleted fillers are, whatever they now hold.
  EXPECT_EQ(ours.size(), deleted.size() + written.overwritten.size());
  for (const std::string& path : written.overwritten) EXPECT_TRUE(ours.count(path)) << path;
  EXPECT_NE(std::find(deletedFolders.begin(), deletedFolders.end(), "PRIVATE/AVCHD/BDMV/STREAM"),
            deletedFolders.end());

  // Whatever the peer restores intact, we restore intact under the same path.
  const test::FileBytes peer = test::PeerRecover(image, dir_.path() / "peer");
  for (const auto& [path, bytes] : peer) {
    const auto original = deleted.find(path);
    if (original == deleted.end() || original->second != bytes) continue;
    ASSERT_TRUE(ours.count(path)) << path;
    EXPECT_TRUE(ours.at(path) == bytes) << path;
  }

  // Free extents lie in the heap and are counted in the image's sectors.
  uint64_t start = 0;
  uint64_t length = 0;
  ASSERT_EQ(engine->BuildClusterMap(), 0);
  ASSERT_EQ(engine->NextFreeExtent(start, length), 1);
  EXPECT_GT(length, 0u);
  EXPECT_LE((start + length) * 512, shape.volumeBytes);
}

INSTANTIATE_TEST_SUITE_P(SectorAndClusterSizes, QuickExfatCards,
                         testing::Values(CardShape{512, 4096, 48 << 20}, CardShape{4096, 32768, 64 << 20},
                                         CardShape{512, 131072, 96 << 20}, CardShape{4096, 1 << 20, 160 << 20}),
                         [](const testing::TestParamInfo<CardShape>& info) {
                           return "s" + std::to_string(info.param.sectorSize) + "_c" +
                                  std::to_string(info.param.clusterBytes);
                         });

}  // namespace
}  // namespace zelvo
