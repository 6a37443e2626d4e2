/*
 * Checks which volumes get a recovery engine, whether they come as an image file or as a window of
 * sectors on a medium, and which inputs get a null pointer instead. The fixture formats one small
 * ext4 volume and keeps it both as a file and as bytes in memory, so that tests can open it, place
 * it inside a larger disk or cut it short. The engine made for it finds nothing, so the tests look
 * at the origin and the sector range it holds. The last two tests need no formatting tool.
 */
#include "engines/api/engine_factory.h"

#include <gtest/gtest.h>

#include "engines/ext/quick_ext_engine.h"
#include "storage/sector_source.h"
#include "tests/support/image_tools.h"
#include "tests/support/test_support.h"

namespace zelvo {
namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

class EngineFactoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::HaveTool("mkfs.ext4")) GTEST_SKIP() << "needs mkfs.ext4";
    ASSERT_TRUE(test::MakeExt4Image(dir_ / "ext.img", 4 << 20, 1024));
    ext_ = test::ReadFileBytes(dir_ / "ext.img");
  }
  test::TempDir dir_;
  Bytes ext_;
};

TEST_F(EngineFactoryTest, QuickScanOfExtGetsThePlaceholderHoldingTheImageOpen) {
  auto engine = CreateEngineForImage(dir_ / "ext.img", 'E', ScanKind::kQuick);
  ASSERT_NE(engine, nullptr);
  // The factory returns the general engine type; the cast gives null if it chose any engine but
  // the ext one.
  auto* ext = dynamic_cast<CFastExtRecovery*>(engine.get());
  ASSERT_NE(ext, nullptr);
  EXPECT_TRUE(ext->IsOpen());
  EXPECT_TRUE(ext->Origin().isImage);
  EXPECT_EQ(ext->Origin().imagePath, dir_ / "ext.img");
  EXPECT_EQ(ext->SectorCount(), (4u << 20) / 512);

  // It finds nothing and leaves every output as the caller set it.
  EXPECT_EQ(engine->Scan(std::nullopt), 0);
  EXPECT_EQ(engine->GetFoundCount(), 0u);
  // One record is put in beforehand, so a call that cleared the list or added to it would change
  // its size.
  std::vector<FoundFileRecord> list(1);
  EXPECT_EQ(engine->ListFolder(nullptr, 0, list), 0);
  EXPECT_EQ(list.size(), 1u);
  // Starting from 77 tells an output left alone from one set to a count of zero.
  uint32_t count = 77;
  EXPECT_EQ(engine->CountFolderFiles(nullptr, 0, count), 0);
  EXPECT_EQ(count, 77u);
  EXPECT_EQ(engine->SearchFiles(".mp4", list), 0);
  uint64_t start = 5, length = 6;
  EXPECT_EQ(engine->NextFreeExtent(start, length), 0);
  EXPECT_EQ(start + length, 11u);
}

