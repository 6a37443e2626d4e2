/*
 * Checks the steps that turn a raw file record into clusters and names: mapping pairs are decoded
 * into signed runs, runs are placed at absolute clusters, sector ends are restored from the update
 * sequence, and attributes are walked and summarised. The inputs are built in memory, and the
 * offsets poked into them are positions in the NTFS on-disk layout. The last tests use a small
 * memory volume with a fixed order: MFT runs first, then records placed through them, then the
 * medium is opened for lookups.
 */
#include "engines/ntfs/ntfs_record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "storage/error_codes.h"
#include "storage/medium.h"
#include "tests/support/ntfs_record_builder.h"

namespace zelvo {
namespace {

using test::ListEntry;
using test::RecordBuilder;

// Wraps mapping pairs in a bare non-resident attribute: a 0x40-byte header, then the pairs, with
// the offset to them stored at 0x20. The bytes live in the caller's storage, which has to outlast
// the view and is overwritten by each call, so one buffer serves one view at a time.
AttributeView PairsAttribute(std::vector<uint8_t>& storage, const std::vector<uint8_t>& pairs) {
  storage.assign(0x40, 0);
  storage.insert(storage.end(), pairs.begin(), pairs.end());
  storage[8] = 1;
  storage[0x20] = 0x40;
  AttributeView view;
  view.type = kAttrData;
  view.nonResident = true;
  view.length = static_cast<uint32_t>(storage.size());
  view.bytes = storage;
  return view;
}

struct PairsCase {
  const char* what;
  std::vector<uint8_t> pairs;
  std::vector<NtfsRun> expected;
};

TEST(NtfsMappingPairs, DecodesRunsAndStopsAtBadFields) {
  // A pair's first byte gives the field sizes: low nibble for the length, high nibble for the
  // offset. So 21 10 00 01 reads one length byte, 0x10, and two offset bytes, 0x0100; then 11 04
  // F0 is 4 clusters starting 16 below that. Runs before a bad field are kept, and good pairs
  // after it are not reached.
  const std::vector<PairsCase> cases = {
      {"two runs, the second backwards by a one-byte delta F0 (-16)",
       {0x21, 0x10, 0x00, 0x01, 0x11, 0x04, 0xF0, 0x00},
       {{0x10, 0x100, false}, {4, -16, false}}},
      {"a sparse run has no offset field and is marked sparse",
       {0x11, 0x08, 0x20, 0x01, 0x30, 0x11, 0x02, 0x10, 0x00},
       {{8, 0x20, false}, {0x30, 0, true}, {2, 0x10, false}}},
      {"a three-byte negative delta is sign-extended",
       {0x31, 0x01, 0x00, 0x00, 0xFF, 0x00},
       {{1, -0x10000, false}}},
      {"an eight-byte length field ends the list",
       {0x11, 0x01, 0x05, 0x18, 1, 0, 0, 0, 0, 0, 0, 0, 0x05, 0x00},
       {{1, 5, false}}},
      {"an eight-byte offset field ends the list",
       {0x81, 0x01, 1, 2, 3, 4, 5, 6, 7, 8, 0x00},
       {}},
      {"a zero-length run ends the list", {0x11, 0x00, 0x05, 0x11, 0x01, 0x05, 0x00}, {}},
      {"a run of 2^32 clusters or more ends the list", {0x15, 0, 0, 0, 0, 1, 0x05, 0x00}, {}},
      {"a pair cut by the attribute's end is dropped", {0x11, 0x02, 0x03, 0x33, 0x01}, {{2, 3, false}}},
  };
  for (const PairsCase& c : cases) {
    std::vector<uint8_t> storage;
    const AttributeView attribute = PairsAttribute(storage, c.pairs);
    std::vector<NtfsRun> runs;
    EXPECT_EQ(DecodeMappingPairs(attribute, runs), c.expected.size()) << c.what;
    ASSERT_EQ(runs.size(), c.expected.size()) << c.what;
    for (size_t i = 0; i < runs.size(); ++i) {
      EXPECT_EQ(runs[i].length, c.expected[i].length) << c.what << " run " << i;
      EXPECT_EQ(runs[i].delta, c.expected[i].delta) << c.what << " run " << i;
      EXPECT_EQ(runs[i].sparse, c.expected[i].sparse) << c.what << " run " << i;
    }
  }
}

// Reduces the placed runs to their start clusters. A limit of 0 means no upper bound, as the plain
// case shows by starting at 100 without one.
std::vector<uint64_t> Starts(const std::vector<NtfsRun>& runs, uint64_t clusterLimit = 0) {
  std::vector<uint64_t> starts;
  for (const PlacedRun& run : PlaceRuns(runs, clusterLimit)) starts.push_back(run.start);
  return starts;
}

// Start clusters are sums of signed deltas from the medium: a sum that
// overflows, goes below cluster 0 or leaves the volume ends the list there.
TEST(NtfsMappingPairs, RunStartsEndTheListWhenTheyLeaveTheVolume) {
  constexpr int64_t kMax = INT64_MAX;
  struct Case {
    const char* what;
    std::vector<NtfsRun> runs;
    uint64_t clusterLimit;
    std::vector<uint64_t> starts;
  };
  // With a limit of 100, 20 + 80 ends exactly there and fits, while 20 + 81 crosses it. The
  // crossing run is kept but is the last: the next would start at 25, inside the volume, and is
  // still dropped. A sparse run occupies no clusters, so its length can't leave the volume and its
  // start repeats the sum so far.
  const std::vector<Case> cases = {
      {"plain", {{4, 100, false}, {2, -50, false}, {1, 0, true}}, 0, {100, 50, 50}},
      {"overflowing sum", {{1, kMax, false}, {1, 1, false}, {1, 5, false}}, 0, {uint64_t{kMax}}},
      {"below cluster 0", {{1, 10, false}, {1, -11, false}}, 0, {10}},
      {"starts past the volume", {{1, 10, false}, {1, 100, false}}, 100, {10}},
      {"ends past the volume", {{1, 10, false}, {80, 10, false}}, 100, {10, 20}},
      {"crosses the end: kept up to it", {{1, 10, false}, {81, 10, false}, {1, 5, false}}, 100, {10, 20}},
      {"sparse past the end", {{1, 10, false}, {1u << 30, 0, true}}, 100, {10, 10}},
  };
  for (const Case& c : cases) EXPECT_EQ(Starts(c.runs, c.clusterLimit), c.starts) << c.what;
  // Extents appended to a list whose sum is already huge do not overflow either.
  std::vector<NtfsRun> runs = {{1, kMax, false}};
  // An extent's first delta counts from cluster 0, while the list holds deltas from the run
  // before. Getting to 5 after a sum of INT64_MAX therefore takes a large negative delta; adding 5
  // would overflow.
  AppendExtentRuns(runs, {{1, 5, false}});
  EXPECT_EQ(Starts(runs), (std::vector<uint64_t>{uint64_t{kMax}, 5}));
}

TEST(NtfsMappingPairs, PairsLongerThanASectorAreStillDecoded) {
  // 300 three-byte pairs: 900 bytes of mapping pairs, more than a 512-byte sector.
  std::vector<uint8_t> pairs;
  for (int i = 0; i < 300; ++i) pairs.insert(pairs.end(), {0x11, 0x01, 0x02});
  pairs.push_back(0);
  std::vector<uint8_t> storage;
  std::vector<NtfsRun> runs;
  EXPECT_EQ(DecodeMappingPairs(PairsAttribute(storage, pairs), runs), 300u);
  EXPECT_EQ(PlaceRuns(runs).back().start, 600u);
}

TEST(NtfsMappingPairs, FurtherExtentsContinueFromTheAbsoluteClusters) {
  std::vector<NtfsRun> runs = {{4, 100, false}, {2, 50, false}};  // starts 100, 150
  // The 400 is absolute, not 150 + 400, and -10 then counts from it to give 390. The sparse run in
  // front stays at 150 and must not use up the switch to absolute clusters.
  AppendExtentRuns(runs, {{1, 0, true}, {3, 400, false}, {1, -10, false}});
  EXPECT_EQ(Starts(runs), (std::vector<uint64_t>{100, 150, 150, 400, 390}));
}

TEST(NtfsUpdateSequence, RestoresEverySectorEndForBothSectorSizes) {
  for (const uint32_t stride : {512u, 4096u}) {
    const uint32_t recordBytes = stride == 512 ? 1024 : stride;
    std::vector<uint8_t> record = RecordBuilder(recordBytes, 42).Build(stride);
    // What the builder replaced at each sector end.
    std::vector<uint8_t> expected = record;
    // The array at 0x30 starts with the check number; the saved bytes follow from 0x32, two for
    // each block. With a 512-byte stride, bytes 510 and 511 come back from 0x32 and 0x33.
    for (uint32_t i = 0; i < recordBytes / stride; ++i) {
      expected[stride * (i + 1) - 2] = record[0x32 + 2 * i];
      expected[stride * (i + 1) - 1] = record[0x33 + 2 * i];
    }
    EXPECT_TRUE(ApplyUpdateSequence(record, recordBytes / stride, stride));
    EXPECT_EQ(record, expected) << stride;
  }
  // A 4096-byte record protected in 512-byte blocks, as writers do on
  // 4096-byte sectors: its header's nine entries win over one 4096-byte block.
  std::vector<uint8_t> record = RecordBuilder(4096, 42).Build(512);
  std::vector<uint8_t> expected = record;
  for (uint32_t i = 0; i < 8; ++i) {
    expected[512 * (i + 1) - 2] = record[0x32 + 2 * i];
    expected[512 * (i + 1) - 1] = record[0x33 + 2 * i];
  }
  EXPECT_TRUE(ApplyUpdateSequence(record, 1, 4096));
  EXPECT_EQ(record, expected);
  // Entries beyond the buffer are refused rather than read.
  std::vector<uint8_t> tiny(0x34, 'F');
  // Filled with 'F', the header's array offset and entry count both read 0x4646, far past the 0x34
  // bytes present.
  EXPECT_FALSE(ApplyUpdateSequence(tiny, 4, 16));
}

TEST(NtfsRecordWalk, StopsAtMalformedAttributesInsideTheRecord) {
  std::vector<uint8_t> record = RecordBuilder(1024, 30)
                                    .Resident(kAttrStandardInformation, std::vector<uint8_t>(0x30, 1))
                                    .Resident(kAttrFileName, std::vector<uint8_t>(0x50, 2))
                                    .Build(512);
  ApplyUpdateSequence(record, 2, 512);
  auto count = [](ByteSpan bytes, size_t limit) {
    AttributeWalker walker(bytes, limit);
    int n = 0;
    while (walker.Next()) ++n;
    return n;
  };
  EXPECT_EQ(count(record, 1024), 2);
  // The second attribute's length points past the bytes in use.
  std::vector<uint8_t> bad = record;
  const uint32_t huge = 0x7000;
  // The first attribute starts at 0x48 and is 0x48 long, a 0x18 header plus 0x30 of content, so
  // the second starts at 0x90. An attribute's length is at its offset 4.
  std::memcpy(bad.data() + 0x48 + 0x48 + 4, &huge, 4);
  EXPECT_EQ(count(bad, 1024), 1);
  // A zero length ends the walk instead of looping.
  bad = record;
  std::memset(bad.data() + 0x48 + 4, 0, 4);
  EXPECT_EQ(count(bad, 1024), 0);
  // A first-attribute offset past the record.
  bad = record;
  bad[0x14] = 0xF8, bad[0x15] = 0xFF;
  EXPECT_EQ(count(bad, 1024), 0);
  // Bytes in use below the first attribute.
  bad = record;
  std::memset(bad.data() + 0x18, 0, 4);
  EXPECT_EQ(count(bad, 1024), 0);
}

TEST(NtfsRecordSummary, ReadsNamesInEveryScriptAndTheUnnamedData) {
  // Lays out file name content: parent record at 0, data size at 0x30, name length at 0x40, name
  // space at 0x41, name from 0x42. The length counts UTF-16 units, so the emoji counts as two, and
  // must fit in one byte.
  auto fileName = [](uint32_t parent, uint8_t nameSpace, const std::u16string& name) {
    std::vector<uint8_t> content(0x42 + name.size() * 2, 0);
    std::memcpy(content.data(), &parent, 4);
    const uint64_t size = 1234;
    std::memcpy(content.data() + 0x30, &size, 8);
    content[0x40] = static_cast<uint8_t>(name.size());
    content[0x41] = nameSpace;
    std::memcpy(content.data() + 0x42, name.data(), name.size() * 2);
    return content;
  };
  std::vector<uint8_t> record =
      RecordBuilder(1024, 40, 0)
          .Resident(kAttrFileName, fileName(5, 2, u"CAFE~1.TXT"))
          .Resident(kAttrFileName, fileName(5, 1, u"Café \U0001F600 日本.txt"))
          .NonResident(kAttrData, {0x11, 0x01, 0x10, 0x00}, 5000, 4)
          .Resident(kAttrData, std::vector<uint8_t>(300, 'x'))
          .Build(512);
  ApplyUpdateSequence(record, 2, 512);
  NtfsRecordSummary summary;
  ASSERT_TRUE(SummariseFileRecord(record, 1024, summary));
  ASSERT_EQ(summary.names.size(), 2u);
  EXPECT_EQ(summary.names[0].name, "CAFE~1.TXT");
  EXPECT_EQ(summary.names[1].name, "Café \xF0\x9F\x98\x80 日本.txt");
  EXPECT_EQ(summary.names[1].nameSpace, 1);
  EXPECT_EQ(summary.names[1].dataSize, 1234u);
  // The named stream comes first in the record, so the summary has to keep the two apart: 5000
  // bytes for the first data attribute, 300 for the unnamed one that is the file's content.
  EXPECT_TRUE(summary.firstData.named);
  EXPECT_EQ(summary.firstData.size, 5000u);
  ASSERT_TRUE(summary.unnamedData.present);
  EXPECT_TRUE(summary.unnamedData.resident);
  EXPECT_EQ(summary.unnamedData.size, 300u);
  EXPECT_EQ(record[summary.unnamedData.contentOffset], 'x');

  // Lone surrogates never produce invalid UTF-8.
  const uint8_t lone[] = {0x3D, 0xD8, 'a', 0, 0x00, 0xDC};
  // D83D without a low half and DC00 without a high half each turn into U+FFFD, while the letter
  // between them survives. The literal is split because \xBD followed directly by a would be read
  // as one longer hex escape.
  EXPECT_EQ(Utf16LeToUtf8(lone), "\xEF\xBF\xBD" "a" "\xEF\xBF\xBD");
}

// A memory volume of 512-byte sectors, one sector per cluster, whose $MFT
// lies in two runs: records 0-7 at cluster 16, records 8-15 at cluster 64.
class NtfsMemoryVolume : public ::testing::Test {
 protected:
  void SetUp() override {
    bytes_.assign(128 * 512, 0);
    volume_.source = &source_;
    volume_.mftStart = 16;
    // 16 clusters of 512 bytes hold eight 1024-byte records. The second run's 48 is a delta, which
    // puts it at 16 + 48 = 64.
    volume_.mftRuns = {{16, 16, false}, {16, 48, false}};
  }
  void PutRecord(uint32_t number, const std::vector<uint8_t>& record) {
    // Placing goes through the run mapping, so the runs must be set first. Record 16 or above maps
    // to the boot sector and would land there.
    std::memcpy(bytes_.data() + MftRecordSector(volume_, number) * 512, record.data(), record.size());
  }
  void Open() { OpenMediumSource(source_, std::make_shared<MemoryMedium>(bytes_)); }
  std::vector<uint8_t> bytes_;
  CSectorSource source_;
  NtfsVolume volume_;
};

TEST_F(NtfsMemoryVolume, RecordSectorsFollowTheMftRunsWithHalfOpenRanges) {
  EXPECT_EQ(MftRecordSector(volume_, 0), 16u);
  EXPECT_EQ(MftRecordSector(volume_, 7), 30u);
  EXPECT_EQ(MftRecordSector(volume_, 8), 64u);  // where the first run ends, the second begins
  EXPECT_EQ(MftRecordSector(volume_, 15), 78u);
  EXPECT_EQ(MftRecordSector(volume_, 16), 0u);  // beyond the last run: the boot sector
  EXPECT_EQ(MftRecordSector(volume_, 0x100000008ull), 64u);  // only the low 32 bits count
  volume_.volumeStart = 1000;
  EXPECT_EQ(MftRecordSector(volume_, 16), 1000u);
}

TEST_F(NtfsMemoryVolume, FindsRunsDirectlyAndThroughResidentAndNonResidentLists) {
  // Record 9: data directly. Record 10: a resident list naming its own first
  // extent and a second one in record 11. Record 12: a non-resident list at
  // cluster 100 naming the extent in record 13.
  PutRecord(9, RecordBuilder(1024, 9).NonResident(kAttrData, {0x11, 0x04, 0x50, 0x00}, 2048).Build(512));
  std::vector<uint8_t> list = ListEntry(kAttrFileName, 10);
  // The file name entry in front has to be skipped by its type, and so adds no runs.
  for (const auto& entry : {ListEntry(kAttrData, 10), ListEntry(kAttrData, 11, 4)}) {
    list.insert(list.end(), entry.begin(), entry.end());
  }
  PutRecord(10, RecordBuilder(1024, 10)
                    .Resident(kAttrAttributeList, list)
                    .NonResident(kAttrData, {0x11, 0x04, 0x50, 0x00}, 4096)
                    .Build(512));
  PutRecord(11, RecordBuilder(1024, 11).Base(10).NonResident(kAttrData, {0x11, 0x04, 0x70, 0x00}, 0).Build(512));
  const std::vector<uint8_t> farList = ListEntry(kAttrData, 13);
  std::memcpy(bytes_.data() + 100 * 512, farList.data(), farList.size());
  PutRecord(12, RecordBuilder(1024, 12).NonResident(kAttrAttributeList, {0x11, 0x01, 0x64, 0x00}, 0x20).Build(512));
  PutRecord(13, RecordBuilder(1024, 13).Base(12).NonResident(kAttrData, {0x11, 0x02, 0x20, 0x00}, 1024).Build(512));
  // Record 14 lists an extent in record 15, which now belongs to another file.
  PutRecord(14, RecordBuilder(1024, 14).Resident(kAttrAttributeList, ListEntry(kAttrData, 15)).Build(512));
  PutRecord(15, RecordBuilder(1024, 15).Base(3).NonResident(kAttrData, {0x11, 0x02, 0x20, 0x00}, 1024).Build(512));
  Open();

  struct Case {
    uint32_t record;
    int32_t status;
    std::vector<uint64_t> starts;
  };
  // Record 10 gives 0x70 for its second extent, not 0x50 + 0x70, because each extent's deltas
  // start afresh, and the entry for itself adds 0x50 only once. Record 15 has base record 3, so
  // nothing is taken from it for record 14.
  const std::vector<Case> cases = {
      {9, kSuccess, {0x50}},
      {10, kSuccess, {0x50, 0x70}},
      {12, kSuccess, {0x20}},
      {14, kAttributeAbsent, {}},
      {16, kNoFileSignature, {}},  // maps to the boot sector
  };
  for (const Case& c : cases) {
    std::vector<NtfsRun> runs;
    EXPECT_EQ(FindAttributeRuns(volume_, MftRecordSector(volume_, c.record), kAttrData, runs), c.status) << c.record;
    EXPECT_EQ(Starts(runs), c.starts) << c.record;
  }
  std::vector<NtfsRun> runs;
  EXPECT_EQ(FindAttributeRuns(volume_, 200, kAttrData, runs), kErrorInvalidParameter);  // past the end
}

}  // namespace
}  // namespace zelvo
