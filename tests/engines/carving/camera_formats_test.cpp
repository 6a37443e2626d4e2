// The kinds phones, cameras and music libraries write today, made at test
// time by their own writers (ffmpeg, ImageMagick) or, where no encoder is
// at hand, built from their published layouts: laid on a raw medium with
// random gaps and a random tail, deep-scanned, each is carved at its sector
// under its own extension, ended by its structure and recovered
// byte-identical; cut copies state no end and fall back to the boundary.
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "engines/carving/container_length.h"
#include "engines/carving/signature_catalogue.h"
#include "engines/deep/deep_coordinator.h"
#include "engines/recovery/file_categories.h"
#include "engines/recovery/recover_naming.h"
#include "storage/medium.h"
#include "tests/support/image_tools.h"
#include "tests/support/media_samples.h"
#include "tests/support/test_support.h"

namespace zelvo {
namespace {

namespace fs = std::filesystem;

struct Recipe {
  const char* file;    // its extension is the name the carved file must get
  const char* script;  // shell commands writing OUT
  int32_t typeId;      // the kind its header is detected as
  // Frame chains state no total: a cut copy ends where its frames do.
  bool chain = false;
};

#define FF "ffmpeg -loglevel error -f lavfi "
#define VIDEO "-i testsrc=size=64x48:rate=10:duration=1 "
#define SOUND "-i sine=duration=1 "
#define BUILT "python3 " ZELVO_SOURCE_DIR "/tests/support/make_camera_files.py "

const std::vector<Recipe>& Recipes() {
  static const std::vector<Recipe> kRecipes = {
      {"hevc.mp4", FF VIDEO "-c:v libx265 -x265-params log-level=none -f mp4 OUT", 18},
      {"hevc.mov", FF VIDEO "-c:v libx265 -x265-params log-level=none -tag:v hvc1 -f mov OUT", 17},
      {"camera.mp4", FF VIDEO "-c:v mpeg4 -brand XAVC -f mp4 OUT", 18},
      {"action.mp4", FF VIDEO "-c:v mpeg4 -brand avc1 -f mp4 OUT", 18},
      {"clip.webm", FF VIDEO "-c:v libvpx-vp9 -b:v 50k -f webm OUT", 19},
      {"clip.mts", FF VIDEO "-c:v mpeg2video -f mpegts -mpegts_m2ts_mode 1 OUT", 47, true},
      {"song.flac", FF SOUND "-c:a flac OUT", 59},
      {"song.ogg", FF SOUND "-c:a libvorbis OUT", 60},
      {"song.opus", FF SOUND "-c:a libopus OUT", 61},
      {"song.aiff", FF SOUND "-c:a pcm_s16be -f aiff OUT", 62},
      {"song.aifc", FF SOUND "-c:a pcm_alaw -f aiff OUT", 63},
      {"song.aac", FF SOUND "-c:a aac -f adts OUT", 64, true},
      {"song.m4a", FF SOUND "-c:a aac -f ipod OUT", 18},
      {"photo.heic", "convert -size 64x48 plasma: OUT", 50},
      {"photo.avif", "convert -size 64x48 plasma: OUT", 52},
      {"photo.webp", "convert -size 64x48 plasma: OUT", 54},
      {"lossless.webp", "convert -size 64x48 plasma: -define webp:lossless=true OUT", 54},
      {"shot.cr2", BUILT "cr2 OUT", 32},
      {"shot.nef", BUILT "nef OUT", 32},
      {"shot.arw", BUILT "arw OUT", 32},
      {"shot.dng", BUILT "dng OUT", 32},
      {"shot.pef", BUILT "pef OUT", 32},
      {"shot.orf", BUILT "orf OUT", 56},
      {"shot.rw2", BUILT "rw2 OUT", 57},
      {"shot.raf", BUILT "raf OUT", 58},
      {"shot.cr3", BUILT "cr3 OUT", 53},
      {"voice.amr", BUILT "amr OUT", 65, true},
      {"boxed.jxl", BUILT "jxl OUT", 55},
  };
  return kRecipes;
}

std::string ToolsUnavailable() {
  for (const char* tool : {"convert", "ffmpeg", "python3"}) {
    if (!test::HaveTool(tool)) return std::string("needs ") + tool;
  }
  return {};
}

struct Sample {
  const Recipe* recipe;
  test::MediaSample media;
};

class CameraFormats : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!ToolsUnavailable().empty()) return;
    folder_ = std::make_unique<test::TempDir>();
    for (const Recipe& recipe : Recipes()) {
      Sample sample{&recipe, {}};
      const std::string file = recipe.file;
      sample.media.extension = file.substr(file.rfind('.') + 1);
      sample.media.exactLength = true;
      sample.media.path = *folder_ / file;
      std::string script = recipe.script;
      for (size_t at; (at = script.find("OUT")) != std::string::npos;) {
        script.replace(at, 3, "'" + sample.media.path.string() + "'");
      }
      const test::ToolResult made = test::RunTool({"sh", "-c", script});
      ASSERT_EQ(made.exitCode, 0) << file << ": " << made.output;
      sample.media.bytes = test::ReadFileBytes(sample.media.path);
      ASSERT_FALSE(sample.media.bytes.empty()) << file;
      samples_.push_back(std::move(sample));
    }
  }
  static void TearDownTestSuite() {
    samples_.clear();
    folder_.reset();
  }
  void SetUp() override {
    if (const std::string why = ToolsUnavailable(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(samples_.size(), Recipes().size());
  }

  static std::unique_ptr<test::TempDir> folder_;
  static std::vector<Sample> samples_;
};
std::unique_ptr<test::TempDir> CameraFormats::folder_;
std::vector<Sample> CameraFormats::samples_;

struct Scan {
  std::map<uint64_t, FoundFileRecord> found;
  std::unique_ptr<CProfessionalRecovery> engine;
};

Scan DeepScan(const fs::path& image) {
  Scan scan;
  scan.engine = std::make_unique<CProfessionalRecovery>();
  EXPECT_EQ(scan.engine->OpenImageFile(image, 'Z'), 0);
  EXPECT_EQ(scan.engine->Scan(std::nullopt), 0);
  std::vector<FoundFileRecord> root;
  EXPECT_EQ(scan.engine->ListFolder(nullptr, 0, root), 0);
  for (const FoundFileRecord& record : root) scan.found.emplace(record.location, record);
  return scan;
}

TEST_F(CameraFormats, EachIsCarvedUnderItsOwnNameToItsEndAndRecoveredByteIdentical) {
  test::ScopedDataHome home;
  test::TempDir dir;
  std::vector<const test::MediaSample*> order;
  for (const Sample& sample : samples_) order.push_back(&sample.media);
  std::vector<uint8_t> image = test::PatternBytes(16 * 512, 21);
  std::vector<test::PlacedFile> placed = test::LaySamples(image, image.size(), order, 23);
  std::reverse(order.begin(), order.end());
  const std::vector<test::PlacedFile> again = test::LaySamples(image, image.size(), order, 29);
  placed.insert(placed.end(), again.begin(), again.end());
  const std::vector<uint8_t> tail = test::PatternBytes(64 * 1024, 31);
  image.insert(image.end(), tail.begin(), tail.end());
  test::WriteFileBytes(dir / "raw.img", image);

  const Scan scan = DeepScan(dir / "raw.img");
  for (const test::PlacedFile& file : placed) {
    const test::MediaSample& sample = *file.sample;
    SCOPED_TRACE(sample.path.filename().string() + " at sector " + std::to_string(file.sector));
    const auto it = scan.found.find(file.sector);
    ASSERT_NE(it, scan.found.end()) << "not carved";
    const FoundFileRecord& record = it->second;
    EXPECT_EQ(record.Name(), std::to_string(file.sector) + "." + sample.extension);
    EXPECT_EQ(record.dataStart, kCarvedEndByStructure);
    EXPECT_EQ(record.size, sample.bytes.size());
    const fs::path out = dir / "out" / std::string(record.Name());
    ASSERT_EQ(scan.engine->RecoverFile(record, out, CountSeparators(dir.path())), 0);
    EXPECT_TRUE(test::ReadFileBytes(out) == sample.bytes);
    EXPECT_NE(CategoryOfFileName(record.Name()), "others");
  }
  size_t spurious = 0;
  for (const auto& [sector, record] : scan.found) {
    const bool placedThere =
        std::any_of(placed.begin(), placed.end(), [&](const test::PlacedFile& f) { return f.sector == sector; });
    spurious += !placedThere;
    EXPECT_TRUE(placedThere) << record.Name();
  }
  EXPECT_EQ(spurious, 0u);
}

TEST_F(CameraFormats, CutCopiesStateNoEndAndAreCarvedToTheBoundary) {
  for (const Sample& sample : samples_) {
    SCOPED_TRACE(sample.recipe->file);
    std::vector<uint8_t> bytes = sample.media.bytes;
    ASSERT_EQ(test::StructureLengthAtStart(sample.recipe->typeId, bytes, test::PatternBytes(4096, 3)), bytes.size());
    // A copy cut short keeps its header but no longer holds its end.
    const size_t cut = bytes.size() * 2 / 3;
    bytes.resize(cut);
    const uint64_t length = test::StructureLengthAtStart(sample.recipe->typeId, bytes);
    if (sample.recipe->chain) {
      // Its last frame may take in the zeros that fill the cut's sector.
      EXPECT_GT(length, cut / 2);
      EXPECT_LE(length, (cut + 511) / 512 * 512);
    } else {
      EXPECT_EQ(length, 0u);
    }
  }
  // In a scan, a cut copy is still found and runs to the next file's header.
  test::ScopedDataHome home;
  test::TempDir dir;
  const Sample& flac = samples_[6];
  ASSERT_STREQ(flac.recipe->file, "song.flac");
  std::vector<uint8_t> cut(flac.media.bytes.begin(), flac.media.bytes.begin() + 8192);
  std::vector<uint8_t> image(8 * 512, 0);
  image.insert(image.end(), cut.begin(), cut.end());
  image.insert(image.end(), samples_[13].media.bytes.begin(), samples_[13].media.bytes.end());  // photo.heic
  image.resize((image.size() + 511) / 512 * 512 + 4096, 0);
  test::WriteFileBytes(dir / "cut.img", image);
  const Scan scan = DeepScan(dir / "cut.img");
  const auto it = scan.found.find(8);
  ASSERT_NE(it, scan.found.end());
  EXPECT_EQ(it->second.Name(), "8.flac");
  EXPECT_EQ(it->second.dataStart, kCarvedEndByBoundary);
  EXPECT_EQ(it->second.size, 8192u);
  EXPECT_EQ(scan.found.count(8 + 16), 1u);
}

}  // namespace
}  // namespace zelvo

