// Hostile MP4 sample tables stay bounded: offsets past the file, sizes that
// overflow, counts larger than their tables and a million samples.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engines/recovery/mp4_sample_table.h"
#include "engines/recovery/nal_unit_check.h"

namespace zelvo {
namespace {

using Bytes = std::vector<uint8_t>;

// Appends the high byte first, as MP4 stores its integers: 0x108 becomes 0, 0, 1, 8. The shift is
// signed so that the loop can end below zero.
void Be32(Bytes& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
}
// The size field counts its own 8-byte header, so a 12-byte body gives a box of 20. The type must
// have four characters.
Bytes Box(const std::string& type, const Bytes& body) {
  Bytes b;
  Be32(b, static_cast<uint32_t>(body.size() + 8));
  b.insert(b.end(), type.begin(), type.end());
  b.insert(b.end(), body.begin(), body.end());
  return b;
}
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}
Bytes Words(std::initializer_list<uint32_t> words) {
  Bytes b;
  for (uint32_t w : words) Be32(b, w);
  return b;
}

// A moov with one track: stsz (fixed size or none), one stsc run, stco.
Bytes Moov(uint32_t fixedSize, uint32_t sampleCount, uint32_t perChunk, std::vector<uint32_t> chunkOffsets,
           uint32_t claimedChunks = UINT32_MAX) {
  // UINT32_MAX stands for the true count; another value makes the header disagree with the entries
  // that follow.
  Bytes stco = Words({0, claimedChunks == UINT32_MAX ? static_cast<uint32_t>(chunkOffsets.size()) : claimedChunks});
  for (uint32_t o : chunkOffsets) Be32(stco, o);
  // No per-sample sizes follow the stsz header, so a fixed size of 0 with a nonzero count promises
  // entries that are not there.
  const Bytes stbl = Box("stbl", Cat({Box("stsz", Words({0, fixedSize, sampleCount})),
                                      Box("stsc", Words({0, 1, 1, perChunk, 1})), Box("stco", stco)}));
  const Bytes hdlr = Box("hdlr", Cat({Words({0, 0}), Bytes{'s', 'o', 'u', 'n'}, Words({0, 0, 0})}));
  return Box("moov", Box("trak", Box("mdia", Cat({hdlr, Box("minf", stbl)}))));
}

TEST(Mp4SampleTable, HostileTablesAreRefused) {
  struct Case {
    const char* what;
    Bytes moov;
    uint64_t fileSize;
    bool parses;
  };
  // In the well-formed table the samples start at 1000, 1100, 5000 and 5100, and end at 5200 of
  // 10000. A count of 0x40000000 four-byte entries would wrap to 0 bytes in 32 bits. In the
  // overflow case the second sample ends at 0x2FFFFFFEE, past the 2^33 limit.
  const Case cases[] = {
      {"a well-formed table", Moov(100, 4, 2, {1000, 5000}), 10000, true},
      {"a chunk past the end of the medium", Moov(100, 4, 2, {1000, 0xFFFFFF00u}), 10000, false},
      {"a sample size that overflows the offset", Moov(0xFFFFFFFFu, 2, 2, {0xFFFFFFF0u}), 1ull << 33, false},
      {"a chunk count larger than its table", Moov(100, 4, 2, {1000}, 0x40000000u), 10000, false},
      {"a sample count larger than stsz holds", Moov(0, 0x40000000u, 1, {1000}), 10000, false},
      {"more samples than the walk takes", Moov(1, 0xFFFFFFFFu, 0xFFFFFFFFu, {0}), 1ull << 40, false},
      {"a million samples of one byte", Moov(1, 1000000, 1000000, {0}), 2000000, true},
  };
  for (const Case& c : cases) {
    Mp4Layout layout;
    std::string why;
    EXPECT_EQ(ParseMp4Moov(c.moov, c.fileSize, layout, why), c.parses) << c.what << ": " << why;
    // Checked for refused tables as well, since a parse may add samples before it gives up.
    EXPECT_LE(layout.samples.size(), kMaxMp4Samples) << c.what;
  }
}

TEST(Mp4SampleTable, BoxesThatDoNotNestAreRefused) {
  Bytes moov = Moov(100, 4, 2, {1000, 5000});
  // Bytes 8 to 11 hold the trak size, so this raises it from 136 to 255 while only 136 bytes
  // remain in the moov.
  moov[11] = 0xFF;  // the trak claims more than the moov holds
  Mp4Layout layout;
  std::string why;
  EXPECT_FALSE(ParseMp4Moov(moov, 10000, layout, why));
  // A box size of 4 is smaller than the 8-byte header it should include.
  EXPECT_FALSE(ParseMp4Moov(Bytes{0, 0, 0, 4, 'm'}, 10000, layout, why));
}

TEST(NalUnitCheck, HeadersAndFraming) {
  // The last field matches the four-byte length in front of each NAL unit below.
  const Mp4Track avc{true, Mp4Codec::kAvc, 4};
  EXPECT_TRUE(SampleNalUnitsParse(avc, Bytes{0, 0, 0, 2, 0x65, 0x88, 0, 0, 0, 1, 0x09}));  // IDR slice, AUD
  EXPECT_FALSE(SampleNalUnitsParse(avc, Bytes{0, 0, 0, 3, 0x65, 0x88}));                   // runs past the sample
  EXPECT_FALSE(SampleNalUnitsParse(avc, Bytes{0, 0, 0, 1, 0x85}));                         // forbidden bit
  EXPECT_FALSE(SampleNalUnitsParse(avc, Bytes{0, 0, 0, 1, 0x05}));                         // unreferenced IDR
  EXPECT_FALSE(SampleNalUnitsParse(avc, Bytes{0, 0, 0, 1, 0x66}));                         // SEI with ref_idc
  // Adding the four length bytes to this value in 32 bits would wrap to 3, which would seem to fit
  // the sample.
  EXPECT_FALSE(SampleNalUnitsParse(avc, Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0x65}));             // overflowing length
  const Mp4Track hevc{true, Mp4Codec::kHevc, 4};
  // The type is in bits 1 to 6 of the first byte: 0x26 gives 19 and 0x56 gives 43.
  EXPECT_TRUE(SampleNalUnitsParse(hevc, Bytes{0, 0, 0, 2, 0x26, 0x01}));   // IDR_W_RADL
  EXPECT_FALSE(SampleNalUnitsParse(hevc, Bytes{0, 0, 0, 2, 0x26, 0x00}));  // temporal id 0
  EXPECT_FALSE(SampleNalUnitsParse(hevc, Bytes{0, 0, 0, 2, 0x56, 0x01}));  // reserved type 43
}

}  // namespace
}  // namespace zelvo
