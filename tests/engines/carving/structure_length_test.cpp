// Carved files end where their own structure says: real files of many kinds,
// made at test time by the tools that write them, laid on a raw medium with
// random bytes between them, are carved to their exact length; cut and
// corrupt ones fall back to the catalogue's rule without reading outside
// the medium.
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "engines/carving/container_length.h"
#include "engines/deep/deep_coordinator.h"
#include "engines/recovery/recover_naming.h"
#include "storage/medium.h"
#include "tests/support/media_samples.h"
#include "tests/support/test_support.h"

namespace zelvo {
namespace {

namespace fs = std::filesystem;

// Each row becomes one sample file. Setup replaces OUT with the quoted path and runs the script in
// sh, and a non-zero exit status or an empty output file fails the setup. Rows that leave out the
// last member are held to a byte-exact length.
struct Recipe {
  const char* file;       // name of the sample; its extension is what the carved file must be called
  const char* script;     // shell commands writing OUT (the sample's path) in the folder W
  bool exactLength = true;  // false: the format states a length past the file's last byte
};

// Several writers and settings per kind.
const std::vector<Recipe>& Recipes() {
  // File names must differ from row to row: all samples are written into one folder, and Sample()
  // returns the first with a matching name.
  static const std::vector<Recipe> kRecipes = {
      {"plain.jpg", "convert -size 320x240 plasma:fractal -quality 85 OUT"},
      {"exif.jpg",
       "convert -size 320x240 plasma: -quality 90 OUT && convert -size 160x120 plasma: $W/thumb.jpg && "
       "exiftool -q -overwrite_original '-ThumbnailImage<=$W/thumb.jpg' -Make=Camera OUT"},
      {"gradient.png", "convert -size 96x64 gradient:red-blue OUT"},
      {"text.png", "convert -size 80x40 plasma: -set comment 'a comment chunk' OUT"},
      {"plasma.gif", "convert -size 64x48 plasma: OUT"},
      {"plain.bmp", "convert -size 50x30 gradient:green-yellow BMP3:OUT"},
      {"strips.tif", "convert -size 200x100 plasma: -compress lzw -define tiff:rows-per-strip=8 OUT"},
      {"msb.tif", "convert -size 120x90 plasma: -endian MSB -compress none -define tiff:rows-per-strip=16 OUT"},
      {"rle.psd", "convert -size 120x80 plasma: OUT"},
      {"raw.psd", "convert -size 90x60 plasma: -compress none OUT"},
      {"clip.flv", "ffmpeg -loglevel error -f lavfi -i testsrc=size=64x48:rate=10:duration=1 -c:v flv -f flv OUT"},
      {"clip.mxf",
       "ffmpeg -loglevel error -f lavfi -i testsrc=size=64x48:rate=25:duration=1 -c:v mpeg2video -f mxf OUT"},
      {"clip.ts",
       "ffmpeg -loglevel error -f lavfi -i testsrc=size=64x48:rate=25:duration=1 -c:v mpeg2video -f mpegts OUT"},
      // Flash of version 5 and before is stored as it is.
      {"movie.swf",
       "ffmpeg -loglevel error -f lavfi -i testsrc=size=64x48:rate=10:duration=1 -c:v flv -f swf OUT && "
       "printf '\\005' | dd of=OUT bs=1 seek=3 conv=notrunc status=none"},
      {"clip.rmvb",
       "ffmpeg -loglevel error -f lavfi -i testsrc=size=64x48:rate=10:duration=1 -c:v rv10 -f rm OUT", false},
      {"fast.mp4",
       "ffmpeg -loglevel error -f lavfi -i testsrc=size=64x48:rate=10:duration=1 -c:v mpeg4 -movflags +faststart "
       "-f mp4 OUT"},
      {"fragments.mp4",
       "ffmpeg -loglevel error -f lavfi -i testsrc=size=64x48:rate=10:duration=1 -c:v mpeg4 "
       "-movflags +frag_keyframe+empty_moov -f mp4 OUT"},
      {"song.m4a", "ffmpeg -loglevel error -f lavfi -i sine=duration=1 -c:a aac -f mp4 OUT"},
      {"short.mp3", "ffmpeg -loglevel error -f lavfi -i sine=duration=0.2 -c:a libmp3lame -b:a 32k OUT"},
      {"tagged.mp3",
       "ffmpeg -loglevel error -f lavfi -i sine=duration=1 -c:a libmp3lame -b:a 64k -id3v2_version 3 "
       "-write_id3v1 1 -metadata title=sample OUT"},
      // The catalogue knows layer II streams by a stereo 384 kbit/s header.
      {"stereo.mp2",
       "ffmpeg -loglevel error -f lavfi -i sine=duration=0.5:sample_rate=48000 -ac 2 -c:a mp2 -b:a 384k -f mp2 OUT "
       "&& printf '\\000' | dd of=OUT bs=1 seek=3 conv=notrunc status=none"},
      {"tone.wav", "ffmpeg -loglevel error -f lavfi -i sine=duration=0.5 -ac 1 -ar 8000 OUT"},
      {"clip.avi", "ffmpeg -loglevel error -f lavfi -i testsrc=size=64x48:rate=10:duration=1 -c:v mpeg4 OUT"},
      {"files.zip", "head -c 20000 /dev/urandom > $W/r.bin && echo hi > $W/t.txt && cd $W && zip -q -X OUT t.txt r.bin"},
      {"stream.zip", "head -c 9000 /dev/urandom | zip -q - - > OUT"},
      {"letter.docx",
       "python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1],'w'); "
       "z.writestr('[Content_Types].xml','<Types/>'); z.writestr('word/document.xml','<w:document/>'*300); "
       "z.close()\" OUT"},
      {"fast.gz", "head -c 30000 /dev/urandom | gzip -1 > OUT"},
      {"best.gz", "seq 1 20000 | gzip -9 > OUT"},
      {"small.db",
       "sqlite3 OUT 'PRAGMA page_size=1024; create table t(x); insert into t values(randomblob(5000));'"},
      {"large.db",
       "sqlite3 OUT 'PRAGMA page_size=8192; create table t(x); insert into t values(randomblob(20000));'"},
      {"pack.7z", "head -c 7000 /dev/urandom > $W/s.bin && 7z a -bd -bso0 OUT $W/s.bin"},
      {"pack.cab", "head -c 5000 /dev/urandom > $W/c.bin && gcab -c OUT $W/c.bin"},
      {"update.pdf",
       "python3 -c \"import sys\n"
       "o=[b'<< /Type /Catalog /Pages 2 0 R >>',b'<< /Type /Pages /Kids [] /Count 0 >>']\n"
       "d=b'%PDF-1.4\\n'; p=[]\n"
       "for i,x in enumerate(o,1): p.append(len(d)); d+=b'%d 0 obj\\n%s\\nendobj\\n'%(i,x)\n"
       "x=len(d); d+=b'xref\\n0 3\\n0000000000 65535 f \\n'+b''.join(b'%010d 00000 n \\n'%q for q in p)\n"
       "d+=b'trailer\\n<< /Size 3 /Root 1 0 R >>\\nstartxref\\n%d\\n%%%%EOF\\n'%x\n"
       "u=len(d); d+=b'3 0 obj\\n<< /Producer (again) >>\\nendobj\\n'; y=len(d)\n"
       "d+=b'xref\\n3 1\\n%010d 00000 n \\ntrailer\\n<< /Size 4 /Root 1 0 R /Prev %d >>\\nstartxref\\n%d\\n"
       "%%%%EOF\\n'%(u,x,y)\n"
       "open(sys.argv[1],'wb').write(d)\" OUT"},
  };
  return kRecipes;
}

// Empty when every listed tool is found, otherwise the reason built from the first missing one.
// Suite setup and per-test setup both ask it, so they agree on whether samples exist. A recipe
// that needs a further tool needs that tool in this list too.
std::string ToolsUnavailable() {
  for (const char* tool : {"convert", "ffmpeg", "exiftool", "zip", "gzip", "sqlite3", "7z", "gcab", "python3"}) {
    if (!test::HaveTool(tool)) return std::string("needs ") + tool;
  }
  return {};
}

// Takes what follows the last dot, so "plain.jpg" gives "jpg". Without a dot, rfind returns npos,
// adding 1 wraps to 0, and the whole name comes back.
std::string ExtensionOf(const std::string& file) { return file.substr(file.rfind('.') + 1); }

// The samples are made once and shared by all tests of the fixture. A test that wants to damage a
// file must work on its own copy of the bytes, or the tests after it would see the damage.
class StructureLength : public testing::Test {
 protected:
  // Returns early when a tool is missing and leaves samples_ empty; SetUp then skips each test. A
  // failed ASSERT here leaves this function at once, so later recipes are not run.
  static void SetUpTestSuite() {
    if (!ToolsUnavailable().empty()) return;
    folder_ = std::make_unique<test::TempDir>();
    for (const Recipe& recipe : Recipes()) {
      test::MediaSample sample;
      sample.extension = ExtensionOf(recipe.file);
      sample.exactLength = recipe.exactLength;
      sample.path = *folder_ / recipe.file;
      std::string script = recipe.script;
      // A script may name OUT several times: the movie.swf recipe writes it with ffmpeg and then
      // patches one byte with dd. The loop runs until no OUT is left, and the single quotes keep a
      // path with spaces one shell word.
      for (size_t at; (at = script.find("OUT")) != std::string::npos;) script.replace(at, 3, "'" + sample.path.string() + "'");
      // W is set as a command of its own, ended by the semicolon. Written as a prefix to the first
      // command, it would not be set yet when the shell expands $W in that command's arguments.
      const test::ToolResult made = test::RunTool({"sh", "-c", "W='" + folder_->path().string() + "'; " + script});
      ASSERT_EQ(made.exitCode, 0) << recipe.file << ": " << made.output;
      sample.bytes = test::ReadFileBytes(sample.path);
      ASSERT_FALSE(sample.bytes.empty()) << recipe.file;
      samples_.push_back(std::move(sample));
    }
  }
  static void TearDownTestSuite() {
    samples_.clear();
    folder_.reset();
  }
  // Skipping here keeps the test body from running, so bodies can count on samples_ having been
  // filled.
  void SetUp() override {
    if (const std::string why = ToolsUnavailable(); !why.empty()) GTEST_SKIP() << why;
  }