namespace zelvo {
namespace {

std::vector<uint8_t> Sector(std::initializer_list<std::pair<size_t, std::vector<uint8_t>>> parts) {
  std::vector<uint8_t> sector = test::PatternBytes(4096, 41);
  for (const auto& [at, bytes] : parts) std::copy(bytes.begin(), bytes.end(), sector.begin() + static_cast<long>(at));
  return sector;
}
std::vector<uint8_t> Text(std::string_view text) { return {text.begin(), text.end()}; }

// What the newer detectors take and what they refuse, one sector each on a
// medium of its own: the brands that tell HEIF pictures apart, BDAV streams
// without a network entry, and the headers too weak to carve alone.
TEST(CameraFormatDetect, HeadersAndNearMisses) {
  const std::vector<uint8_t> ftypMif1 = {0, 0, 0, 0x18, 'f', 't', 'y', 'p', 'm', 'i', 'f', '1', 0, 0, 0, 0};
  const std::vector<uint8_t> pat = {0x47, 0x40, 0x00, 0x10, 0x00, 0x00, 0xB0, 0x0D, 0x00, 0x01, 0xC1, 0x00};
  const std::vector<uint8_t> sync = {0x47};
  const std::vector<uint8_t> adts = {0xFF, 0xF1, 0x50, 0x80, 0x2E, 0x7F, 0xFC};  // one frame of 369 bytes
  struct Case {
    const char* what;
    std::vector<uint8_t> sector;
    const char* extension;  // the row whose detector is asked by extension
    FileTypeId detected;    // what the sweep's detection gives
    bool byExtension;       // what the extension check says
  };
  const Case cases[] = {
      {"general brand, AV1 compatible", Sector({{0, ftypMif1}, {16, Text("mif1avif")}}), "avif", 52, true},
      {"general brand, HEVC compatible", Sector({{0, ftypMif1}, {16, Text("mif1heic")}}), "heic", 50, true},
      {"general brand alone", Sector({{0, ftypMif1}, {16, Text("mif1miaf")}}), "heif", 51, true},
      {"PAT without a network entry", Sector({{0, {1, 2, 3, 4}}, {4, pat}, {196, sync}, {388, sync}}), "m2ts", 47, true},
      {"PAT off the 192-byte grid", Sector({{0, {1, 2, 3, 4}}, {4, pat}, {196, {0x46}}, {388, sync}}), "m2ts",
       kNoFileType, false},
      // Twelve bits of sync: one header is not a stream.
      {"one ADTS header", Sector({{0, adts}}), "aac", kNoFileType, false},
      {"an Ogg page that begins no stream", Sector({{0, Text("OggS")}, {4, {0, 0}}, {18, {0, 0, 0, 0}}}), "ogg",
       kNoFileType, false},
      // Two bytes: taken when a file system names the file, never in a sweep.
      {"bare JPEG XL code stream", Sector({{0, {0xFF, 0x0A}}}), "jxl", kNoFileType, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CSectorSource source;
    OpenMediumSource(source, std::make_shared<MemoryMedium>(c.sector));
    IdentifiedFile found;
    FileTypeId detected = kNoFileType;
    IdentifyHeaderSector(512, source, c.sector.data(), 512, 0, 0, 8, -1, 0, found, &detected);
    EXPECT_EQ(detected, c.detected);
    EXPECT_EQ(CheckSignatureByExtension(c.sector.data(), 512, c.extension, source, 512, 0), c.byExtension);
  }
}

// Recordings of 188-byte packets on a FAT32 card that was quick-formatted:
// their directory entries went with the old root, so they are carved, each
// to where its own packets stop, and filed as video.
TEST(TransportStreamCarving, QuickFormattedCardGivesEachRecordingBackWhole) {
  ZELVO_REQUIRE_TOOL("mkfs.fat");
  ZELVO_REQUIRE_TOOL("mcopy");
  ZELVO_REQUIRE_TOOL("ffmpeg");
  test::ScopedDataHome home;
  test::TempDir dir;
  std::vector<std::vector<uint8_t>> recordings;
  for (int i = 0; i < 3; ++i) {
    const fs::path file = dir / ("rec" + std::to_string(i) + ".ts");
    const std::string duration = std::to_string(1 + i);
    const test::ToolResult made =
        test::RunTool({"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i",
                       "testsrc=size=64x48:rate=25:duration=" + duration, "-f", "lavfi", "-i",
                       "sine=duration=" + duration, "-c:v", "mpeg2video", "-c:a", "mp2", "-f", "mpegts", file.string()});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    recordings.push_back(test::ReadFileBytes(file));
  }
  const fs::path image = dir / "card.img";
  ASSERT_TRUE(test::MakeFatImage(image, {}));
  for (size_t i = 0; i < recordings.size(); ++i) {
    ASSERT_TRUE(test::FatWriteFile(test::FatVolume{image}, "/REC" + std::to_string(i) + ".TS", recordings[i]));
  }
  ASSERT_TRUE(test::MakeFatImage(image, {}));  // the quick format

  const Scan scan = DeepScan(image);
  std::vector<FoundFileRecord> transport;
  for (const auto& [sector, record] : scan.found) {
    if (LowercaseExtension(record.Name()) == "ts") transport.push_back(record);
  }
  ASSERT_EQ(transport.size(), recordings.size());
  for (size_t i = 0; i < transport.size(); ++i) {
    SCOPED_TRACE(transport[i].Name());
    EXPECT_EQ(CategoryOfFileName(transport[i].Name()), "video");
    EXPECT_EQ(transport[i].size, recordings[i].size());
    const fs::path out = dir / "out" / std::string(transport[i].Name());
    ASSERT_EQ(scan.engine->RecoverFile(transport[i], out, CountSeparators(dir.path())), 0);
    EXPECT_TRUE(test::ReadFileBytes(out) == recordings[i]);
  }
  // Back to back, the next recording carries the same PIDs: its counters,
  // starting afresh, end the first.
  std::vector<uint8_t> both = recordings[0];
  both.insert(both.end(), recordings[1].begin(), recordings[1].end());
  EXPECT_EQ(test::StructureLengthAtStart(20, both), recordings[0].size());
}

}  // namespace
}  // namespace zelvo
