// The first-byte dispatch of DetectFileType answers exactly as the walk
// over every row in table order, over real, random and near-header sectors.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <vector>

#include "engines/carving/signature_catalogue.h"
#include "tests/support/sample_image.h"
#include "tests/support/signature_fixtures.h"

namespace zelvo {
namespace {

// Leading bytes of every kind, so that random sectors reach the detectors'
// later tests and not only their first compare.
const std::vector<std::vector<uint8_t>> kPrefixes = {
    {0, 0, 1, 0xBA},
    {0, 0, 1, 0xB3},
    {0, 0, 0, 0x18, 'f', 't', 'y', 'p'},
    {'.', 'R', 'M', 'F'},
    {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C},
    {'F', 'W', 'S'},
    {'C', 'W', 'S'},
    {'R', 'I', 'F', 'F'},
    {'F', 'L', 'V', 1},
    {0x1A, 0x45, 0xDF, 0xA3},
    {0x47},
    {0x06, 0x0E, 0x2B, 0x34},
    {'I', 'D', '3'},
    {'M', 'T', 'h', 'd', 0, 0, 0, 6},
    {'M', 'A', 'C', ' '},
    {'m', 'o', 'o', 'v'},
    {0xFF, 0xFD, 0xE4, 0x00},
    {'M', 'M', 'M', 'D'},
    {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1},
    {'G', 'I', 'F', '8'},
    {'B', 'M'},
    {0xFF, 0xD8, 0xFF, 0xE0},
    {0xFF, 0xD8, 0xFF, 0xE1},
    {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A},
    {'8', 'B', 'P', 'S'},
    {'M', 'M', 0, 0x2A},
    {'I', 'I', 0x2A, 0},
    {0, 0, 1, 0},
    {'P', 'K', 3, 4},
    {'%', 'P', 'D', 'F', '-'},
    {0x1F, 0x8B, 0x08},
    {0x37, 0x7A, 0xBC, 0xAF, 0x27},
    {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00},
    {'M', 'S', 'C', 'F'},
    {'M', 'Z'},
    {0xFE, 0xEF, 0, 0},
    {'S', 'Q', 'L', 'i', 't', 'e'},
    {0xCF, 0xAD, 0x12, 0xFE},
    {'!', 'B', 'D', 'N'},
    {0, 1, 0, 0},
    {0, 0, 0, 0x18, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm'},
    {0, 0, 0, 0x18, 'f', 't', 'y', 'p', '3', 'g', 'p', '4'},
    {0, 0, 0, 0x18, 'f', 't', 'y', 'p', 'q', 't', ' ', ' '},
    {0, 0, 0, 0, 0x47, 0x40, 0, 0x10, 0, 0, 0xB0, 0x11, 0, 0, 0xC1, 0},
    {'P', 'K', 3, 4, 20, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 19, 0, 0, 0, 0,
     '[', 'C', 'o', 'n', 't', 'e', 'n', 't', '_', 'T', 'y', 'p', 'e', 's', ']', '.', 'x', 'm', 'l'},
    // The kinds after the first catalogue's rows.
    {0, 0, 0, 0x18, 'f', 't', 'y', 'p', 'X', 'A', 'V', 'C'},
    {0, 0, 0, 0x18, 'f', 't', 'y', 'p', 'h', 'e', 'i', 'c'},
    {0, 0, 0, 0x18, 'f', 't', 'y', 'p', 'm', 'i', 'f', '1'},
    {0, 0, 0, 0x18, 'f', 't', 'y', 'p', 'a', 'v', 'i', 'f'},
    {0, 0, 0, 0x18, 'f', 't', 'y', 'p', 'c', 'r', 'x', ' '},
    {0x12, 0x34, 0x56, 0x78, 0x47, 0x40, 0, 0x10, 0, 0, 0xB0, 0x0D, 0, 1, 0xC1, 0},
    {0, 0, 0, 0, 0x47, 0x40, 0x11, 0x10, 0, 0x42, 0xF0, 0x25},
    {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8'},
    {0, 0, 0, 0x0C, 'J', 'X', 'L', ' ', 0x0D, 0x0A, 0x87, 0x0A},
    {0xFF, 0x0A},
    {'I', 'I', 0x2A, 0, 0x10, 0, 0, 0, 'C', 'R', 2, 0},
    {'I', 'I', 'R', 'O'},
    {'I', 'I', 'U', 0, 0x18, 0, 0, 0},
    {'F', 'U', 'J', 'I', 'F', 'I', 'L', 'M', 'C', 'C', 'D', '-', 'R', 'A', 'W', ' '},
    {'f', 'L', 'a', 'C', 0, 0, 0, 34},
    {'O', 'g', 'g', 'S', 0, 2},
    {'F', 'O', 'R', 'M', 0, 0, 0, 0, 'A', 'I', 'F', 'F'},
    {0xFF, 0xF1, 0x50, 0x80},
    {'#', '!', 'A', 'M', 'R', '\n'},
};

void ExpectSameAnswer(const uint8_t* sector, size_t length, const char* what) {
  int dispatchRow = -1, walkRow = -1;
  const FileTypeId dispatch = DetectFileType(sector, length, &dispatchRow);
  const FileTypeId walk = DetectFileTypeByTableWalk(sector, length, &walkRow);
  ASSERT_EQ(dispatch, walk) << what;
  ASSERT_EQ(dispatchRow, walkRow) << what;
}

TEST(SignatureDispatch, AnswersAsTheTableWalk) {
  std::vector<test::SampleFile> samples;
  const std::filesystem::path dir = std::filesystem::path(ZELVO_SOURCE_DIR) / "tests/samples/files";
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    samples.push_back({entry.path().filename().string(), test::SlurpFile(entry.path())});
  }
  ASSERT_FALSE(samples.empty());
  test::SampleImage image = test::LayOutSamples(samples, 5, 2);
  // Random sectors, and random sectors that open like each kind, go after
  // the samples on the same medium.
  std::mt19937 random(11);
  for (int i = 0; i < 4000; ++i) {
    std::vector<uint8_t> sector(512);
    for (uint8_t& byte : sector) byte = static_cast<uint8_t>(random());
    const std::vector<uint8_t>& prefix = kPrefixes[i % kPrefixes.size()];
    if (i % 4 != 0) std::copy(prefix.begin(), prefix.end(), sector.begin());
    // Rules that look past the first byte must not depend on it.
    if (i % 5 == 0) sector[0] = static_cast<uint8_t>(random());
    // Some keep a grid of transport packets or a zip entry name to get deep.
    if (i % 7 == 0) {
      for (size_t at = 0; at < 512; at += 188) sector[at] = 0x47;
    }
    if (i % 11 == 0) test::Put(sector, 30, test::Bytes("word/"));
    image.bytes.insert(image.bytes.end(), sector.begin(), sector.end());
  }
  // A package whose first signature is damaged is still known by the name
  // of its first entry, and its next entry names a Word part.
  std::vector<uint8_t> damaged(512, 0);
  test::Put(damaged, 31, test::Bytes("[Content_Types].xml"));
  test::Put(damaged, 100, {'P', 'K', 3, 4});
  test::Put(damaged, 130, test::Bytes("word/document.xml"));
  image.bytes.insert(image.bytes.end(), damaged.begin(), damaged.end());
  auto source = test::SourceOver(image.bytes);
  SignatureScanContext& context = SignatureContext();
  context.sectorSize = 512;
  context.source = *source;
  ClearTransportStreamRanges();
  context.tsRanges.push_back({100, 140});
  for (bool tsFlag : {true, false}) {
    for (bool bdavFlag : {false, true}) {
      context.transportStreamFlag = tsFlag;
      context.bdavFlag = bdavFlag;
      for (uint64_t sector = 0; sector < source->totalSectors; ++sector) {
        context.startSector = context.currentSector = sector;
        const uint8_t* bytes = image.bytes.data() + sector * 512;
        ExpectSameAnswer(bytes, 512, "whole sector");
        ExpectSameAnswer(bytes, 7 + sector % 60, "short buffer");
      }
    }
  }
  ClearTransportStreamRanges();
}

}  // namespace
}  // namespace zelvo
