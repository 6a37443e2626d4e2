// The sweep's read-ahead hands out exactly what a direct read gives, for
// every pattern of moves a sweep makes: steps, skips past a chunk, jumps
// back after a cancel, new regions, and media with bad sectors.
#include "engines/deep/sweep_reader.h"

#include <gtest/gtest.h>

#include <random>

#include "tests/support/fault_medium.h"
#include "tests/support/test_support.h"

namespace zelvo {
namespace {

constexpr uint32_t kChunk = 128;

struct Step {
  uint64_t sector;
  uint32_t count;
};

// Returns how many chunks came from the read-ahead.
uint64_t ExpectSameAsDirect(MediumPtr medium, const std::vector<std::pair<uint64_t, uint64_t>>& regions,
                        const std::vector<std::vector<Step>>& stepsPerRegion) {
  CSectorSource source;
  OpenMediumSource(source, medium);
  CSectorSource direct;
  OpenMediumSource(direct, medium);
  CSweepReader reader(source, 512, kChunk);
  std::vector<uint8_t> expected(kChunk * 512);
  for (size_t r = 0; r < regions.size(); ++r) {
    reader.StartRegion(regions[r].first, regions[r].second);
    for (const Step& step : stepsPerRegion[r]) {
      SCOPED_TRACE("chunk at " + std::to_string(step.sector) + " of " + std::to_string(step.count));
      uint32_t expectedRead = 0;
      const int32_t expectedError =
          ReadSectors(direct, static_cast<int32_t>(step.count), step.sector, 512, expected.data(), expectedRead);
      uint32_t got = 0;
      int32_t error = -1;
      const uint8_t* bytes = reader.Read(step.sector, step.count, got, error);
      EXPECT_EQ(got, expectedRead);
      EXPECT_EQ(error, expectedError);
      if (got != expectedRead) return 0;
      EXPECT_TRUE(std::equal(expected.begin(), expected.begin() + got * 512, bytes));
    }
  }
  return reader.windowHits();
}

// A sweep over [first, end): chunk steps with random skips forward and,
// now and then, a step back (a cancelled measurement resumed).
std::vector<Step> SweepSteps(uint64_t first, uint64_t end, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<Step> steps;
  uint64_t at = first;
  while (at < end) {
    const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(kChunk, end - at));
    steps.push_back({at, count});
    const uint32_t roll = random() % 10;
    if (roll < 6) {
      at += count;
    } else if (roll < 9) {
      at += count + random() % 3000;  // a carved file skipped
    } else {
      at = at > first + 50 ? at - random() % 50 : at + 1;
    }
  }
  return steps;
}

// Chunks that start on a page within a window come from page-aligned memory:
// the kernel copies into such buffers at full speed.
TEST(SweepReader, WindowsStartOnAPage) {
  const uint64_t sectors = 4096;
  auto memory = std::make_shared<MemoryMedium>(test::PatternBytes(sectors * 512, 5));
  CSectorSource source;
  OpenMediumSource(source, memory);
  CSweepReader reader(source, 512, kChunk);
  reader.StartRegion(0, sectors);
  for (uint64_t at = 0; at < sectors; at += kChunk) {
    uint32_t got = 0;
    int32_t error = -1;
    const uint8_t* bytes = reader.Read(at, kChunk, got, error);
    ASSERT_EQ(got, kChunk);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(bytes) % 4096, 0u) << "chunk at " << at;
  }
  EXPECT_GT(reader.windowHits(), 0u);
}

TEST(SweepReader, HandsOutWhatADirectReadGives) {
  const uint64_t sectors = 40000;
  auto memory = std::make_shared<MemoryMedium>(test::PatternBytes(sectors * 512, 21));
  test::FaultPlan bad;
  bad.badSectors = {3000, 3001, 17000, 39990};
  test::FaultPlan shortReads;
  shortReads.maxBytesPerRead = 3000;
  const std::vector<std::pair<const char*, MediumPtr>> media = {
      {"clean", memory},
      {"bad sectors", std::make_shared<test::FaultInjectingMedium>(memory, bad)},
      {"short reads", std::make_shared<test::FaultInjectingMedium>(memory, shortReads)},
  };
  for (const auto& [what, medium] : media) {
    SCOPED_TRACE(what);
    for (uint32_t seed = 1; seed <= 4; ++seed) {
      // One region over the whole medium, then free-space style regions,
      // the last one running to the end of the medium.
      EXPECT_GT(ExpectSameAsDirect(medium, {{0, sectors}}, {SweepSteps(0, sectors, seed)}), 0u);
      ExpectSameAsDirect(medium, {{100, 900}, {5000, 5001}, {20000, 36000}, {38000, sectors}},
                         {SweepSteps(100, 900, seed), SweepSteps(5000, 5001, seed), SweepSteps(20000, 36000, seed),
                          SweepSteps(38000, sectors, seed)});
    }
  }
}

}  // namespace
}  // namespace zelvo
