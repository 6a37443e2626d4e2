// Length rules of carved files over hand-built media: end markers and the
// sector rule that qualifies them, header sizes and their caps, the packet
// walk and the transport stream checks, progress and cancelling, truncated
// and failing media, and the sectors that end a file.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engines/carving/signature_catalogue.h"
#include "storage/sector_source.h"
#include "tests/support/fault_medium.h"
#include "tests/support/signature_fixtures.h"

namespace zelvo {
namespace {

using test::Bytes;
using test::Put;
using test::PutLe16;
using test::PutLe32;

constexpr size_t kSector = 512;
constexpr size_t kChunk = 65536;

struct Identified {
  int32_t result = -1;
  IdentifiedFile file;
};

Identified IdentifyIn(CSectorSource& source, const std::vector<uint8_t>& image, uint64_t sector,
                      size_t headerLength = kSector) {
  Identified out;
  out.result = IdentifyHeaderSector(kSector, source, image.data() + sector * kSector, headerLength, sector, 0,
                                    source.totalSectors, -1, 0, out.file);
  return out;
}

Identified Identify(const std::vector<uint8_t>& image, uint64_t sector = 0, size_t headerLength = kSector) {
  auto source = test::SourceOver(image);
  return IdentifyIn(*source, image, sector, headerLength);
}

std::vector<uint8_t> Image(size_t sectors) { return std::vector<uint8_t>(sectors * kSector, 0xAA); }

void Zero(std::vector<uint8_t>& image, size_t from, size_t to) {
  std::fill(image.begin() + static_cast<std::ptrdiff_t>(from), image.begin() + static_cast<std::ptrdiff_t>(to), 0);
}

// A sector that starts another known file: ends any boundary scan.
void PutPngHeader(std::vector<uint8_t>& image, size_t sector) {
  Put(image, sector * kSector, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A});
}

void PutJpegHeader(std::vector<uint8_t>& image, size_t offset) {
  Put(image, offset, {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x10});
  Put(image, offset + 6, Bytes("Exif"));
}

TEST(SignatureLength, JpegEndMarkers) {
  {  // The end in the header sector: nothing more is read.
    std::vector<uint8_t> image = Image(4);
    PutJpegHeader(image, 0);
    Put(image, 300, {0xFF, 0xD9});
    Zero(image, 302, kSector);
    auto faulty = std::make_shared<test::FaultInjectingMedium>(std::make_shared<MemoryMedium>(image), test::FaultPlan{});
    CSectorSource source;
    OpenMediumSource(source, faulty);
    const Identified found = IdentifyIn(source, image, 0);
    EXPECT_EQ(found.result, kSuccess);
    EXPECT_EQ(found.file.length, 302u);
    EXPECT_EQ(faulty->reads(), 0u);
  }
  {  // A thumbnail's end, followed by more data in its sector, is no end;
     // the chunk with it gives no candidate even though the real end follows.
    std::vector<uint8_t> image = Image(1 + 128 + 128 + 1);
    PutJpegHeader(image, 0);
    const size_t thumbnailEnd = kSector + 1000;
    Put(image, thumbnailEnd, {0xFF, 0xD9});
    const size_t sameChunkEnd = kSector + 5000;
    Put(image, sameChunkEnd, {0xFF, 0xD9});
    Zero(image, sameChunkEnd + 2, (sameChunkEnd / kSector + 1) * kSector);
    const size_t realEnd = kSector + kChunk + 7000;
    Put(image, realEnd, {0xFF, 0xD9});
    Zero(image, realEnd + 2, (realEnd / kSector + 1) * kSector);
    PutPngHeader(image, 1 + 128 + 128);
    EXPECT_EQ(Identify(image).file.length, realEnd + 2);
    // Without a qualifying end the file runs to the next header.
    image[realEnd + 3] = 1;
    EXPECT_EQ(Identify(image).file.length, (1 + 128 + 128) * kSector);
  }
}

TEST(SignatureLength, GifAndPngTrailers) {
  {  // A trailer ending exactly on a sector boundary qualifies whatever follows.
    std::vector<uint8_t> image = Image(8);
    Put(image, 0, Bytes("GIF89a"));
    Put(image, 3 * kSector - 2, {0x00, 0x3B});
    PutPngHeader(image, 6);
    EXPECT_EQ(Identify(image).file.length, 3 * kSector);
  }
  {  // Every occurrence in the header is tried; the qualifying one wins.
    std::vector<uint8_t> image = Image(4);
    Put(image, 0, Bytes("GIF87a"));
    Put(image, 40, {0x00, 0x3B});
    Put(image, 200, {0x00, 0x3B});
    Zero(image, 202, kSector);
    EXPECT_EQ(Identify(image).file.length, 202u);
  }
  {  // A trailer in a later chunk ends the scan even past a boundary in that chunk.
    std::vector<uint8_t> image = Image(1 + 128 + 10);
    Put(image, 0, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A});
    PutPngHeader(image, 5);
    const size_t end = 9 * kSector + 100;
    Put(image, end - 8, {'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82});
    Zero(image, end, 10 * kSector);
    EXPECT_EQ(Identify(image).file.length, end);
  }
}

TEST(SignatureLength, SizesFromHeadersAndTheirCaps) {
  const auto header = [](std::initializer_list<std::pair<size_t, std::vector<uint8_t>>> parts) {
    std::vector<uint8_t> image = Image(2);
    Zero(image, 0, kSector);
    for (const auto& [offset, bytes] : parts) Put(image, offset, bytes);
    return image;
  };
  const std::vector<uint8_t> asfGuid = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                        0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
  const std::vector<uint8_t> filePropertiesGuid = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                                   0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
  const struct {
    const char* name;
    std::vector<uint8_t> image;
    uint64_t length;
  } cases[] = {
      {"bitmap", header({{0, Bytes("BM")}, {2, {0x36, 0x10, 0, 0}}, {14, {40}}}), 0x1036},
      {"bitmap capped", header({{0, Bytes("BM")}, {2, {0, 0, 0, 0x10}}, {14, {40}}}), 128ull << 20},
      {"avi", header({{0, Bytes("RIFF")}, {4, {0xF0, 0xFF, 0xFF, 0xFF}}, {8, Bytes("AVI LIST")}}), 0xFFFFFFF8ull},
      {"wav", header({{0, Bytes("RIFF")}, {4, {0x24, 0x08, 0, 0}}, {8, Bytes("WAVEfmt ")}}), 0x82Cu},
      {"swf", header({{0, Bytes("FWS")}, {3, {5, 0x00, 0x20, 0, 0}}}), 0x2000},
      {"swf capped", header({{0, Bytes("FWS")}, {3, {5, 0, 0, 0, 0x20}}}), 256ull << 20},
      {"swf compressed", header({{0, Bytes("CWS")}, {3, {9, 0x00, 0x20, 0, 0}}}), kSector},
      {"asf", header({{0, asfGuid}, {30, filePropertiesGuid}, {70, {0x00, 0x30, 0, 0, 0, 0, 0, 0}}, {118, {2}}}),
       0x3000},
      {"asf broadcast", header({{0, asfGuid}, {30, filePropertiesGuid}, {70, {0x00, 0x30}}, {118, {3}}}), kSector},
      {"asf high half", header({{0, asfGuid}, {30, filePropertiesGuid}, {70, {0, 0x30, 0, 0, 1, 0, 0, 0}}}),
       256ull << 20},
      {"asf properties beyond the sector", header({{0, asfGuid}}), kSector},
      // Two images of 100 and 50 bytes after a 38-byte directory.
      {"icon", header({{0, {0, 0, 1, 0, 2, 0}}, {14, {100, 0, 0, 0, 38}}, {30, {50, 0, 0, 0, 138}}}), 188},
  };
  for (const auto& c : cases) {
    const Identified found = Identify(c.image);
    EXPECT_EQ(found.result, kSuccess) << c.name;
    EXPECT_EQ(found.file.length, c.length) << c.name;
  }
}

TEST(SignatureLength, IconsWhoseDirectoryOutgrowsOneSector) {
  std::vector<uint8_t> image = Image(8);
  const uint16_t count = 40;  // 6 + 16 * 40 = 646 bytes of directory
  Zero(image, 0, 2 * kSector);
  Put(image, 0, {0, 0, 1, 0});
  PutLe16(image, 4, count);
  uint32_t offset = 6 + 16 * count;
  for (uint16_t i = 0; i < count; ++i) {
    PutLe32(image, 6 + 16 * i + 8, 10);
    PutLe32(image, 6 + 16 * i + 12, offset);
    offset += 10;
  }
  // One sector cannot show the directory; two can.
  EXPECT_EQ(DetectFileType(image.data(), kSector), kNoFileType);
  const Identified found = Identify(image, 0, 2 * kSector);
  EXPECT_EQ(found.result, kSuccess);
  EXPECT_EQ(found.file.name, "0.ico");
  EXPECT_EQ(found.file.length, offset);
}

TEST(SignatureLength, MarkerRulesOfVideoAndAudioKinds) {
  const auto scanImage = [](std::vector<uint8_t> head, const std::vector<uint8_t>& marker, size_t at,
                            bool zeroRest) {
    std::vector<uint8_t> image = Image(1 + 128 + 8);
    Zero(image, 0, kSector);
    Put(image, 0, head);
    Put(image, at, marker);
    if (zeroRest) Zero(image, at + marker.size(), (at + marker.size()) / kSector * kSector + kSector);
    PutPngHeader(image, 1 + 128 + 6);
    return image;
  };
  const std::vector<uint8_t> pack = {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 1, 0x89, 0xC3, 0xF8, 0, 0, 1, 0xBB};
  const std::vector<uint8_t> sequence = {0, 0, 1, 0xB3, 0x04, 0x00, 0x30, 0x13, 0, 0, 1, 0xB8};
  const std::vector<uint8_t> apeTag = {'A', 'P', 'E', 'T', 'A', 'G', 'E', 'X', 0xD0, 0x07};
  const size_t far = kSector + kChunk + 3000;  // in the second chunk
  const size_t rest = (1 + 128 + 6) * kSector;  // up to the next header
  std::vector<uint8_t> apeTwice = apeTag;
  apeTwice.resize(200, 0x11);
  Put(apeTwice, 100, apeTag);
  const struct {
    const char* name;
    std::vector<uint8_t> image;
    uint64_t length;
  } cases[] = {
      {"mpeg program end", scanImage(pack, {0, 0, 1, 0xB9}, far, true), far + 4},
      {"mpeg program end not qualifying", scanImage(pack, {0, 0, 1, 0xB9}, far, false), rest},
      {"mpeg sequence end", scanImage(sequence, {0, 0, 1, 0xB7}, 3000, true), 3004},
      {"mpeg sequence ignores program end", scanImage(sequence, {0, 0, 1, 0xB9}, 3000, true), rest},
      {"mp4 closing text", scanImage({0, 0, 0, 0x18, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm'},
                                     Bytes("freeIsoMedia File Produced with GPAC"), far, true),
       far + 36},
      {"realmedia index", scanImage(Bytes(".RMF"), {'I', 'N', 'D', 'X', 0, 0, 0, 0x14, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0},
                                    far, false),
       far + 20},
      {"ape footer", scanImage(Bytes("MAC "), apeTwice, far, false), far + 100 + 32},
      // No footer: the end of what the chunk read, past the header in it.
      {"ape header only", scanImage(Bytes("MAC "), apeTag, far, false), kSector + kChunk + 8 * kSector},
      {"mkv runs to the next header", scanImage({0x1A, 0x45, 0xDF, 0xA3}, {}, 0, false), rest},
  };
  for (const auto& c : cases) {
    const Identified found = Identify(c.image);
    EXPECT_EQ(found.result, kSuccess) << c.name;
    EXPECT_EQ(found.file.length, c.length) << c.name;
  }
}

std::vector<uint8_t> MidiHeader(uint16_t tracks) {
  std::vector<uint8_t> head = Bytes("MThd");
  Put(head, 4, {0, 0, 0, 6, 0, 1, static_cast<uint8_t>(tracks >> 8), static_cast<uint8_t>(tracks), 0, 96});
  return head;
}

void PutTrack(std::vector<uint8_t>& image, size_t at, uint32_t length) {
  Put(image, at, Bytes("MTrk"));
  test::PutBe32(image, at + 4, length);
}

TEST(SignatureLength, MidiTrackSum) {
  {  // Both tracks in the header sector: the file ends where they do.
    std::vector<uint8_t> image = Image(4);
    Put(image, 0, MidiHeader(2));
    PutTrack(image, 14, 20);
    PutTrack(image, 42, 30);
    EXPECT_EQ(Identify(image).file.length, 14u + 28 + 38);
  }
  {  // The last track lies in a later chunk.
    std::vector<uint8_t> image = Image(1 + 128 + 8);
    Put(image, 0, MidiHeader(2));
    PutTrack(image, 14, kChunk);
    PutTrack(image, 14 + 8 + kChunk, 100);
    PutPngHeader(image, 1 + 128 + 6);
    EXPECT_EQ(Identify(image).file.length, 14u + 8 + kChunk + 8 + 100);
  }
  {  // Tracks that claim more than there is end at the next header.
    std::vector<uint8_t> image = Image(8);
    Put(image, 0, MidiHeader(1));
    PutTrack(image, 14, 1u << 30);
    PutPngHeader(image, 5);
    EXPECT_EQ(Identify(image).file.length, 5 * kSector);
  }
}

// A transport stream of `packets` packets from `sector`, the rest random.
void PutTransportStream(std::vector<uint8_t>& image, size_t sector, size_t packets) {
  for (size_t p = 0; p < packets; ++p) {
    const size_t at = sector * kSector + p * 188;
    Put(image, at, {0x47, 0x40, 0x11, 0x10});
    if (at + 188 <= image.size()) std::fill(image.begin() + at + 4, image.begin() + at + 188, 0xFF);
  }
}

TEST(SignatureLength, TransportStreamWalkAndRanges) {
  std::vector<uint8_t> image = Image(200);
  PutTransportStream(image, 2, 100);  // 18800 bytes: sectors 2 to 38
  auto source = test::SourceOver(image);
  ClearTransportStreamRanges();
  Identified found = IdentifyIn(*source, image, 2);
  ASSERT_EQ(found.result, kSuccess);
  EXPECT_EQ(found.file.name, "2.ts");
  EXPECT_EQ(found.file.length, 100u * 188);
  ASSERT_EQ(SignatureContext().tsRanges.size(), 1u);
  EXPECT_EQ(SignatureContext().tsRanges[0].firstSector, 2u);
  EXPECT_EQ(SignatureContext().tsRanges[0].lastSector, 2u + 37 - 1);

  // Sector 2 + 47 starts a packet of a stream 128 packets long; the sector
  // before it ends in the same grid, so it continues that stream.
  std::vector<uint8_t> longer = Image(200);
  PutTransportStream(longer, 2, 200);
  auto longSource = test::SourceOver(longer);
  ClearTransportStreamRanges();
  EXPECT_EQ(IdentifyIn(*longSource, longer, 49).result, kNotCarvable);
  // After another kind was identified, the checks are off for one detection.
  std::vector<uint8_t> jpeg = Image(2);
  PutJpegHeader(jpeg, 0);
  Zero(jpeg, 6 + 4, kSector);
  Put(jpeg, 100, {0xFF, 0xD9});
  ASSERT_EQ(Identify(jpeg).result, kSuccess);
  EXPECT_EQ(IdentifyIn(*longSource, longer, 49).file.typeId, 20);
  // A transport stream leaves the checks on.
  EXPECT_EQ(IdentifyIn(*longSource, longer, 49).result, kNotCarvable);

  // A start inside a claimed range is rejected even with no stream before it.
  ClearTransportStreamRanges();
  SignatureContext().tsRanges.push_back({1, 10});
  SignatureContext().transportStreamFlag = true;
  EXPECT_EQ(IdentifyIn(*source, image, 2).result, kNotCarvable);
  ClearTransportStreamRanges();
  EXPECT_EQ(IdentifyIn(*source, image, 2).result, kSuccess);
  ClearTransportStreamRanges();
  // A stream at the very start of a medium has nothing before it to continue.
  std::vector<uint8_t> atStart = Image(100);
  PutTransportStream(atStart, 0, 100);
  EXPECT_EQ(Identify(atStart).file.typeId, 20);
  ClearTransportStreamRanges();
}

TEST(SignatureLength, BdavFlagRejectsNonZeroLeadAfterABdavFile) {
  std::vector<uint8_t> image = Image(20);
  const std::vector<uint8_t> table = {0x00, 0x00, 0xB0, 0x11, 0x00, 0x00, 0xC1, 0x00};
  Zero(image, 0, kSector);
  Put(image, 8, table);
  Zero(image, 10 * kSector, 11 * kSector);
  Put(image, 10 * kSector, {1, 2, 3, 4});
  Put(image, 10 * kSector + 8, table);
  auto source = test::SourceOver(image);
  ASSERT_EQ(IdentifyIn(*source, image, 0).file.typeId, 47);
  EXPECT_EQ(IdentifyIn(*source, image, 10).result, kNotCarvable);
  // The flag was cleared by that identification.
  EXPECT_EQ(IdentifyIn(*source, image, 10).file.typeId, 47);
}

TEST(SignatureLength, ProgressCancelAndStop) {
  std::vector<uint8_t> image = Image(1 + 3 * 128);
  Put(image, 0, {0x1A, 0x45, 0xDF, 0xA3});
  auto source = test::SourceOver(image);
  std::vector<ScanProgress> seen;
  int32_t answer = 0;
  SetSignatureProgress(
      [&](const ScanProgress& progress) {
        seen.push_back(progress);
        return seen.size() == 2 ? answer : 0;
      },
      kWeightDeepStage);
  for (int32_t stop : {kScanCancelled, 1}) {
    seen.clear();
    answer = stop;
    IdentifiedFile file;
    const int32_t result = IdentifyHeaderSector(kSector, *source, image.data(), kSector, 0, 1000, 2000, 42, 7, file);
    EXPECT_EQ(result, stop == kScanCancelled ? kScanCancelled : kSuccess);
    EXPECT_EQ(file.name, "0.mkv");
    // Stopped before the second chunk counted.
    EXPECT_EQ(file.length, kSector + kChunk);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].sectorsDone, 1000u + 128);
    EXPECT_EQ(seen[0].percent, static_cast<int32_t>(1128 * 100 / 2000 + 10));
    EXPECT_EQ(seen[0].weight, kWeightDeepStage);
    EXPECT_EQ(seen[0].secondsLeft, 42);
    EXPECT_EQ(seen[0].totalSectors, 2000u);
    EXPECT_EQ(seen[0].filesFound, 7u);
    EXPECT_EQ(seen[1].sectorsDone, 1000u + 256);
  }
  SetSignatureProgress(nullptr, kWeightDeepStage);
}

TEST(SignatureLength, TruncatedAndFailingMedia) {
  {  // A file running into the end of the medium is measured to that end.
    std::vector<uint8_t> image = Image(10);
    Put(image, 0, {0x1A, 0x45, 0xDF, 0xA3});
    EXPECT_EQ(Identify(image).file.length, 10 * kSector);
  }
  {  // A read failing in the second chunk ends the scan with what was measured.
    std::vector<uint8_t> image = Image(1 + 3 * 128);
    Put(image, 0, {0x1A, 0x45, 0xDF, 0xA3});
    test::FaultPlan plan;
    plan.badSectors = {1 + 128 + 5};
    CSectorSource source;
    OpenMediumSource(source, std::make_shared<test::FaultInjectingMedium>(std::make_shared<MemoryMedium>(image), plan));
    const Identified found = IdentifyIn(source, image, 0);
    EXPECT_EQ(found.result, kSuccess);
    EXPECT_EQ(found.file.length, kSector + kChunk + 5 * kSector);
  }
  {  // A compound file whose next sector cannot be read is a plain "ole".
    std::vector<uint8_t> image = Image(1);
    Zero(image, 0, kSector);
    Put(image, 0, {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1});
    auto source = test::SourceOver(image);
    EXPECT_TRUE(CheckSignatureByExtension(image.data(), kSector, "ole", *source, kSector, 0));
    EXPECT_FALSE(CheckSignatureByExtension(image.data(), kSector, "doc", *source, kSector, 0));
  }
}

TEST(SignatureLength, CompoundSubtypeByDirectoryNames) {
  const struct {
    const char* streamName;
    const char* extension;
  } cases[] = {{"WORDDOCUMENT", "doc"}, {"Workbook", "xls"}, {"PowerPoint Document", "ppt"}, {"Contents", "ole"}};
  for (const auto& c : cases) {
    std::vector<uint8_t> image(4 * kSector, 0);
    Put(image, 0, {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1});
    PutLe32(image, 48, 1);  // directory in file sector 1 = medium sector 2
    const std::string name = c.streamName;
    for (size_t i = 0; i < name.size(); ++i) image[2 * kSector + 128 + 2 * i] = static_cast<uint8_t>(name[i]);
    Put(image, 2 * kSector, {'R', 0, 'o', 0, 'o', 0, 't', 0});
    auto source = test::SourceOver(image);
    EXPECT_TRUE(CheckSignatureByExtension(image.data(), kSector, c.extension, *source, kSector, 0)) << c.streamName;
    int row = -1;
    EXPECT_EQ(DetectFileType(image.data(), kSector, &row), 44);
    EXPECT_EQ(row, 24);
  }
}

TEST(SignatureLength, OfficeEntryFoundAcrossTheReadsOfTheFirstSectors) {
  // The Word part's local header straddles the end of the first 4-sector read.
  std::vector<uint8_t> zip(24 * kSector, 0x20);
  Put(zip, 0, {'P', 'K', 3, 4});
  Put(zip, 30, Bytes("mimetype"));
  const size_t split = 4 * kSector - 2;
  Put(zip, split, {'P', 'K', 3, 4});
  Put(zip, split + 30, Bytes("word/document.xml"));
  auto source = test::SourceOver(zip);
  EXPECT_TRUE(CheckSignatureByExtension(zip.data(), kSector, "docx", *source, kSector, 0));
  // Beyond the first 20 sectors it is not looked for: the archive is a ZIP.
  std::vector<uint8_t> late(24 * kSector, 0x20);
  Put(late, 0, {'P', 'K', 3, 4});
  Put(late, 30, Bytes("mimetype"));
  Put(late, 21 * kSector, {'P', 'K', 3, 4});
  Put(late, 21 * kSector + 30, Bytes("word/document.xml"));
  auto lateSource = test::SourceOver(late);
  EXPECT_FALSE(CheckSignatureByExtension(late.data(), kSector, "docx", *lateSource, kSector, 0));
  EXPECT_TRUE(CheckSignatureByExtension(late.data(), kSector, "zip", *lateSource, kSector, 0));
  IdentifiedFile file;
  EXPECT_EQ(IdentifyHeaderSector(kSector, *lateSource, late.data(), kSector, 0, 0, 24, -1, 0, file), kNotCarvable);
}

TEST(SignatureLength, FileSystemSectorsEndACarvedFile) {
  const auto sector = [](std::initializer_list<std::pair<size_t, std::vector<uint8_t>>> parts) {
    std::vector<uint8_t> bytes(kSector, 0x33);
    for (const auto& [offset, data] : parts) Put(bytes, offset, data);
    return bytes;
  };
  std::vector<uint8_t> fatDirectory(kSector, 0);
  Put(fatDirectory, 0, Bytes("README  TXT"));
  fatDirectory[11] = 0x20;
  PutLe16(fatDirectory, 14, 0x6000);  // 12:00:00
  PutLe16(fatDirectory, 16, 0x5021);  // 2020-01-01
  PutLe16(fatDirectory, 18, 0x5021);
  PutLe16(fatDirectory, 22, 0x6000);
  PutLe16(fatDirectory, 24, 0x5021);
  PutLe16(fatDirectory, 26, 3);
  PutLe32(fatDirectory, 28, 100);
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    bool metadata;
  } cases[] = {
      {"mft record", sector({{0, Bytes("FILE0")}}), true},
      {"index record", sector({{0, Bytes("INDX(")}}), true},
      {"log restart", sector({{0, Bytes("RSTR")}, {300, {'N', 0, 'T', 0, 'F', 0, 'S', 0}}}), true},
      {"log restart without the name", sector({{0, Bytes("RSTR")}}), false},
      {"wide $STA", sector({{0, {'$', 0, 'S', 0, 'T', 0, 'A', 0}}}), true},
      {"ntfs boot", sector({{0, {0xEB, 0x52, 0x90}}, {3, Bytes("NTFS    ")}}), true},
      {"fat32 boot", sector({{0, {0xEB, 0x58, 0x90}}, {3, Bytes("MSWIN4.1")}}), true},
      {"exfat boot", sector({{0, {0xEB, 0x76, 0x90}}, {3, Bytes("EXFAT   ")}}), true},
      {"other boot name", sector({{0, {0xEB, 0x3C, 0x90}}, {3, Bytes("mkfs.fat")}}), false},
      {"fat directory", fatDirectory, true},
      {"data", sector({}), false},
  };
  for (const auto& c : cases) {
    SignatureContext().sectorSize = kSector;
    EXPECT_EQ(IsFileSystemSector(c.bytes.data()), c.metadata) << c.name;
    // Inside a boundary scan such a sector ends the file.
    std::vector<uint8_t> image = Image(12);
    Put(image, 0, {0x1A, 0x45, 0xDF, 0xA3});
    Put(image, 7 * kSector, c.bytes);
    EXPECT_EQ(Identify(image).file.length, (c.metadata ? 7 : 12) * kSector) << c.name;
  }
}