TEST_F(EngineFactoryTest, DiskWindowIsReadInTheDisksOwnSectors) {
  // A disk of 4096-byte sectors whose volume starts at sector 8.
  Bytes disk(8 * 4096 + ext_.size(), 0xEE);
  // The volume begins at byte 8 * 4096 = 32768; all before it is filler that no file system test
  // should accept.
  std::copy(ext_.begin(), ext_.end(), disk.begin() + 8 * 4096);
  auto medium = std::make_shared<MemoryMedium>(disk, "disk", 4096);
  MediumOrigin origin;
  origin.isImage = false;
  origin.diskNumber = 3;
  // Sectors are counted in the disk's own size: 4 MiB / 4096 = 1024.
  const uint64_t volumeSectors = ext_.size() / 4096;

  auto engine = CreateEngineForMedium(medium, origin, 8, volumeSectors, 'F', ScanKind::kQuick);
  ASSERT_NE(engine, nullptr);
  auto* ext = dynamic_cast<CFastExtRecovery*>(engine.get());
  ASSERT_NE(ext, nullptr);
  EXPECT_EQ(ext->Origin().diskNumber, 3u);
  EXPECT_EQ(ext->FirstSector(), 8u);
  EXPECT_EQ(ext->SectorCount(), volumeSectors);

  // Counting the start in 512-byte units would land in the 0xEE filler.
  EXPECT_EQ(CreateEngineForMedium(medium, origin, 64, volumeSectors, 'F', ScanKind::kQuick), nullptr);
  // A window of three 4096-byte sectors cannot hold the 16 KiB head.
  EXPECT_EQ(CreateEngineForMedium(medium, origin, 8, 3, 'F', ScanKind::kQuick), nullptr);
  // This start times 4096 does not fit in 64 bits; it must be refused, not wrapped round to some
  // offset on the disk.
  EXPECT_EQ(CreateEngineForMedium(medium, origin, UINT64_MAX / 2, volumeSectors, 'F', ScanKind::kQuick), nullptr);
  EXPECT_EQ(CreateEngineForMedium(nullptr, origin, 0, volumeSectors, 'F', ScanKind::kQuick), nullptr);
}

TEST_F(EngineFactoryTest, ImagesShorterThanTheHeadGetNoEngine) {
  const struct {
    size_t bytes;
    bool engine;
  } cases[] = {{kVolumeHeadBytes - 1, false}, {kVolumeHeadBytes, true}, {0, false}};
  // The limit is exact: one byte less than the head is refused, the bare head is enough, although
  // the volume it describes is far longer.
  for (const auto& c : cases) {
    test::WriteFileBytes(dir_ / "cut.img", Bytes(ext_.begin(), ext_.begin() + c.bytes));
    EXPECT_EQ(CreateEngineForImage(dir_ / "cut.img", 'C', ScanKind::kQuick) != nullptr, c.engine) << c.bytes;
  }
  EXPECT_EQ(CreateEngineForImage(dir_ / "missing.img", 'C', ScanKind::kQuick), nullptr);
  EXPECT_EQ(CreateEngineForImage(dir_.path(), 'C', ScanKind::kQuick), nullptr);
}

TEST(EngineFactory, UnrecognisedVolumeGetsNoQuickEngine) {
  // 64 KiB is 128 sectors of 512 bytes, more than a head needs, so it is the content that is
  // refused and not the length.
  auto medium = std::make_shared<MemoryMedium>(test::PatternBytes(64 * 1024, 5));
  EXPECT_EQ(CreateEngineForMedium(medium, MediumOrigin{}, 0, 128, 'X', ScanKind::kQuick), nullptr);
}

TEST(EngineFactory, ReadVolumeHeadReportsShortReads) {
  // A medium that claims more bytes than it delivers.
  class ShortMedium final : public IMedium {
   public:
    int32_t ReadAt(uint64_t, void*, size_t, size_t& received) override {
      // The read reports success with nothing received, so the caller has to compare the byte
      // count as well as the return code.
      received = 0;
      return kSuccess;
    }
    // 1 MiB is 2048 sectors of 512 bytes, so the first call below asks for a window that fits the
    // claimed size and fails only on reading.
    uint64_t SizeBytes() const override { return 1 << 20; }
    uint32_t LogicalSectorSize() const override { return 512; }
    bool IsBlockDevice() const override { return false; }
    const std::string& Name() const override { return name_; }
    std::string name_ = "short";
  } medium;
  std::vector<uint8_t> head;
  EXPECT_EQ(ReadVolumeHead(medium, MediumOrigin{}, 0, 2048, head), kErrorReadFault);
  // 31 * 512 = 15872 bytes is less than the 16 KiB head. The answer is the parameter error even
  // though this medium could not be read either.
  EXPECT_EQ(ReadVolumeHead(medium, MediumOrigin{}, 0, 31, head), kErrorInvalidParameter);
}

}  // namespace
}  // namespace zelvo
