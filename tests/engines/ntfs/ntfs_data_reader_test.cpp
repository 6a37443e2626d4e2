// Reading file data through runs whose numbers come from the medium: sizes
// near 2^64, start sums that overflow and runs that leave the volume give a
// short read reported as such, never a wrapped count or a read elsewhere.
#include "engines/ntfs/ntfs_data_reader.h"

#include <gtest/gtest.h>

#include "engines/api/recovery_engine.h"
#include "storage/error_codes.h"
#include "storage/medium.h"
#include "tests/support/test_support.h"

namespace zelvo {
namespace {

TEST(NtfsRunData, HostileSizesAndStartsGiveAShortReadOfWhatTheRunsHold) {
  constexpr uint64_t kVolumeSectors = 64;
  std::vector<uint8_t> bytes(kVolumeSectors * 512 + 200 * 512, 0xEE);  // the medium goes on past the volume
  const std::vector<uint8_t> data = test::PatternBytes(512, 3);
  std::copy(data.begin(), data.end(), bytes.begin() + 2 * 512);
  CSectorSource source;
  AttachSource(source, std::make_shared<MemoryMedium>(bytes), MediumOrigin{});
  NtfsVolume volume;
  volume.source = &source;
  volume.sectorsPerCluster = 1;
  volume.volumeSectors = kVolumeSectors;

  const struct {
    const char* what;
    std::vector<NtfsRun> runs;
    uint64_t size;
    int32_t result;
    size_t delivered;
  } cases[] = {
      {"whole", {{1, 2, false}}, 300, kSuccess, 300},
      {"size near 2^64", {{1, 2, false}}, UINT64_MAX - 10, kErrorReadFault, 512},
      {"run past the volume", {{1, 2, false}, {1, 100, false}}, 1024, kErrorReadFault, 512},
      {"start sum overflows", {{1, 2, false}, {1, INT64_MAX, false}, {1, 1, false}}, 1536, kErrorReadFault, 512},
      {"start below cluster 0", {{1, 2, false}, {1, -3, false}}, 1024, kErrorReadFault, 512},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> got;
    const int32_t result = ReadRunData(volume, c.runs, 512, c.size, [&](const uint8_t* p, size_t n) {
      got.insert(got.end(), p, p + n);
      return 0;
    });
    EXPECT_EQ(result, c.result) << c.what;
    ASSERT_EQ(got.size(), c.delivered) << c.what;
    EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin())) << c.what;
  }
}

}  // namespace
}  // namespace zelvo