// Detection outside an identification reads the medium of the latest call,
// even when the caller's source is gone by then.
TEST(SignatureLength, DetectorsKeepTheLatestMediumAfterItsSourceCloses) {
  std::vector<uint8_t> image(4 * kSector, 0);
  Put(image, 0, {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1});
  Put(image, kSector, {0xEC, 0xA5});  // a Word stream right after the header
  {
    auto source = test::SourceOver(image);
    ASSERT_TRUE(CheckSignatureByExtension(image.data(), kSector, "doc", *source, kSector, 0));
  }
  // Eight bytes are too few for the compound file magic row, so the
  // compound document rows read the next sector.
  int row = -1;
  EXPECT_EQ(DetectFileType(image.data(), 8, &row), 0);
  EXPECT_EQ(row, 37);
  DetachSignatureSource();
  EXPECT_EQ(DetectFileType(image.data(), 8, &row), 2);  // nothing to read: a plain compound file
}

TEST(SignatureLength, RejectsSectorSizesTheWorkBufferCannotHold) {
  std::vector<uint8_t> image = Image(4);
  Put(image, 0, {0x1A, 0x45, 0xDF, 0xA3});
  auto source = test::SourceOver(image);
  IdentifiedFile file;
  EXPECT_EQ(IdentifyHeaderSector(0, *source, image.data(), kSector, 0, 0, 4, -1, 0, file), kNotCarvable);
  EXPECT_EQ(IdentifyHeaderSector(131072, *source, image.data(), kSector, 0, 0, 4, -1, 0, file), kNotCarvable);
  EXPECT_TRUE(file.name.empty());
}

}  // namespace
}  // namespace zelvo
