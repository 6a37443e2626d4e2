#include "tests/support/fault_medium.h"

#include <gtest/gtest.h>

#include "storage/error_codes.h"
#include "storage/sector_source.h"
#include "tests/support/test_support.h"

namespace zelvo {
namespace {

// The sector source must report exactly the whole sectors that arrived
// before a failure, whatever way the medium fails.
TEST(FaultInjection, SectorSourceReportsWhatArrived) {
  struct Case {
    const char* what;
    test::FaultPlan plan;
    int32_t count;
    int32_t result;
    uint32_t sectorsRead;
  };
  test::FaultPlan bad;
  bad.badSectors = {5};
  test::FaultPlan shortReads;
  shortReads.maxBytesPerRead = 700;  // pieces that end inside a sector
  test::FaultPlan dead;
  dead.failAfterReads = 1;
  const Case cases[] = {
      {"bad sector in range: the device's own error", bad, 8, kErrorIoDevice, 5},
      {"bad sector beyond range", bad, 4, kSuccess, 4},
      {"short reads are retried to completion", shortReads, 8, kSuccess, 8},
  };
  const auto bytes = test::PatternBytes(16 * 512, 3);
  for (const Case& c : cases) {
    auto inner = std::make_shared<MemoryMedium>(bytes);
    CSectorSource source;
    OpenMediumSource(source, std::make_shared<test::FaultInjectingMedium>(inner, c.plan));
    std::vector<uint8_t> buffer(16 * 512);
    uint32_t read = 0;
    EXPECT_EQ(ReadSectors(source, c.count, 0, 512, buffer.data(), read), c.result) << c.what;
    EXPECT_EQ(read, c.sectorsRead) << c.what;
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + read * 512, bytes.begin())) << c.what;
  }
  // A medium that dies after the first read.
  auto inner = std::make_shared<MemoryMedium>(bytes);
  CSectorSource source;
  OpenMediumSource(source, std::make_shared<test::FaultInjectingMedium>(inner, dead));
  std::vector<uint8_t> buffer(512);
  uint32_t read = 0;
  EXPECT_EQ(ReadSectors(source, 1, 0, 512, buffer.data(), read), kSuccess);
  EXPECT_EQ(ReadSectors(source, 1, 1, 512, buffer.data(), read), kErrorIoDevice);
  EXPECT_EQ(read, 0u);
}

}  // namespace
}  // namespace zelvo
