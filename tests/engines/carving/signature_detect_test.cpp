// Header detection over hand-built headers of every kind, the extension
// check, row shadowing and the rules that look beyond the header sector.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engines/recovery/file_categories.h"
#include "engines/carving/signature_catalogue.h"
#include "tests/support/signature_fixtures.h"
#include "engines/recovery/file_icons.h"

namespace zelvo {
namespace {

using test::Bytes;
using test::Put;
using test::SourceOver;

// One header with the type, the catalogue row and an extension it must be accepted under. The
// extension need not be the type's canonical one: "vob" stands for type 15, whose canonical name
// is "mpeg".
struct HeaderCase {
  const char* name;
  std::vector<uint8_t> header;
  FileTypeId type;
  int row;
  const char* extension;  // for the extension check
};

std::vector<HeaderCase> HandBuiltHeaders() {
  std::vector<HeaderCase> cases;
  const auto add = [&](const char* name, std::initializer_list<std::pair<size_t, std::vector<uint8_t>>> parts,
                       FileTypeId type, int row, const char* extension, size_t size = 512) {
    // Bytes not named in `parts` stay zero, and several rules depend on that, such as those that
    // look at reserved or flag bytes.
    std::vector<uint8_t> header(size, 0);
    for (const auto& [offset, bytes] : parts) Put(header, offset, bytes);
    cases.push_back({name, std::move(header), type, row, extension});
  };
  // The second start code at 14 is the system header, which has to begin within the first 32
  // bytes.
  add("mpeg pack", {{0, {0, 0, 1, 0xBA}}, {14, {0, 0, 1, 0xBB}}}, 15, 0, "mpg");
  add("mpeg sequence", {{0, {0, 0, 1, 0xB3}}, {20, {0, 0, 1, 0xB8}}}, 15, 0, "vob");
  add("mp4", {{4, Bytes("ftypisom")}}, 18, 3, "mp4");
  add("mp4 mp42", {{4, Bytes("ftypmp42")}}, 18, 3, "mp4");
  add("realmedia", {{0, Bytes(".RMF")}}, 23, 4, "rm");
  add("asf", {{0, {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C}}},
      24, 6, "wma");
  add("swf", {{0, Bytes("FWS")}, {3, {5}}}, 26, 9, "swf");
  add("swf compressed", {{0, Bytes("CWS")}, {3, {10}}}, 26, 9, "swf");
  // The RIFF size in bytes 4 to 7 stays zero; what separates avi from wav is the form name at byte
  // 8.
  add("avi", {{0, Bytes("RIFF")}, {8, Bytes("AVI LIST")}}, 22, 10, "avi");
  add("flv", {{0, Bytes("FLV")}, {3, {1, 5, 0, 0, 0, 9}}}, 27, 11, "flv");
  // The same "ftyp" box as mp4 and mov: the brand at byte 8 alone decides between rows 3, 12 and
  // 21.
  add("3gp", {{4, Bytes("ftyp3gp4")}}, 16, 12, "3gp");
  add("mkv", {{0, {0x1A, 0x45, 0xDF, 0xA3}}}, 19, 13, "mkv");
  add("bdav", {{8, {0x00, 0x00, 0xB0, 0x11, 0x00, 0x00, 0xC1, 0x00}}}, 47, 15, "mts");
  add("mxf", {{0, {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0D, 0x01, 0x02, 0x01, 0x01, 0x02, 0x04, 0x00}}},
      48, 16, "mxf");
  // Bytes 6 to 9 hold the tag size with seven bits in each: 0x10 * 128 + 0x7F = 2175.
  add("mp3", {{0, Bytes("ID3")}, {3, {3, 0, 0, 0, 0, 0x10, 0x7F}}}, 12, 17, "mp3");
  // The header chunk declares 6 bytes of content, so the first track chunk has to start at 8 + 6 =
  // 14.
  add("midi", {{0, Bytes("MThd")}, {4, {0, 0, 0, 6, 0, 1, 0, 1, 0, 96}}, {14, Bytes("MTrk")}}, 13, 18, "mid");
  add("ape", {{0, Bytes("MAC ")}}, 25, 19, "ape");
  add("wav", {{0, Bytes("RIFF")}, {8, Bytes("WAVEfmt ")}}, 21, 20, "wav");
  add("mov moov", {{0, Bytes("moov")}}, 17, 21, "mov");
  add("mov ftyp", {{4, Bytes("ftypqt  ")}}, 17, 21, "mov");
  add("mp2", {{0, {0xFF, 0xFD, 0xE4, 0x00}}}, 11, 22, "mp2");
  add("mmf", {{0, Bytes("MMMD")}}, 14, 23, "mmf");
  add("gif", {{0, Bytes("GIF89a")}}, 31, 25, "gif");
  // The 40 at byte 14 is the size of the info header, which guards against any text that happens
  // to begin with "BM".
  add("bmp", {{0, Bytes("BM")}, {14, {40}}}, 29, 26, "dib");
  add("bmp BA", {{0, Bytes("BA")}, {14, {40}}}, 29, 26, "bmp");
  add("jpeg jfif", {{0, {0xFF, 0xD8, 0xFF, 0xE0}}, {6, Bytes("JFIF")}}, 10, 28, "jpeg");
  add("jpeg exif", {{0, {0xFF, 0xD8, 0xFF, 0xE1}}, {6, Bytes("Exif")}}, 10, 28, "jpg");
  add("png", {{0, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}}}, 30, 32, "png");
  add("psd", {{0, Bytes("8BPS")}}, 28, 33, "psd");
  add("tiff big", {{0, {'M', 'M', 0, 0x2A}}}, 32, 34, "tif");
  add("tiff little", {{0, {'I', 'I', 0x2A, 0}}}, 32, 34, "tiff");
  // Two images: entries point at 38 and 38 + 100.
  add("ico", {{0, {0, 0, 1, 0, 2, 0}}, {6 + 8, {100, 0, 0, 0, 38, 0, 0, 0}}, {22 + 8, {50, 0, 0, 0, 138, 0, 0, 0}}},
      46, 36, "ico");
  add("pdf", {{0, Bytes("%PDF-1.4")}}, 8, 70, "pdf");
  add("gzip", {{0, {0x1F, 0x8B, 0x08, 0x08}}, {8, {0x02, 0x03}}}, 36, 71, "gzip");
  add("7z", {{0, {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C}}}, 34, 73, "7z");
  add("rar", {{0, {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00}}}, 37, 75, "rar");
  add("cab", {{0, Bytes("MSCF")}}, 33, 76, "cab");
  // Byte 60 holds the offset of the PE header, 0x80, and the characteristics lie 22 bytes into
  // that header. Row 77 serves three types by those flags: 0x0022 is an executable, 0x2022 adds
  // the DLL bit, and 0x3002 has both the system and the DLL bit, where system wins.
  add("exe", {{0, Bytes("MZ")}, {60, {0x80}}, {0x80, Bytes("PE")}, {0x80 + 22, {0x22, 0x00}}}, 41, 77, "exe");
  add("dll", {{0, Bytes("MZ")}, {60, {0x80}}, {0x80, Bytes("PE")}, {0x80 + 22, {0x22, 0x20}}}, 42, 77, "dll");
  add("sys over dll", {{0, Bytes("MZ")}, {60, {0x80}}, {0x80, Bytes("PE")}, {0x80 + 22, {0x02, 0x30}}}, 43, 77, "sys");
  add("gho", {{0, {0xFE, 0xEF, 0x00, 0x00}}}, 9, 80, "gho");
  add("sqlite", {{0, Bytes("SQLite format 3")}}, 39, 81, "db");
  add("dbx", {{0, {0xCF, 0xAD, 0x12, 0xFE}}}, 40, 82, "dbx");
  add("pst", {{0, Bytes("!BDN")}, {8, Bytes("SM")}}, 38, 83, "pst");
  // The font declares two tables, and the fields after the count fit that: search range 2 * 16 =
  // 32 and selector 1. Its directory ends at 12 + 2 * 16 = 44, where the first table's data
  // begins.
  add("ttf", {{0, {0, 1, 0, 0, 0, 2, 0, 32, 0, 1, 0, 0x10}}, {12 + 32, {0, 1, 0, 0}}}, 45, 84, "ttf");
  return cases;
}

TEST(SignatureDetect, HandBuiltHeadersDetectAndPassTheirExtensionCheck) {
  // The source holds only zeros, so rules that read beyond the header sector find nothing there
  // and the match has to come from the header.
  auto source = SourceOver(std::vector<uint8_t>(64 * 512, 0));
  for (const HeaderCase& c : HandBuiltHeaders()) {
    SCOPED_TRACE(c.name);
    // -1 is not a row, so a detector that leaves `row` unset is noticed.
    int row = -1;
    EXPECT_EQ(DetectFileType(c.header.data(), c.header.size(), &row), c.type);
    EXPECT_EQ(row, c.row);
    int walkRow = -1;
    // The catalogue can be searched in two ways, and both must arrive at the same type and the
    // same row. Comparing rows also shows when an earlier row takes a header that was meant for a
    // later one.
    EXPECT_EQ(DetectFileTypeByTableWalk(c.header.data(), c.header.size(), &walkRow), c.type);
    EXPECT_EQ(walkRow, c.row);
    EXPECT_TRUE(CheckSignatureByExtension(c.header.data(), c.header.size(), c.extension, *source, 512, 0));
    // Upper-case extensions find the same row.
    std::string upper = c.extension;
    // toupper is undefined for negative values, hence the cast to unsigned char first.
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_TRUE(CheckSignatureByExtension(c.header.data(), c.header.size(), upper, *source, 512, 0));
    // A header shorter than any detector's minimum never matches.
    EXPECT_EQ(DetectFileType(c.header.data(), 1), kNoFileType);
  }
}

// Each header changed in the one byte a rule looks at stops matching.
TEST(SignatureDetect, NearMissesDoNotMatch) {
  const std::vector<HeaderCase> cases = HandBuiltHeaders();
  // The return type is spelled out because a plain lambda would return a copy; the reference
  // points into `cases`, which outlives the loop below.
  const auto find = [&](const char* name) -> const HeaderCase& {
    for (const HeaderCase& c : cases) {
      if (std::string(c.name) == name) return c;
    }
    // A misspelt name fails the test, and the first case is returned only so that there is
    // something to refer to.
    ADD_FAILURE() << name;
    return cases.front();
  };
  // Each entry is a case name, a byte offset and the new value. For the ico, 6 + 2 * 16 = 38 is
  // the end of the directory and 38 + 100 = 138 the end of the first image, so offsets 39 and 139
  // each leave a gap of one byte. For the exe, 0x20 lacks the bit 0x02 that marks an executable
  // image.
  const std::pair<const char*, std::pair<size_t, uint8_t>> misses[] = {
      {"mpeg pack", {14 + 3, 0xB9}},  // no system header in the first 32 bytes
      {"mp4", {8, 'x'}},
      {"swf", {3, 6}},               // uncompressed movies have versions below 6
      {"swf compressed", {3, 16}},   // compressed ones 6 to 15
      {"flv", {8, 8}},
      {"mp3", {5, 0x01}},            // undefined flag bits
      {"mp3", {9, 0x80}},            // size bytes are 7-bit
      {"mp3", {3, 0xFF}},
      {"midi", {17, 'x'}},
      {"gif", {5, 'A'}},             // the version letter is lower case
      {"bmp", {14, 12}},             // only the 40-byte info header
      {"bmp", {6, 1}},
      {"jpeg jfif", {9, 'x'}},
      {"ico", {6 + 3, 1}},           // reserved byte
      {"ico", {6 + 12, 39}},         // first image not right after the directory
      {"ico", {22 + 12, 139}},       // second image not right after the first
      {"gzip", {8, 0x00}},
      {"gzip", {3, 0x01}},
      {"gzip", {9, 0x0E}},
      {"exe", {0x80 + 22, 0x20}},    // not executable
      {"exe", {60, 0xEA}},           // e_lfanew past 488
      {"ttf", {9, 0}},
      {"ttf", {12 + 32 + 1, 2}},
      {"pst", {9, 'N'}},
  };
  auto source = SourceOver(std::vector<uint8_t>(64 * 512, 0));
  for (const auto& [name, change] : misses) {
    SCOPED_TRACE(std::string(name) + " @" + std::to_string(change.first));
    const HeaderCase& c = find(name);
    // A copy, because several misses start from the same case and each must change one byte only.
    std::vector<uint8_t> header = c.header;
    header[change.first] = change.second;
    int row = -1;
    const FileTypeId type = DetectFileType(header.data(), header.size(), &row);
    // Only the original row is ruled out: a changed header may still fit some other row, so the
    // type is compared between the two searches instead of with kNoFileType.
    EXPECT_NE(row, c.row);
    EXPECT_EQ(type, DetectFileTypeByTableWalk(header.data(), header.size()));
    EXPECT_FALSE(CheckSignatureByExtension(header.data(), header.size(), c.extension, *source, 512, 0));
  }
}

// Rules whose tests reach past their minimum length fail on a buffer that
// ends before the bytes they need.
TEST(SignatureDetect, ShortBuffersNeverMatchOrReadPastTheirEnd) {
  for (const HeaderCase& c : HandBuiltHeaders()) {
    SCOPED_TRACE(c.name);
    // Up to 15 bytes, which is shorter than many of the rules need, so those have to check the
    // length before they look at a byte.
    for (size_t length = 0; length < 16; ++length) {
      // A heap copy of exactly `length` bytes lets the sanitizers see any overread.
      std::unique_ptr<uint8_t[]> exact(new uint8_t[length == 0 ? 1 : length]);
      // For length 0 one byte is allocated and nothing is copied, so the detector gets a valid
      // pointer to an empty buffer.
      std::memcpy(exact.get(), c.header.data(), length);
      const FileTypeId type = DetectFileType(exact.get(), length);
      // No rule matches on fewer than four bytes. From four on a match can be right, as with
      // "moov" or "8BPS", so there only the agreement of the two searches is required.
      if (length < 4) {
        EXPECT_EQ(type, kNoFileType);
      }
      EXPECT_EQ(type, DetectFileTypeByTableWalk(exact.get(), length));
    }
  }
  const uint8_t id3[] = {'I', 'D', '3', 3, 0, 0, 0, 0, 0};  // one size byte short
  EXPECT_EQ(DetectFileType(id3, sizeof id3), kNoFileType);
  // Four of the six signature bytes: a correct beginning is not enough.
  const uint8_t sevenZip[] = {0x37, 0x7A, 0xBC, 0xAF};
  EXPECT_EQ(DetectFileType(sevenZip, sizeof sevenZip), kNoFileType);
  const uint8_t ghost[] = {0xFE, 0xEF, 0x00};
  EXPECT_EQ(DetectFileType(ghost, sizeof ghost), kNoFileType);
  // A null pointer must be turned away even when the length claims a full sector.
  EXPECT_EQ(DetectFileType(nullptr, 512), kNoFileType);
}

TEST(SignatureCatalogue, CanonicalExtensionsAreTheFirstRowOfEachType) {
  // The position in this list is the type id, so the order is part of the check: "jpg" stands at
  // 10 and "mkv" at 19, the numbers used for those kinds elsewhere in the tests.
  const char* const expected[49] = {"doc", "docx", "ole", "xls", "xlsx", "ppt", "pptx", "mso07", "pdf", "gho",
                                    "jpg", "mp2", "mp3", "mid", "mmf", "mpeg", "3gp", "mov", "mp4", "mkv",
                                    "ts",  "wav", "avi", "rmvb", "wmv", "ape", "swf", "flv", "psd", "bmp",
                                    "png", "gif", "tif", "cab", "7z", "zip", "gz", "rar", "pst", "db",
                                    "dbx", "exe", "dll", "sys", "fla", "ttf", "ico", "mts", "mxf"};
  for (FileTypeId id = 0; id < 49; ++id) EXPECT_STREQ(CanonicalExtension(id), expected[id]) << id;
  EXPECT_EQ(CanonicalExtension(kNoFileType), nullptr);
  // The newer kinds follow the first catalogue's rows; rows among them that
  // share an old type id (camera MP4 brands, BDAV without a network entry,
  // WebM, the TIFF-based raw files) leave that id's canonical row as it was.
  const char* const newer[] = {"heic", "heif", "avif", "cr3", "webp", "jxl", "orf", "rw2",
                               "raf",  "flac", "ogg",  "opus", "aiff", "aifc", "aac", "amr"};
  // The ids of the newer kinds start at 50, hence the subtraction. The list has 16 names for ids
  // 50 to 65; if kLastFileType grows, a name must be added here first, or the index runs past the
  // end.
  for (FileTypeId id = 50; id <= kLastFileType; ++id) EXPECT_STREQ(CanonicalExtension(id), newer[id - 50]) << id;
  EXPECT_EQ(CanonicalExtension(kLastFileType + 1), nullptr);
  ASSERT_EQ(FileSignatures().size(), kFileSignatureRowCount);
  // Behind the counted rows stands one more that closes the table, with no type and no extension.
  // kFileSignatureRowCount does not include it, so a walk can stop either by count or at this row.
  EXPECT_EQ(kFileSignatures[kFileSignatureRowCount].typeId, kNoFileType);
  EXPECT_EQ(kFileSignatures[kFileSignatureRowCount].extension, nullptr);
  for (size_t row = kFirstCatalogueRowCount; row < kFileSignatureRowCount; ++row) {
    EXPECT_NE(kFileSignatures[row].lengthFinder, nullptr) << kFileSignatures[row].extension;
  }
  // The repeated "xlsx" row: lookups stop at the first.
  EXPECT_STREQ(kFileSignatures[59].extension, "xlsx");
  // The lookup ignores case and returns the first of the two rows, 56 and not 59.
  EXPECT_EQ(RowOfExtension("XLSX"), 56);
}

TEST(SignatureCatalogue, ExtensionCheckForUnknownAndNeverReturnedTypes) {
  auto source = SourceOver(std::vector<uint8_t>(8 * 512, 0));
  const std::vector<uint8_t> zeros(512, 0);
  // An extension that is not in the catalogue has no rule to fail, so the check passes whatever
  // the content is. Only a known extension can be refused, as "jpg" is below.
  EXPECT_TRUE(CheckSignatureByExtension(zeros.data(), zeros.size(), "txt", *source, 512, 0));
  EXPECT_TRUE(CheckSignatureByExtension(zeros.data(), zeros.size(), "", *source, 512, 0));
  EXPECT_FALSE(CheckSignatureByExtension(zeros.data(), zeros.size(), "jpg", *source, 512, 0));
  // "mso07" can never come back from its detector.
  std::vector<uint8_t> zip = test::MakeZip({{"word/document.xml", Bytes("<w/>")}});
  // The checks below are told that 512 bytes can be read at zip.data(), so the small archive has
  // to be filled up to a full sector.
  test::PadToSector(zip);
  auto zipSource = SourceOver(zip);
  // All zip-based kinds share the same first bytes; the entry "word/document.xml" is what makes
  // this a docx and rules out xlsx.
  EXPECT_TRUE(CheckSignatureByExtension(zip.data(), 512, "docx", *zipSource, 512, 0));
  EXPECT_FALSE(CheckSignatureByExtension(zip.data(), 512, "mso07", *zipSource, 512, 0));
  EXPECT_FALSE(CheckSignatureByExtension(zip.data(), 512, "xlsx", *zipSource, 512, 0));
}

TEST(SignatureCatalogue, FindPattern) {
  // "abcabcd" begins with a near match: for "abcd" the search fails at index 3 and has to find the
  // real start right there. "cdx" fails only because the text ends before its last letter could be
  // compared.
  const std::vector<uint8_t> hay = Bytes("abcabcd");
  const struct {
    const char* pattern;
    std::optional<size_t> at;
  } cases[] = {{"abc", 0}, {"bcd", 4}, {"abcd", 3}, {"d", 6}, {"abcabcd", 0}, {"abcabcde", std::nullopt},
               {"x", std::nullopt}, {"cdx", std::nullopt}};
  for (const auto& c : cases) {
    const std::vector<uint8_t> pattern = Bytes(c.pattern);
    EXPECT_EQ(FindPattern(hay.data(), hay.size(), pattern.data(), pattern.size()), c.at) << c.pattern;
  }
  const uint8_t one = 'a';
  EXPECT_EQ(FindPattern(nullptr, 4, &one, 1), std::nullopt);
  EXPECT_EQ(FindPattern(hay.data(), hay.size(), nullptr, 1), std::nullopt);
  // An empty pattern counts as not found and not as a match at 0, so a caller cannot take it for a
  // hit.
  EXPECT_EQ(FindPattern(hay.data(), hay.size(), &one, 0), std::nullopt);
  // Bytes with the high bit and zeros compare as plain bytes.
  const std::vector<uint8_t> binary = {0xFF, 0x00, 0xFF, 0xD9, 0x00, 'N', 0, 'T', 0, 0, 0, 0};
  // Single zeros at 1, 4 and 6 must not satisfy a run, so three zeros are first found at 8. 'T'
  // with four zeros ends exactly on the last byte, index 11; with five it would need one byte more
  // than there is.
  const struct {
    std::vector<uint8_t> pattern;
    std::optional<size_t> at;
  } binaryCases[] = {{{0xFF, 0xD9}, 2},          {{'N', 0, 'T', 0}, 5}, {{0, 0, 0}, 8},
                     {{'T', 0, 0, 0, 0}, 7},     {{0, 0, 0, 0, 0}, std::nullopt}, {{0xD9, 0x00, 'N'}, 3},
                     {{'T', 0, 0, 0, 0, 0}, std::nullopt}};
  for (const auto& c : binaryCases) {
    EXPECT_EQ(FindPattern(binary.data(), binary.size(), c.pattern.data(), c.pattern.size()), c.at);
  }
}

TEST(SignatureCatalogue, CategoriesAndIcons) {
  // "rm" is audio although "rmvb" is video, so the whole extension has to be compared and not just
  // its beginning. Upper case makes no difference.
  EXPECT_EQ(CategoryOfFileName("CLIP.RM"), "audio");
  EXPECT_EQ(CategoryOfFileName("movie.rmvb"), "video");
  EXPECT_EQ(CategoryOfFileName("README"), "others");
  EXPECT_EQ(CategoryOfFileName("a.tif"), "photo");
  // Only the part after the last dot counts.
  EXPECT_EQ(CategoryOfFileName("a.b.FLA"), "video");
  EXPECT_EQ(CategoryOfFileName("x.gz"), "archive");
  EXPECT_EQ(CategoryOfFileName("x.dbx"), "document");
  // The names here are bare extensions, which the icon lookup accepts without a dot. A file that
  // is not good gets "_error" added to its icon name, except for a folder, which has a single
  // icon. Kinds without an icon of their own, such as dll, fall back to the default one.
  const struct {
    const char* extension;
    bool good;
    const char* icon;
  } icons[] = {{"folder", true, "FileIcon/folder.png"},  {"folder", false, "FileIcon/folder.png"},
               {"exe", true, "FileIcon/exe.png"},        {"exe", false, "FileIcon/exe_error.png"},
               {"jpg", true, "FileIcon/image.png"},      {"mp3", false, "FileIcon/music_error.png"},
               {"pdf", true, "FileIcon/doc.png"},        {"mkv", true, "FileIcon/video.png"},
               {"rm", true, "FileIcon/music.png"},       {"7z", false, "FileIcon/zip_error.png"},
               {"file", true, "FileIcon/default.png"},   {"dll", false, "FileIcon/default_error.png"}};
  for (const auto& c : icons) EXPECT_EQ(IconNameOfFileName(c.extension, c.good), c.icon) << c.extension;
}

}  // namespace
}  // namespace zelvo