  static std::unique_ptr<test::TempDir> folder_;
  static std::vector<test::MediaSample> samples_;
};
std::unique_ptr<test::TempDir> StructureLength::folder_;
std::vector<test::MediaSample> StructureLength::samples_;

// Lays every sample on one raw image, scans it through the engine as a user's image would be, and
// checks three things: each sample is found at its sector, its recovered bytes match, and nothing
// else was carved.
TEST_F(StructureLength, EveryKindIsCarvedToItsOwnEndAndRecoveredByteIdentical) {
  test::ScopedDataHome home;
  test::TempDir dir;
  // These pointers refer to elements of samples_, and the placed files lead back to them, so
  // samples_ must not change while the test runs.
  std::vector<const test::MediaSample*> order;
  for (const test::MediaSample& sample : samples_) order.push_back(&sample);
  std::vector<uint8_t> image = test::PatternBytes(32 * 512, 3);
  const std::vector<test::PlacedFile> placed = test::LaySamples(image, image.size(), order, 17);
  const std::vector<uint8_t> tail = test::PatternBytes(64 * 1024, 9);
  // Another 64 KiB (128 sectors) follows the last sample, so it does not end where the medium
  // does. A carver that merely ran to the end of the image would get its size wrong.
  image.insert(image.end(), tail.begin(), tail.end());
  test::WriteFileBytes(dir / "raw.img", image);

  CProfessionalRecovery engine;
  ASSERT_EQ(engine.OpenImageFile(dir / "raw.img", 'Z'), 0);
  ASSERT_EQ(engine.Scan(std::nullopt), 0);
  std::vector<FoundFileRecord> root;
  ASSERT_EQ(engine.ListFolder(nullptr, 0, root), 0);
  // Keyed by start sector, the value the placed files are looked up by. If two records share a
  // location, emplace keeps the first and ignores the other.
  std::map<uint64_t, FoundFileRecord> found;
  for (const FoundFileRecord& record : root) found.emplace(record.location, record);

  for (const test::PlacedFile& file : placed) {
    const test::MediaSample& sample = *file.sample;
    SCOPED_TRACE(sample.path.filename().string());
    const auto it = found.find(file.sector);
    ASSERT_NE(it, found.end()) << "not carved";
    const FoundFileRecord& record = it->second;
    // The name is the start sector plus the sample's extension: plain.jpg laid at sector 40 must
    // come back as "40.jpg".
    EXPECT_EQ(record.Name(), std::to_string(file.sector) + "." + sample.extension);
    // For these records dataStart holds a marker for how the end was found. Checking it catches a
    // size that is right only because the catalogue's fallback rule happened to give it.
    EXPECT_EQ(record.dataStart, kCarvedEndByStructure);
    const fs::path out = dir / "out" / std::string(record.Name());
    ASSERT_EQ(engine.RecoverFile(record, out, CountSeparators(dir.path())), 0);
    const std::vector<uint8_t> recovered = test::ReadFileBytes(out);
    if (sample.exactLength) {
      EXPECT_EQ(record.size, sample.bytes.size());
      EXPECT_TRUE(recovered == sample.bytes);
    } else {
      // The stated length runs past the real last byte, so only the beginning can be compared. The
      // size check must come first and be fatal, because std::equal would otherwise read beyond a
      // shorter recovered buffer.
      ASSERT_GE(recovered.size(), sample.bytes.size());
      EXPECT_TRUE(std::equal(sample.bytes.begin(), sample.bytes.end(), recovered.begin()));
    }
  }
  // Nothing spurious: every carved file starts where a sample does.
  size_t spurious = 0;
  for (const auto& [sector, record] : found) {
    // none_of yields a bool, which adds 1 for each carved sector where no sample was laid. A
    // picture embedded in another sample, such as the thumbnail in exif.jpg, would be counted if
    // it were carved separately.
    spurious += std::none_of(placed.begin(), placed.end(), [&](const test::PlacedFile& f) { return f.sector == sector; });
  }
  EXPECT_EQ(spurious, 0u);
}

// The result refers into the given vector. An unknown name is recorded as a failure, but a
// reference must still be returned, so the first sample stands in; the vector must therefore not
// be empty.
const test::MediaSample& Sample(const std::vector<test::MediaSample>& samples, const std::string& file) {
  for (const test::MediaSample& sample : samples) {
    if (sample.path.filename() == file) return sample;
  }
  ADD_FAILURE() << "no sample " << file;
  return samples.front();
}

TEST_F(StructureLength, CutAndCorruptFilesGiveNoStructureLength) {
  struct Case {
    const char* file;
    int32_t typeId;
    // Changes the sample's bytes; the structure must then state no end.
    std::function<void(std::vector<uint8_t>&)> damage;
  };
  // Keeps the first half, rounded down, so the header still identifies the kind while the end of
  // the file is gone.
  const auto cut = [](std::vector<uint8_t>& b) { b.resize(b.size() / 2); };
  // Writes the value with its highest byte first: 0x7FFFFF00 at offset 8 becomes 7F FF FF 00 in
  // bytes 8 to 11, where a PNG's first chunk length follows the 8-byte signature. The vector must
  // hold at least four bytes from that offset.
  const auto setBe32 = [](std::vector<uint8_t>& b, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
  };
  const std::vector<Case> cases = {
      {"plain.jpg", 10, cut},
      {"gradient.png", 30, cut},
      // The first chunk's length points past the medium.
      {"gradient.png", 30, [&](std::vector<uint8_t>& b) { setBe32(b, 8, 0x7FFFFF00); }},
      // A bit flipped in the header chunk breaks its CRC.
      {"gradient.png", 30, [](std::vector<uint8_t>& b) { b[20] ^= 1; }},
      {"strips.tif", 32, cut},
      {"rle.psd", 28, cut},
      {"clip.flv", 27, [](std::vector<uint8_t>& b) { b.resize(13); }},
      {"clip.mxf", 48, cut},
      {"movie.swf", 26, cut},
      {"files.zip", 35, cut},
      {"letter.docx", 1, cut},
      {"fast.gz", 36, cut},
      {"small.db", 39, cut},
      {"pack.7z", 34, [](std::vector<uint8_t>& b) { b[13] ^= 0x40; }},  // the start header's CRC no longer holds
      {"update.pdf", 8, cut},
      {"fast.mp4", 18, cut},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " type " + std::to_string(c.typeId));
    std::vector<uint8_t> bytes = Sample(samples_, c.file).bytes;
    // Without this check, a sample that could never be measured would also give 0 after the
    // damage, and the case would pass without testing anything.
    ASSERT_NE(test::StructureLengthAtStart(c.typeId, bytes, test::PatternBytes(4096, 1)), 0u) << "the whole sample measures";
    c.damage(bytes);
    EXPECT_EQ(test::StructureLengthAtStart(c.typeId, bytes), 0u);
  }
}

TEST_F(StructureLength, AnIncrementalUpdateCutOffLeavesTheFirstRevision) {
  std::vector<uint8_t> pdf = Sample(samples_, "update.pdf").bytes;
  const std::string text(pdf.begin(), pdf.end());
  // The file holds two end markers and find stops at the first. Adding 6 steps over the five
  // characters and the newline, so a marker at offset 300 gives a first revision of 306 bytes.
  const size_t firstEnd = text.find("%%EOF\n") + 6;
  EXPECT_EQ(test::StructureLengthAtStart(8, pdf, test::PatternBytes(1024, 2)), pdf.size());
  // The last 40 bytes hold the second revision's startxref, its offset, its end marker and part of
  // its trailer dictionary. The update's objects remain, but the only complete ending left is the
  // first one.
  pdf.resize(pdf.size() - 40);
  EXPECT_EQ(test::StructureLengthAtStart(8, pdf, test::PatternBytes(1024, 2)), firstEnd);
}

TEST(StructureLengthHostile, LoopsAndHugeCountsEndBounded) {
  // A TIFF whose directory names itself as the next one.
  std::vector<uint8_t> tiff = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x00, 0x01, 3, 0, 1, 0, 0, 0, 8, 0, 0, 0, 8, 0, 0, 0};
  // 8 header bytes, a 2-byte entry count, one 12-byte entry and the 4-byte link make 26. The link
  // holds 8, the directory's own offset, so a reader that followed it without remembering visited
  // directories would not finish.
  EXPECT_EQ(test::StructureLengthAtStart(32, tiff), 26u);
  // A zip end record whose central directory claims the whole 4 GiB.
  std::vector<uint8_t> zip = {'P', 'K', 3, 4};
  zip.resize(64, 0);
  // The record starts at offset 64, the same value it gives as the directory's offset (0x40). Its
  // directory size is 0xFFFFFFFE, and adding 0x40 gives 0x10000003E, which cut to 32 bits would be
  // a harmless-looking 62. The bounds check therefore has to be done in a wider type.
  const std::vector<uint8_t> end = {'P', 'K', 5, 6, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF,
                                    0x40, 0, 0, 0, 0, 0};
  zip.insert(zip.end(), end.begin(), end.end());
  EXPECT_EQ(test::StructureLengthAtStart(35, zip), 0u);
  // A compound file whose FAT sector count exceeds the medium.
  std::vector<uint8_t> compound = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  compound.resize(512, 0);
  // A sector shift of 9 means sectors of 1 << 9 = 512 bytes, so the header fills the whole medium.
  compound[30] = 9;
  // Bytes 44 to 47 are a little-endian count, here 0x00FFFFFF or 16777215 FAT sectors. At 512
  // bytes each that is almost 8 GiB, claimed by a file of one sector.
  compound[44] = 0xFF;
  compound[45] = 0xFF;
  compound[46] = 0xFF;
  EXPECT_EQ(test::StructureLengthAtStart(0, compound), 0u);
}

