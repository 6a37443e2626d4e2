#include "storage/sector_source.h"

#include <gtest/gtest.h>

#include "storage/error_codes.h"
#include "tests/support/test_support.h"

namespace zelvo {
namespace {

class SectorSourceTest : public ::testing::Test {
 protected:
  // An image of 8 whole sectors plus 100 stray bytes.
  void SetUp() override {
    bytes_ = test::PatternBytes(8 * 512 + 100, 7);
    test::WriteFileBytes(dir_ / "disk.img", bytes_);
    ASSERT_EQ(OpenImageSource(source_, dir_ / "disk.img"), kSuccess);
  }
  test::TempDir dir_;
  std::vector<uint8_t> bytes_;
  CSectorSource source_;
};

TEST_F(SectorSourceTest, ImageIsCountedInWhole512ByteSectors) {
  EXPECT_EQ(source_.totalSectors, 8u);
}

TEST_F(SectorSourceTest, ReadsUpToTheLastSectorAndRefusesOneMore) {
  std::vector<uint8_t> buffer(8 * 512);
  uint32_t read = 99;
  EXPECT_EQ(ReadSectors(source_, 2, 6, 512, buffer.data(), read), kSuccess);
  EXPECT_EQ(read, 2u);
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 1024, bytes_.begin() + 6 * 512));
  EXPECT_EQ(ReadSectors(source_, 3, 6, 512, buffer.data(), read), kErrorInvalidParameter);
  EXPECT_EQ(read, 0u);
  // The partial ninth sector is outside the medium.
  EXPECT_EQ(ReadSectors(source_, 1, 8, 512, buffer.data(), read), kErrorInvalidParameter);
}

TEST_F(SectorSourceTest, CountZeroReadsNothing) {
  uint32_t read = 99;
  EXPECT_EQ(ReadSectors(source_, 0, 3, 512, nullptr, read), kSuccess);
  EXPECT_EQ(read, 0u);
}

TEST_F(SectorSourceTest, LargerSectorSizeShortReadReportsWholeSectors) {
  // Bounds compare plain numbers: 2 sectors of 4096 bytes are "in range" of
  // 8 counted sectors, but only 4196 bytes exist, so one sector arrives.
  std::vector<uint8_t> buffer(2 * 4096);
  uint32_t read = 0;
  EXPECT_EQ(ReadSectors(source_, 2, 0, 4096, buffer.data(), read), kErrorReadFault);
  EXPECT_EQ(read, 1u);
}

TEST_F(SectorSourceTest, NegativeCountIsRefused) {
  uint32_t read = 0;
  std::vector<uint8_t> buffer(512);
  EXPECT_EQ(ReadSectors(source_, -1, 0, 512, buffer.data(), read), kErrorInvalidParameter);
}

TEST(SectorSourceOpen, MissingFileGivesFileNotFound) {
  CSectorSource source;
  EXPECT_EQ(OpenImageSource(source, "/nonexistent/zelvo.img"), kErrorFileNotFound);
  EXPECT_FALSE(source.IsOpen());
}

}  // namespace
}  // namespace zelvo
