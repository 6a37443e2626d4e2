/*
 * Builds boot sectors and 32-byte directory entries byte by byte in memory and checks which of
 * them the volume and directory recognisers accept. Small writers lay little-endian fields into a
 * zeroed buffer, builders turn that into a valid baseline, and tables of altered copies are then
 * compared with the expected verdict. The groups climb from boot sectors through FAT time stamps
 * to single entries and, last, joined directory blocks. No state is shared between the tests.
 */
#include "engines/api/fs_structure.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

namespace zelvo {
namespace {

using Bytes = std::vector<uint8_t>;

// Stores the low byte first, as FAT and NTFS do on disk: 0x0102 at 26 becomes 02 at 26 and 01 at
// 27. Nothing checks `at`, so at + 1 must lie inside the vector.
void Put16(Bytes& b, size_t at, uint16_t v) {
  b[at] = v & 0xFF;
  b[at + 1] = v >> 8;
}
void Put32(Bytes& b, size_t at, uint32_t v) {
  Put16(b, at, v & 0xFFFF);
  Put16(b, at + 2, v >> 16);
}
// Writes no terminator and checks no length: a text longer than its field runs into the next one,
// so callers pad names to 8 or 11 characters.
void PutText(Bytes& b, size_t at, const std::string& text) { std::copy(text.begin(), text.end(), b.begin() + at); }

// Packs seven bits of year since 1980, four of month and five of day: 1 January 2020 is 40 << 9 |
// 1 << 5 | 1 = 0x5021. Ranges are not checked, which lets a test pack 30 February.
constexpr uint16_t FatDate(int year, int month, int day) {
  return static_cast<uint16_t>((year - 1980) << 9 | month << 5 | day);
}
// Seconds are stored in steps of two, so an odd second loses one, and 60 is stored as 30, which
// still fits the five-bit field and decodes to 60 again.
constexpr uint16_t FatTime(int hour, int minute, int second) {
  return static_cast<uint16_t>(hour << 11 | minute << 5 | second / 2);
}

// --- boot sectors ----------------------------------------------------------

Bytes NtfsBoot() {
  Bytes b(512, 0);
  PutText(b, 3, "NTFS    ");
  Put16(b, 11, 512);
  b[13] = 8;
  Put32(b, 40, 204799);
  b[510] = 0x55;
  b[511] = 0xAA;
  return b;
}

// A FAT16 volume of 32768 sectors: 4 reserved, 2 FATs of 32 sectors, 512
// root entries, 4 sectors per cluster -> 8158 clusters.
Bytes Fat16Boot() {
  Bytes b(512, 0);
  PutText(b, 3, "MSWIN4.1");
  Put16(b, 11, 512);
  b[13] = 4;
  Put16(b, 14, 4);
  b[16] = 2;
  Put16(b, 17, 512);
  Put16(b, 19, 32768);
  Put16(b, 22, 32);
  PutText(b, 54, "FAT16   ");
  b[510] = 0x55;
  b[511] = 0xAA;
  return b;
}

// A FAT32 layout (16-bit FAT size 0) with `totalSectors` and 1 sector per cluster.
Bytes Fat32Boot(uint32_t totalSectors, uint32_t fatSectors) {
  // Leaves the 16-bit root entry count, sector total and FAT size at 17, 19 and 22 at zero, so the
  // 32-bit fields at 32 and 36 have to supply the numbers.
  Bytes b(512, 0);
  PutText(b, 3, "MSWIN4.1");
  Put16(b, 11, 512);
  b[13] = 1;
  Put16(b, 14, 32);
  b[16] = 2;
  Put32(b, 32, totalSectors);
  Put32(b, 36, fatSectors);
  PutText(b, 82, "FAT32   ");
  b[510] = 0x55;
  b[511] = 0xAA;
  return b;
}

// One table row: `change` edits a freshly built valid sector in place, so edits do not pile up
// from row to row, and `expected` is the verdict after that edit.
struct BootCase {
  const char* what;
  std::function<void(Bytes&)> change;
  bool expected;
};

TEST(NtfsBootSector, AcceptsOnlyTheFieldsItDemands) {
  const BootCase cases[] = {
      {"plain", [](Bytes&) {}, true},
      {"128 sectors per cluster", [](Bytes& b) { b[13] = 128; }, true},
      {"4096-byte sectors", [](Bytes& b) { Put16(b, 11, 4096); }, true},
      {"0 sectors per cluster", [](Bytes& b) { b[13] = 0; }, false},
      {"3 sectors per cluster", [](Bytes& b) { b[13] = 3; }, false},
      {"sector size 520", [](Bytes& b) { Put16(b, 11, 520); }, false},
      {"sector size 0", [](Bytes& b) { Put16(b, 11, 0); }, false},
      {"reserved sectors", [](Bytes& b) { Put16(b, 14, 1); }, false},
      {"total sectors 0", [](Bytes& b) { Put32(b, 40, 0); }, false},
      {"FAT count byte set", [](Bytes& b) { b[16] = 2; }, false},
      {"byte 22 set", [](Bytes& b) { b[22] = 1; }, false},
      {"byte 35 set", [](Bytes& b) { b[35] = 1; }, false},
      {"byte 21 (media) is free", [](Bytes& b) { b[21] = 0xF8; }, true},
      {"other OEM name", [](Bytes& b) { PutText(b, 3, "NTFS1   "); }, false},
      {"no signature", [](Bytes& b) { b[511] = 0; }, false},
  };
  for (const BootCase& c : cases) {
    Bytes b = NtfsBoot();
    c.change(b);
    EXPECT_EQ(IsNtfsBootSector(b), c.expected) << c.what;
  }
  const Bytes whole = NtfsBoot();
  EXPECT_FALSE(IsNtfsBootSector(ByteSpan(whole).first(511)));
}

TEST(BitLocker, RecognisedByNameOrByThePatternAt480AndNeverFat) {
  Bytes named = Fat16Boot();
  PutText(named, 3, "-FVE-FS-");
  EXPECT_TRUE(IsBitLockerVolume(named));
  EXPECT_TRUE(IsFat16BootSector(named));  // the FAT fields alone would pass
  EXPECT_FALSE(IsFatBootSector(named));

  Bytes pattern = Fat32Boot(200000, 1600);
  std::fill(pattern.begin() + 480, pattern.begin() + 488, 0x78);
  std::fill(pattern.begin() + 488, pattern.begin() + 507, 0xFF);
  pattern[507] = 0x00;
  pattern[508] = 0x1F;
  pattern[509] = 0x2C;
  EXPECT_TRUE(IsBitLockerVolume(pattern));
  EXPECT_FALSE(IsFatBootSector(pattern));
  // One flipped bit in the first byte, inside the long run or in the last byte breaks the pattern,
  // and the sector then passes as FAT again: the pattern alone had ruled it out.
  for (const size_t broken : {480u, 495u, 509u}) {
    Bytes almost = pattern;
    almost[broken] ^= 1;
    EXPECT_FALSE(IsBitLockerVolume(almost)) << broken;
    EXPECT_TRUE(IsFatBootSector(almost)) << broken;
  }
  EXPECT_FALSE(IsBitLockerVolume(Fat16Boot()));
  EXPECT_FALSE(IsBitLockerVolume(Bytes(300, 0x78)));
}

TEST(FatBootSector, ClusterCountPicksTheTestAndEitherMaySucceed) {
  // Root directory, both FATs and the reserved sectors come off the total first: 32768 - 32 - 64 -
  // 4 = 32668 sectors, and at 4 per cluster that makes 8167.
  EXPECT_EQ(FatClusterCount(Fat16Boot()), (32768 - 32 - 64 - 4) / 4);
  const BootCase cases[] = {
      {"FAT16", [](Bytes&) {}, true},
      {"total in the 32-bit field", [](Bytes& b) { Put16(b, 19, 0); Put32(b, 32, 32768); }, true},
      {"no FATs", [](Bytes& b) { b[16] = 0; }, false},
      {"FAT size 0 and no FAT32 text", [](Bytes& b) { Put16(b, 22, 0); }, false},
      {"3 sectors per cluster", [](Bytes& b) { b[13] = 3; }, false},
      {"sector size 0", [](Bytes& b) { Put16(b, 11, 0); }, false},
      {"sector size 768", [](Bytes& b) { Put16(b, 11, 768); }, false},
      {"FATs larger than the volume", [](Bytes& b) { Put16(b, 22, 20000); }, false},
      {"no signature", [](Bytes& b) { b[510] = 0; }, false},
  };
  for (const BootCase& c : cases) {
    Bytes b = Fat16Boot();
    c.change(b);
    EXPECT_EQ(IsFatBootSector(b), c.expected) << c.what;
  }

  // "FAT32   " with only a few thousand clusters: the FAT12/16 test fails
  // (16-bit FAT size 0) and the FAT32 test accepts it.
  const Bytes fewClusters = Fat32Boot(4000, 16);
  ASSERT_LT(FatClusterCount(fewClusters), kFat12ClusterLimit);
  EXPECT_FALSE(IsFat16BootSector(fewClusters));
  EXPECT_TRUE(IsFat32BootSector(fewClusters));
  EXPECT_TRUE(IsFatBootSector(fewClusters));

  // Beyond 0x0FFFFFF0 clusters nothing is FAT.
  const Bytes huge = Fat32Boot(0xFFFFFFFFu, 1);
  // The count is 0xFFFFFFFF - 32 - 2. IsFat32BootSector accepts such a sector, so the refusal has
  // to come from IsFatBootSector, which weighs the count itself.
  ASSERT_GE(FatClusterCount(huge), kFat32ClusterLimit);
  EXPECT_TRUE(IsFat32BootSector(huge));
  EXPECT_FALSE(IsFatBootSector(huge));

  EXPECT_EQ(FatClusterCount(Bytes(100, 0)), -1);
  EXPECT_FALSE(IsFatBootSector(Bytes(511, 0)));
}

// --- time stamps -----------------------------------------------------------

constexpr FileTime kTicksPerSecond = 10'000'000;
constexpr FileTime kUnixEpoch = 116444736000000000ull;  // 1970-01-01 as FILETIME

TEST(FatTimeStamps, DecodeCalendarFieldsWithoutZoneShift) {
  Bytes e(32, 0);
  Put16(e, 24, FatDate(2020, 1, 1));
  Put16(e, 22, FatTime(14, 37, 10));
  FileTime t = 1;
  ASSERT_TRUE(FatWriteTimeToFileTime(e, t));
  // 1577836800 is 2020-01-01 00:00 UTC in Unix seconds. The stamp's own hour is added as it
  // stands, so a result moved by the machine's time zone would fail.
  EXPECT_EQ(t, kUnixEpoch + (1577836800ull + 14 * 3600 + 37 * 60 + 10) * kTicksPerSecond);

  Put16(e, 18, FatDate(2000, 2, 29));
  ASSERT_TRUE(FatAccessDateToFileTime(e, t));
  EXPECT_EQ(t, kUnixEpoch + 951782400ull * kTicksPerSecond);

  // Creation: hundredths 150 carry one second and leave 500 ms.
  Put16(e, 16, FatDate(2020, 1, 1));
  Put16(e, 14, FatTime(0, 0, 58));
  e[13] = 150;
  ASSERT_TRUE(FatCreateTimeToFileTime(e, t));
  EXPECT_EQ(t, kUnixEpoch + (1577836800ull + 59) * kTicksPerSecond + 500 * 10000);
  e[13] = 100;
  ASSERT_TRUE(FatCreateTimeToFileTime(e, t));
  EXPECT_EQ(t, kUnixEpoch + (1577836800ull + 59) * kTicksPerSecond);
}

TEST(FatTimeStamps, OutOfRangeFieldsFailWithZero) {
  struct Case {
    const char* what;
    uint16_t date, time;
    uint8_t hundredths;
  };
  // Hour 24 and minute 60 fit their bit fields, so a range check has to catch them. In the last
  // row 58 seconds plus 255 hundredths make 60.55, so the seconds must be judged after the carry,
  // not before.
  const Case cases[] = {
      {"date 0", 0, 0, 0},
      {"30 February", FatDate(2021, 2, 30), 0, 0},
      {"29 February of a common year", FatDate(2021, 2, 29), 0, 0},
      {"month 13", static_cast<uint16_t>(FatDate(2021, 1, 1) + (12 << 5)), 0, 0},
      {"hour 24", FatDate(2021, 1, 1), FatTime(24, 0, 0), 0},
      {"minute 60", FatDate(2021, 1, 1), FatTime(10, 60, 0), 0},
      {"second 60", FatDate(2021, 1, 1), FatTime(10, 0, 60), 0},
      {"carry into second 60", FatDate(2021, 1, 1), FatTime(10, 0, 58), 255},
  };
  for (const Case& c : cases) {
    Bytes e(32, 0);
    Put16(e, 16, c.date);
    Put16(e, 14, c.time);
    e[13] = c.hundredths;
    // Starting at 1 shows that a failure writes the zero instead of leaving the variable alone.
    FileTime t = 1;
    EXPECT_FALSE(FatCreateTimeToFileTime(e, t)) << c.what;
    EXPECT_EQ(t, 0u) << c.what;
  }
  FileTime t = 1;
  // 0x2121 would decode to 1 September 1996, 04:09:02, so the missing 32nd byte is the reason for
  // the refusal.
  EXPECT_FALSE(FatWriteTimeToFileTime(Bytes(31, 0x21), t));
  EXPECT_EQ(t, 0u);
  EXPECT_FALSE(CalendarToFileTime(2100, 2, 29, 0, 0, 0, 0, t));
  EXPECT_FALSE(CalendarToFileTime(2020, 1, 1, 0, 0, 0, 1000, t));
  // The first FILETIME day converts successfully to 0, the same value a failure leaves, so callers
  // have to look at the returned bool.
  EXPECT_TRUE(CalendarToFileTime(1601, 1, 1, 0, 0, 0, 0, t));
  EXPECT_EQ(t, 0u);
}

// --- directory entries -----------------------------------------------------

constexpr uint16_t kGoodDate = FatDate(2020, 6, 15);
constexpr uint16_t kGoodTime = FatTime(14, 37, 10);

// A live entry with every stamp at kGoodDate.
Bytes Entry(const std::string& name11, uint8_t attributes, uint32_t cluster = 0, uint32_t size = 0) {
  Bytes e(32, 0);
  PutText(e, 0, name11);
  e[11] = attributes;
  Put16(e, 14, kGoodTime);
  Put16(e, 16, kGoodDate);
  Put16(e, 18, kGoodDate);
  Put16(e, 20, static_cast<uint16_t>(cluster >> 16));
  Put16(e, 22, kGoodTime);
  Put16(e, 24, kGoodDate);
  Put16(e, 26, static_cast<uint16_t>(cluster & 0xFFFF));
  Put32(e, 28, size);
  return e;
}

// A long-name piece for the short entry with checksum `checksum`.
Bytes LongNamePiece(uint8_t sequence, uint8_t checksum) {
  Bytes e(32, 0);
  e[0] = sequence;
  e[1] = 'x';
  e[11] = 0x0F;
  e[13] = checksum;
  // Unused characters after the name's terminator are 0xFFFF. The two fills step over bytes 26 and
  // 27, the cluster field, which has to stay zero in a long-name piece.
  std::fill(e.begin() + 14, e.begin() + 26, 0xFF);
  std::fill(e.begin() + 28, e.end(), 0xFF);
  return e;
}

Bytes Join(const std::vector<Bytes>& parts, size_t total = 0) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  // Pads with zeros, which read as the end of the directory, and never shortens: two entries with
  // a total of 512 get 448 zero bytes, while a total of 0 adds nothing.
  if (out.size() < total) out.resize(total, 0);
  return out;
}

TEST(ShortName, InvalidCharacters) {
  struct Case {
    std::string name;
    bool invalid;
  };
  const Case cases[] = {
      {"HOLIDAY MP4", false}, {"A       TXT", false}, {"\xE5OLIDAY MP4", false}, {"\x81\x40NAME  TXT", false},
      {"holiday MP4", true},  {"HOL.DAY MP4", true},  {"HOL*DAY MP4", true},     {"HOL\"DAY MP4", true},
      {"HOL|DAY MP4", true},  {"HOLIDAY MP\x1F", true}, {"\x05OLIDAY MP4", true}, {"HOL/DAY MP4", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ShortNameHasInvalidChar(Entry(c.name, 0x20)), c.invalid) << c.name;
  }
  EXPECT_TRUE(ShortNameHasInvalidChar(Bytes(10, 'A')));
}

TEST(PlausibleEntry, EachRule) {
  struct Case {
    const char* what;
    Bytes entry;
    bool plausible;
  };
  // The 1989 write date rules out oldFile but not deletedOld, which is the same entry with the
  // deletion mark: the date rule spares deleted entries.
  Bytes oldFile = Entry("OLD     TXT", 0x20, 5, 10);
  Put16(oldFile, 24, FatDate(1989, 12, 31));
  Bytes deletedOld = oldFile;
  deletedOld[0] = 0xE5;
  Bytes farFuture = Entry("NEW     TXT", 0x20, 5, 10);
  Put16(farFuture, 18, FatDate(2050, 1, 2));
  Bytes badStampDir = Entry("DIR        ", 0x10, 7);
  Put16(badStampDir, 16, 0);
  Bytes longNameWithCluster = LongNamePiece(0x41, 0x12);
  Put16(longNameWithCluster, 26, 3);
  // In a long-name sequence byte 0x40 marks the name's last piece and the low bits number it. 0x54
  // is piece 20, and 20 pieces of 13 characters hold 260, enough for the 255 a name may have, so
  // piece 21 is refused.
  const Case cases[] = {
      {"archive file", Entry("FILE    TXT", 0x20, 5, 10), true},
      {"attributes 00", Entry("FILE    TXT", 0x00, 5, 10), false},
      {"read-only system hidden only", Entry("FILE    TXT", 0x07, 5, 10), false},
      {"empty file without cluster", Entry("EMPTY   TXT", 0x20), true},
      {"empty file with cluster", Entry("EMPTY   TXT", 0x20, 9, 0), false},
      {"directory", Entry("PHOTOS     ", 0x10, 7), true},
      {"directory with size", Entry("PHOTOS     ", 0x10, 7, 512), false},
      {"read-only directory", Entry("PHOTOS     ", 0x11, 7), false},
      {"bit 40", Entry("FILE    TXT", 0x60, 5, 10), false},
      {"bit 80", Entry("FILE    TXT", 0xA0, 5, 10), false},
      {"volume label", Entry("my label   ", 0x08), true},
      {"volume label with size", Entry("LABEL      ", 0x08, 0, 4), false},
      {"label bit with archive", Entry("LABEL      ", 0x28), false},
      {"file written 31 Dec 1989", oldFile, false},
      {"deleted file written 31 Dec 1989", deletedOld, true},
      {"accessed after 2050", farFuture, false},
      {"directory stamps are not judged", badStampDir, true},
      {"lower-case short name", Entry("file    txt", 0x20, 5, 10), false},
      {"long-name piece", LongNamePiece(0x41, 0x12), true},
      {"long-name sequence 20 (a 255-character name)", LongNamePiece(0x54, 0x12), true},
      {"long-name sequence 21", LongNamePiece(0x55, 0x12), false},
      {"deleted long-name piece", LongNamePiece(0xE5, 0x12), true},
      {"long-name piece with a cluster", longNameWithCluster, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsPlausibleDirEntry(c.entry), c.plausible) << c.what;
  }
  EXPECT_FALSE(IsPlausibleDirEntry(Bytes(31, 0)));
}

TEST(PlausibleEntry, DotPairIsAcceptedWhenItsSecondEntryIsInTheSpan) {
  Bytes dot = Entry(".          ", 0x10, 3);
  Bytes dotDot = Entry("..         ", 0x10, 0);
  EXPECT_TRUE(IsPlausibleDirEntry(Join({dot, dotDot})));
  EXPECT_FALSE(IsPlausibleDirEntry(dot));  // the dot alone is an invalid name
  EXPECT_TRUE(IsDirectoryClusterStart(Join({dot, dotDot})));

  const Bytes pair = Join({dot, dotDot});
  EXPECT_FALSE(IsDirectoryClusterStart(ByteSpan(pair).first(63)));
  Bytes sized = pair;
  sized[32 + 28] = 1;
  EXPECT_FALSE(IsDirectoryClusterStart(sized));
  Bytes oneDot = pair;
  oneDot[33] = ' ';
  EXPECT_FALSE(IsDirectoryClusterStart(oneDot));
  Bytes notDirectory = pair;
  notDirectory[11] = 0x20;
  EXPECT_FALSE(IsDirectoryClusterStart(notDirectory));
}

TEST(LongName, ChecksumOfTheFormat) {
  // Checksums as a FAT driver writes them into long-name pieces.
  EXPECT_EQ(LongNameChecksum(reinterpret_cast<const uint8_t*>("SUB        ")), 0xBF);
  const uint8_t zeros[11] = {};
  EXPECT_EQ(LongNameChecksum(zeros), 0);
  // Each step rotates the sum right by one bit and adds the next byte. The leading 1 becomes 0x80,
  // is back at 1 after eight turns and ends at 0x40 after ten.
  const uint8_t one[11] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(LongNameChecksum(one), 0x40);  // 1 rotated right ten times
}

TEST(DirectoryBlock, AcceptsRealLayoutsAndRejectsEachFault) {
  const Bytes file = Entry("HOLIDAY MP4", 0x20, 5, 3000);
  const Bytes folder = Entry("VIDEOS     ", 0x10, 9);
  const Bytes label = Entry("ZELVODEMO  ", 0x08);
  const uint8_t sum = LongNameChecksum(file.data());
  Bytes deletedFile = file;
  deletedFile[0] = 0xE5;
  Bytes spaced = Entry("AB CD   TXT", 0x20, 5, 10);
  // The literal is split because B is a hex digit and would otherwise be read into the \x81
  // escape. Here a plain letter follows the high byte; in `paired` a second high byte completes
  // it.
  Bytes unpaired = Entry("\x81" "BCDEFG TXT", 0x20, 5, 10);
  Bytes paired = Entry("\x81\x82" "CDEFG TXT", 0x20, 5, 10);
  Bytes noCreation = Entry("FILE    TXT", 0x20, 5, 10);
  Put16(noCreation, 16, 0);
  Bytes fill(32, 0x41);
  // Byte 27 repeats byte 11, so both 16-byte halves are the same. The attributes say archive file
  // and 0x4141 decodes to 1 October 2012, so neither they nor the dates give the pattern away.
  fill[11] = fill[27] = 0x20;
  Bytes garbageTail = Join({label, file}, 512);
  garbageTail[300] = 1;

  struct Case {
    const char* what;
    Bytes block;
    bool expected;
  };
  // Pieces are stored last first, 0x42 before 0x01, directly ahead of their short entry, and their
  // checksums must match it. Two rows pass without that match: a deleted entry has lost the first
  // character the checksum was made from, and a run at the block's end has its short entry beyond
  // the block.
  const Case cases[] = {
      {"three entries then zeros", Join({label, folder, file}, 512), true},
      {"full block of entries", Join({file, folder, file, folder}), true},
      {"empty first entry", Join({Bytes(32, 0), file}, 512), false},
      {"non-zero byte after the end entry", garbageTail, false},
      {"long-name run", Join({LongNamePiece(0x42, sum), LongNamePiece(0x01, sum), file}, 512), true},
      {"long-name run with another checksum", Join({LongNamePiece(0x41, sum ^ 1), file}, 512), false},
      {"piece with another checksum", Join({LongNamePiece(0x42, sum), LongNamePiece(0x01, sum ^ 1), file}, 512),
       false},
      {"long name of a deleted entry", Join({LongNamePiece(0xE5, 0x77), deletedFile}, 512), true},
      {"long-name run cut by the block end", Join({file, LongNamePiece(0x41, sum)}), true},
      {"fill pattern", Join({file, fill}, 512), false},
      {"space inside the name", Join({spaced}, 512), false},
      {"unpaired high byte", Join({unpaired}, 512), false},
      {"paired high bytes", Join({paired}, 512), true},
      {"creation stamp does not convert", Join({noCreation}, 512), false},
      {"implausible entry", Join({file, Entry("FILE    TXT", 0x00, 5, 10)}, 512), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsFatDirectoryBlock(c.block), c.expected) << c.what;
  }
  EXPECT_FALSE(IsFatDirectoryBlock(Bytes(31, 0x20)));
  EXPECT_FALSE(IsFatDirectoryBlock(Bytes{}));
}

}  // namespace
}  // namespace zelvo
