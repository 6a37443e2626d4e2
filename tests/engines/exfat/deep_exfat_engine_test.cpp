// The deep scan on exFAT cards: after mkfs.exfat over a written card the
// old directory clusters survive in the heap, and the files they name come
// back byte-identical with their names, under their old folders or a
// LostFolder; on a card that still has its file system the sweep adds
// nothing the quick stage already found.
#include <gtest/gtest.h>

#include <optional>

#include "engines/api/engine_factory.h"
#include "engines/deep/deep_coordinator.h"
#include "tests/engines/exfat/exfat_card_fixture.h"
#include "tests/support/image_tools.h"
#include "tests/support/test_support.h"

namespace zelvo {
namespace {
namespace fs = std::filesystem;

std::string BaseName(const std::string& path) { return fs::path(path).filename().string(); }

class DeepExfatCards : public testing::Test {
 protected:
  test::TempDir dir_;
  test::ScopedDataHome home_;
};

TEST_F(DeepExfatCards, FilesComeBackNamedAfterMkfsOverTheCard) {
  const fs::path image = dir_.path() / "card.img";
  std::optional<test::ExfatCard> card;
  const test::ExfatCardOptions options{64 << 20, 512, 32768, true};
  ZELVO_MAKE_EXFAT_CARD(card, image, options, dir_.path() / "mnt");
  const test::CameraCard written = test::WriteCameraCard(card->Dir(), options.clusterBytes);
  ASSERT_TRUE(card->Reformat());
  card->Detach();

  std::unique_ptr<IFileRecoveryParse> engine = CreateEngineForImage(image, 'E', ScanKind::kDeep);
  ASSERT_NE(engine, nullptr);
  ASSERT_EQ(engine->Scan(std::nullopt), 0);
  const auto* deep = dynamic_cast<CProfessionalRecovery*>(engine.get());
  ASSERT_NE(deep, nullptr);
  EXPECT_TRUE(deep->sweepFacts().freeSpaceMode);
  const test::FileBytes ours = test::RecoverAll(*engine, dir_.path() / "out");
  std::map<std::string, std::vector<uint8_t>> byName;
  for (const auto& [path, bytes] : ours) byName[BaseName(path)] = bytes;
  // Every file on the card when it was formatted over, by its own name.
  for (const auto& [path, bytes] : written.live) {
    ASSERT_TRUE(byName.count(BaseName(path))) << path;
    EXPECT_TRUE(byName.at(BaseName(path)) == bytes) << path;
  }
  // Folders below the old root keep their place.
  bool streamFolder = false;
  for (const auto& [path, bytes] : ours) {
    if (path.find("100MEDIA/GOPR0100.MP4") != std::string::npos) streamFolder = true;
  }
  EXPECT_TRUE(streamFolder);
}

// Without any boot region the cluster size and heap start come from the
// folders the entry sets name, and the files keep their folders.
TEST_F(DeepExfatCards, GeometryIsInferredWhenBothBootRegionsAreGone) {
  const fs::path image = dir_.path() / "card.img";
  std::optional<test::ExfatCard> card;
  const test::ExfatCardOptions options{64 << 20, 512, 16384, true};
  ZELVO_MAKE_EXFAT_CARD(card, image, options, dir_.path() / "mnt");
  const test::CameraCard written = test::WriteCameraCard(card->Dir(), options.clusterBytes);
  card->Detach();
  {
    std::vector<uint8_t> bytes = test::ReadFileBytes(image);
    std::fill(bytes.begin(), bytes.begin() + 24 * 512, 0);
    test::WriteFileBytes(image, bytes);
  }

  std::unique_ptr<IFileRecoveryParse> engine = CreateEngineForImage(image, 'E', ScanKind::kDeep);
  ASSERT_NE(engine, nullptr);
  ASSERT_EQ(engine->Scan(std::nullopt), 0);
  auto* deep = dynamic_cast<CProfessionalRecovery*>(engine.get());
  ASSERT_NE(deep, nullptr);
  EXPECT_EQ(deep->quickEngine(), nullptr);
  EXPECT_EQ(deep->deepExfat().geometry().sectorsPerCluster, options.clusterBytes / 512);
  const test::FileBytes ours = test::RecoverAll(*engine, dir_.path() / "out");
  test::FileBytes expected = written.live;
  expected.insert(written.deleted.begin(), written.deleted.end());
  expected.erase("DCIM/100MEDIA/FRAGMENT.MP4");  // its chain went with the FAT
  for (const auto& [path, bytes] : expected) {
    ASSERT_TRUE(ours.count(path)) << path;
    EXPECT_TRUE(ours.at(path) == bytes) << path;
  }
}

TEST_F(DeepExfatCards, SweepOfALiveCardAddsNothingTheQuickStageFound) {
  const fs::path image = dir_.path() / "card.img";
  std::optional<test::ExfatCard> card;
  const test::ExfatCardOptions options{48 << 20, 512, 4096, true};
  ZELVO_MAKE_EXFAT_CARD(card, image, options, dir_.path() / "mnt");
  const test::CameraCard written = test::WriteCameraCard(card->Dir(), options.clusterBytes);
  card->Detach();

  std::unique_ptr<IFileRecoveryParse> engine = CreateEngineForImage(image, 'E', ScanKind::kDeep);
  ASSERT_NE(engine, nullptr);
  ASSERT_EQ(engine->Scan(std::nullopt), 0);
  auto* deep = dynamic_cast<CProfessionalRecovery*>(engine.get());
  ASSERT_NE(deep, nullptr);
  EXPECT_TRUE(deep->sweepFacts().freeSpaceMode);
  ASSERT_NE(deep->quickEngine(), nullptr);
  // The deleted folder's clusters were swept, and its sets seen again.
  CScanResultStore* store = deep->deepExfat().store();
  ASSERT_NE(store, nullptr);
  store->Flush();
  FoundFileRecord record = EmptyRecord();
  for (uint32_t id = 1; id <= store->count(); ++id) {
    ASSERT_EQ(store->ReadRecord(id, record), kSuccess);
    EXPECT_TRUE(record.folder()) << record.Name();
  }
  const test::FileBytes ours = test::RecoverAll(*engine, dir_.path() / "out");
  for (const auto& [path, bytes] : written.deleted) {
    ASSERT_TRUE(ours.count(path)) << path;
    EXPECT_TRUE(ours.at(path) == bytes) << path;
  }
}

}  // namespace
}  // namespace zelvo
