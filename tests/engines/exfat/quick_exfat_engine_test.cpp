// The quick exFAT engine on cards written by the exFAT FUSE driver: every
// deleted file comes back byte-identical under its own name and folder,
// for each sector and cluster size, and at least whatever the peer restores.
#include <gtest/gtest.h>

#include <cstring>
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


// A deleted NoFatChain file past 4 GiB on a sparse card: its 64-bit size,
// its valid length (the rest reads as zeros) and its last bytes.
TEST(QuickExfatLargeFile, SizePastFourGibibytesReadsToItsEnd) {
  ZELVO_REQUIRE_TOOL("mkfs.exfat");
  test::TempDir dir;
  test::ScopedDataHome home;
  const fs::path image = dir.path() / "big.img";
  constexpr uint64_t kValid = (1ull << 32) + 8192;  // 4 GiB and two pages
  constexpr uint64_t kSize = kValid + 123;
  const std::string script = R"(
import sys, os, subprocess
sys.path.insert(0, sys.argv[2])
from make_adversarial import Exfat, exfat_set
path, valid, size = sys.argv[1], int(sys.argv[3]), int(sys.argv[4])
with open(path, "wb") as f:
    f.truncate(6 << 30)
subprocess.run(["mkfs.exfat", path], check=True, stdout=subprocess.DEVNULL)
with open(path, "r+b") as f:
    d = bytearray(f.read(4 << 20))
    v = Exfat(d)
    entry = exfat_set("BIG CLIP.MP4", v.root + 8, size, valid=valid)
    f.seek(v.free_slot(v.root))
    f.write(entry)
    start = v.cluster_offset(v.root + 8)
    f.seek(start)
    f.write(b"HEAD" * 1024)
    f.seek(start + valid - 4096)
    f.write(b"TAIL" * 1024)
)";
  test::RunToolOrFail({"python3", "-c", script, image.string(),
                       std::string(ZELVO_SOURCE_DIR) + "/tests/adversarial", std::to_string(kValid),
                       std::to_string(kSize)});
  CFastExfatRecovery engine;
  auto medium = std::shared_ptr<IMedium>();
  ASSERT_EQ(OpenMediumReadOnly(image, medium), kSuccess);
  ASSERT_EQ(engine.OpenMedium(medium, MediumOrigin{}, 0, medium->SizeBytes() / 512, 'E'), kSuccess);
  ASSERT_EQ(engine.Scan(std::nullopt), 0);
  std::vector<FoundFileRecord> root;
  ASSERT_EQ(engine.ListFolder(nullptr, 0, root), 0);
  ASSERT_EQ(root.size(), 1u);
  EXPECT_EQ(root[0].Name(), "BIG CLIP.MP4");
  EXPECT_EQ(root[0].size, kSize);
  uint64_t total = 0;
  bool head = false, tail = false, zeros = true;
  ASSERT_EQ(engine.ReadRecordData(root[0], UINT64_MAX, [&](const uint8_t* data, size_t length) {
    for (size_t i = 0; i < length; i += 4096) {
      const uint64_t at = total + i;
      if (at == 0) head = std::memcmp(data + i, "HEAD", 4) == 0;
      if (at == kValid - 4096) tail = std::memcmp(data + i, "TAIL", 4) == 0;
      if (at >= kValid) zeros = zeros && data[i] == 0;
    }
    total += length;
    return 0;
  }), kSuccess);
  EXPECT_EQ(total, kSize);
  EXPECT_TRUE(head);
  EXPECT_TRUE(tail);
  EXPECT_TRUE(zeros);
}

}  // namespace
}  // namespace zelvo
