// The mdat walk on small hand-made streams: where access units end, and
// hostile bytes that must end in bounded time with samples inside the bytes.
#include "engines/repair/sample_splitter.h"

#include <gtest/gtest.h>

#include <random>

namespace zelvo {
namespace {

// A length-prefixed H.264 NAL unit: header byte, then `payload`.
void PutNal(std::vector<uint8_t>& out, uint8_t header, std::vector<uint8_t> payload) {
  payload.insert(payload.begin(), header);
  const uint32_t n = static_cast<uint32_t>(payload.size());
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(n >> shift));
  out.insert(out.end(), payload.begin(), payload.end());
}

SplitResult Split(const std::vector<uint8_t>& bytes, const SplitterSetup& setup = {}) {
  CMemorySource source(bytes);
  CByteWindow window(source);
  return SplitMdat(window, 0, bytes.size(), setup);
}

TEST(SampleSplitter, AccessUnitsEndWhereTheNextOneOpens) {
  // first_mb_in_slice is the first code of a slice header: bit '1' = 0
  // (a picture's first slice), '010' = 1 (a later slice of the same picture).
  const std::vector<uint8_t> first = {0x88, 0x84, 0x21, 0x10}, later = {0x40, 0x84, 0x21, 0x10};
  std::vector<uint8_t> bytes;
  PutNal(bytes, 0x06, {0x05, 0x01, 0xAA, 0x80});  // SEI
  PutNal(bytes, 0x65, first);                     // IDR slice
  PutNal(bytes, 0x65, later);                     // its second slice
  const size_t second = bytes.size();
  PutNal(bytes, 0x09, {0xF0});  // access unit delimiter
  PutNal(bytes, 0x41, first);   // P slice
  const size_t third = bytes.size();
  PutNal(bytes, 0x41, first);  // next picture, no delimiter
  PutNal(bytes, 0x01, later);  // its second, non-reference slice

  const SplitResult result = Split(bytes);
  ASSERT_EQ(result.samples.size(), 3u);
  EXPECT_EQ(result.samples[0].offset, 0u);
  EXPECT_EQ(result.samples[0].size, second);
  EXPECT_TRUE(result.samples[0].key);
  EXPECT_EQ(result.samples[1].offset, second);
  EXPECT_EQ(result.samples[1].size, third - second);
  EXPECT_FALSE(result.samples[1].key);
  EXPECT_EQ(result.samples[2].offset + result.samples[2].size, bytes.size());
  EXPECT_EQ(result.skippedBytes, 0u);
}

TEST(SampleSplitter, HostileBytesEndWithSamplesInsideThem) {
  std::mt19937 random(7);
  std::vector<uint8_t> noise(4 << 20);
  for (uint8_t& b : noise) b = static_cast<uint8_t>(random());
  std::vector<uint8_t> cutUnit;
  PutNal(cutUnit, 0x65, {0x88, 0x84, 0x21, 0x10});
  PutNal(cutUnit, 0x41, {0x88, 0x84, 0x21, 0x10});
  const size_t whole = cutUnit.size();
  cutUnit.insert(cutUnit.end(), {0x00, 0x10, 0x00, 0x00, 0x41, 0x88});  // a length past the end
  std::vector<uint8_t> pastEnd = {0xFF, 0xFF, 0xFF, 0xF0, 0x65, 0x88, 0x84};
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    size_t samples;  // SIZE_MAX: any
  };
  const Case cases[] = {
      {"zero lengths", std::vector<uint8_t>(1 << 20, 0), 0},
      {"a length past the end", pastEnd, 0},
      {"a unit cut by the end", cutUnit, 2},
      {"random bytes", noise, SIZE_MAX},
  };
  for (const AudioFraming audio : {AudioFraming::kNone, AudioFraming::kAac}) {
    SplitterSetup setup;
    setup.audio = audio;
    setup.aac = {true, 2, 4, 1, 44100};
    setup.maxNalBytes = 1 << 20;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const SplitResult result = Split(c.bytes, setup);
      if (c.samples != SIZE_MAX) EXPECT_EQ(result.samples.size(), c.samples);
      for (const SplitSample& s : result.samples) {
        EXPECT_LE(s.offset + s.size, c.bytes.size());
        EXPECT_GT(s.size, 0u);
      }
      if (c.samples == 2) EXPECT_EQ(result.samples.back().offset + result.samples.back().size, whole);
    }
  }
}

}  // namespace
}  // namespace zelvo
