// Real files written by Debian tools (tests/samples/make_samples.sh): each
// is detected as its kind, passes the extension check, and identified inside
// a raw image is named and measured as its row's rule says.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engines/carving/signature_catalogue.h"
#include "tests/support/sample_image.h"
#include "tests/support/signature_fixtures.h"

namespace zelvo {
namespace {

// How a carved sample's length comes out.
enum class Length {
  kExact,        // the rule knows the file's own length
  kToNextFile,   // a boundary scan: up to the next file that is detected
  kOneSector,    // the rule cannot know it and takes the header sector
  kNotCarvable,  // detected, but the kind has no length rule
  kNotDetected,  // the catalogue's rules do not recognise this writer's output
};

struct SampleCase {
  const char* file;
  FileTypeId type;
  size_t row;
  const char* extension;
  Length length;
};

// clang-format off
const SampleCase kSamples[] = {
    // This writer pads its program streams without an end code.
    {"sample.mpg", 15, 0, "mpg", Length::kToNextFile},
    {"sample.mp4", 18, 3, "mp4", Length::kToNextFile},
    {"sample.rm", 23, 4, "rm", Length::kToNextFile},
    {"sample.asf", 24, 6, "asf", Length::kExact},
    {"sample.ico", 46, 36, "ico", Length::kExact},
    {"sample.wmv", 24, 6, "wmv", Length::kExact},
    {"sample_cws.swf", 26, 9, "swf", Length::kOneSector},
    {"sample.avi", 22, 10, "avi", Length::kExact},
    {"sample.flv", 27, 11, "flv", Length::kToNextFile},
    {"sample.docx", 1, 52, "docx", Length::kNotCarvable},
    {"sample.3gp", 16, 12, "3gp", Length::kToNextFile},
    {"sample.mkv", 19, 13, "mkv", Length::kToNextFile},
    {"sample.ts", 20, 14, "ts", Length::kExact},
    {"sample.mxf", 48, 16, "mxf", Length::kToNextFile},
    {"sample.mp3", 12, 17, "mp3", Length::kExact},
    {"sample.xlsx", 4, 52, "xlsx", Length::kNotCarvable},
    {"sample.wav", 21, 20, "wav", Length::kExact},
    {"sample.mov", 17, 21, "mov", Length::kToNextFile},
    {"sample.mmf", 14, 23, "mmf", Length::kToNextFile},
    {"sample.doc", 44, 24, "doc", Length::kToNextFile},
    {"sample.gif", 31, 25, "gif", Length::kExact},
    {"sample.vob", 15, 0, "vob", Length::kToNextFile},
    {"sample.xls", 44, 24, "xls", Length::kToNextFile},
    {"sample.bmp", 29, 26, "bmp", Length::kExact},
    {"sample_jfif.jpg", 10, 28, "jpg", Length::kExact},
    {"sample.ppt", 44, 24, "ppt", Length::kToNextFile},
    {"sample_exif.jpg", 10, 28, "jpeg", Length::kExact},
    {"sample.png", 30, 32, "png", Length::kExact},
    {"sample.ole", 44, 24, "ole", Length::kToNextFile},
    {"sample.psd", 28, 33, "psd", Length::kToNextFile},
    {"sample.wma", 24, 6, "wma", Length::kExact},
    {"sample.tif", 32, 34, "tif", Length::kToNextFile},
    {"sample.pptx", 6, 52, "pptx", Length::kNotCarvable},
    {"sample.7z", 34, 73, "7z", Length::kNotCarvable},
    {"sample.gz", 36, 71, "gz", Length::kNotCarvable},
    {"sample.cab", 33, 76, "cab", Length::kNotCarvable},
    {"sample.exe", 41, 77, "exe", Length::kNotCarvable},
    {"sample.dll", 42, 77, "dll", Length::kNotCarvable},
    {"sample.db", 39, 81, "db", Length::kNotCarvable},
    {"sample.ttf", 45, 84, "ttf", Length::kNotCarvable},
    // This writer's BDAV stream opens with its service table and lists no
    // network in its PAT: the first catalogue's "mts" row refuses it, the
    // newer "m2ts" row takes it.
    {"sample.mts", 47, 86, "m2ts", Length::kToNextFile},
    // Uncompressed movies of version 6 and above are not Flash movies to
    // the catalogue; this writer's layer II frames carry the "original" bit.
    {"sample.swf", kNoFileType, kFileSignatureRowCount, "swf", Length::kNotDetected},
    {"sample.mp2", kNoFileType, kFileSignatureRowCount, "mp2", Length::kNotDetected},
    {"sample.zip", 35, 74, "zip", Length::kNotCarvable},
};
// clang-format on

std::filesystem::path SamplesDir() { return std::filesystem::path(ZELVO_SOURCE_DIR) / "tests/samples/files"; }

std::vector<test::SampleFile> LoadSamples() {
  std::vector<test::SampleFile> samples;
  for (const SampleCase& c : kSamples) {
    samples.push_back({c.file, test::SlurpFile(SamplesDir() / c.file)});
    EXPECT_FALSE(samples.back().bytes.empty()) << c.file;
  }
  return samples;
}

std::vector<uint8_t> FirstSector(const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> sector(bytes.begin(), bytes.begin() + std::min<size_t>(bytes.size(), 512));
  sector.resize(512, 0);
  return sector;
}

TEST(SignatureSamples, DetectedAsTheirKindAndPassTheirExtensionCheck) {
  const std::vector<test::SampleFile> samples = LoadSamples();
  for (size_t i = 0; i < samples.size(); ++i) {
    const SampleCase& c = kSamples[i];
    SCOPED_TRACE(c.file);
    std::vector<uint8_t> padded = samples[i].bytes;
    test::PadToSector(padded);
    auto source = test::SourceOver(padded);
    const std::vector<uint8_t> header = FirstSector(samples[i].bytes);
    // The extension check also points the detectors at this sample's medium.
    EXPECT_EQ(CheckSignatureByExtension(header.data(), header.size(), c.extension, *source, 512, 0),
              c.length != Length::kNotDetected);
    int row = -1;
    EXPECT_EQ(DetectFileType(header.data(), header.size(), &row), c.type);
    EXPECT_EQ(static_cast<size_t>(row), c.row);
  }
}

// The compound subtype decides the extension check: each sample passes as
// its own kind only, while detection calls all of them "fla".
TEST(SignatureSamples, CompoundFilesPassOnlyTheirOwnExtension) {
  const std::map<std::string, std::string> kinds = {
      {"sample.doc", "doc"}, {"sample.xls", "xls"}, {"sample.ppt", "ppt"}, {"sample.ole", "ole"}};
  for (const auto& [file, own] : kinds) {
    std::vector<uint8_t> bytes = test::SlurpFile(SamplesDir() / file);
    test::PadToSector(bytes);
    auto source = test::SourceOver(bytes);
    for (const char* extension : {"doc", "dot", "xls", "et", "ppt", "dps", "ole", "fla"}) {
      const bool same = extension == own || (own == "doc" && std::string(extension) == "dot") ||
                        (own == "xls" && std::string(extension) == "et") ||
                        (own == "ppt" && std::string(extension) == "dps") || std::string(extension) == "fla";
      EXPECT_EQ(CheckSignatureByExtension(bytes.data(), 512, extension, *source, 512, 0), same)
          << file << " as " << extension;
    }
  }
}

TEST(SignatureSamples, IdentifiedInARawImageWithTheirRowsLengths) {
  const std::vector<test::SampleFile> samples = LoadSamples();
  for (uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const test::SampleImage image = test::LayOutSamples(samples, seed, 6);
    auto source = test::SourceOver(image.bytes);
    ClearTransportStreamRanges();
    for (size_t p = 0; p < image.placed.size(); ++p) {
      const test::PlacedSample& placed = image.placed[p];
      const SampleCase& c = kSamples[placed.sample];
      SCOPED_TRACE(c.file);
      uint64_t nextDetected = image.bytes.size() / 512;
      for (size_t q = p + 1; q < image.placed.size(); ++q) {
        if (kSamples[image.placed[q].sample].type != kNoFileType) {
          nextDetected = image.placed[q].startSector;
          break;
        }
      }
      const uint8_t* header = image.bytes.data() + placed.startSector * 512;
      IdentifiedFile found;
      const int32_t result =
          IdentifyHeaderSector(512, *source, header, 512, placed.startSector, 0, source->totalSectors, -1, 0, found);
      if (c.length == Length::kNotCarvable || c.length == Length::kNotDetected) {
        EXPECT_EQ(result, kNotCarvable);
        EXPECT_TRUE(found.name.empty());
        continue;
      }
      ASSERT_EQ(result, kSuccess);
      EXPECT_EQ(found.name, std::to_string(placed.startSector) + "." + CanonicalExtension(c.type));
      EXPECT_EQ(found.typeId, c.type);
      switch (c.length) {
        case Length::kExact:
          EXPECT_EQ(found.length, samples[placed.sample].bytes.size());
          break;
        case Length::kToNextFile:
          EXPECT_EQ(found.length, (nextDetected - placed.startSector) * 512);
          break;
        case Length::kOneSector:
          EXPECT_EQ(found.length, 512u);
          break;
        default:
          break;
      }
    }
  }
}

// Sweeping every sector, as a carving scan does, finds the samples and
// nothing inside them.
TEST(SignatureSamples, SweepFindsEachCarvableSampleOnce) {
  const std::vector<test::SampleFile> samples = LoadSamples();
  const test::SampleImage image = test::LayOutSamples(samples, 9, 3);
  auto source = test::SourceOver(image.bytes);
  ClearTransportStreamRanges();
  std::map<uint64_t, std::string> expected;
  for (const test::PlacedSample& placed : image.placed) {
    const SampleCase& c = kSamples[placed.sample];
    if (c.length == Length::kNotCarvable || c.length == Length::kNotDetected) continue;
    expected[placed.startSector] = std::to_string(placed.startSector) + "." + CanonicalExtension(c.type);
  }
  std::map<uint64_t, std::string> found;
  for (uint64_t sector = 0; sector < source->totalSectors;) {
    IdentifiedFile file;
    const int32_t result = IdentifyHeaderSector(512, *source, image.bytes.data() + sector * 512, 512, sector, 0,
                                                source->totalSectors, -1, 0, file);
    if (result != kSuccess) {
      ++sector;
      continue;
    }
    found[sector] = file.name;
    sector += std::max<uint64_t>(1, (file.length + 511) / 512);
  }
  EXPECT_EQ(found, expected);
}

}  // namespace
}  // namespace zelvo