// Camera streams of 192-byte packets (a time code before each 188-byte
// packet), as the catalogue recognises them: a PAT, then program packets.
TEST(StructureLengthBdav, PacketsRunToTheLastPacketOfTheStream) {
  std::vector<uint8_t> stream;
  for (int i = 0; i < 40; ++i) {
    // Bytes not set below stay 0xFF and serve as filler for the rest of the packet.
    std::vector<uint8_t> packet(192, 0xFF);
    packet[0] = packet[1] = packet[2] = packet[3] = 0;
    packet[4] = 0x47;
    // Packet 0 carries the PAT on PID 0; after it, odd packets use 0x100 and even ones 0x1011.
    const uint16_t pid = i == 0 ? 0 : (i % 2 ? 0x100 : 0x1011);
    // The shift binds tighter than the OR, so the PID's high bits join the 0x40 payload start
    // flag. PID 0x1011 gives 0x50 here and 0x11 in the next byte.
    packet[5] = static_cast<uint8_t>(0x40 | pid >> 8);
    packet[6] = static_cast<uint8_t>(pid);
    packet[7] = 0x10;
    if (i == 0) {
      // The leading zero is the pointer field, so the section begins at the very next byte. The
      // low 12 bits of 0xB0 0x11 give its length, 17.
      const uint8_t pat[] = {0x00, 0x00, 0xB0, 0x11, 0x00, 0x00, 0xC1, 0x00};
      std::copy(std::begin(pat), std::end(pat), packet.begin() + 8);
    }
    stream.insert(stream.end(), packet.begin(), packet.end());
  }
  // 40 packets of 192 bytes are 7680. The pattern bytes passed along must not be counted as
  // further packets.
  EXPECT_EQ(test::StructureLengthAtStart(47, stream, test::PatternBytes(4096, 4)), 40u * 192);
}

}  // namespace
}  // namespace zelvo
