/*
 * Checks the saved-scan list: how log names are built, how entries are laid out in the list file,
 * and how a list finds, updates and removes scans on disk. The first tests work on names and bytes
 * in memory. The rest run against a log folder inside a temporary data home, where a file named
 * config holds the list and numbered folders hold the logs. Several tests build a second
 * CSavedScanList on the same folder, so that what they check must have gone through the file.
 * Lookups change state: they set the resumed folder and may drop an entry together with its
 * folder.
 */
#include "engines/deep/saved_scans.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstring>
#include <string>
#include <vector>

#include "storage/error_codes.h"
#include "tests/support/test_support.h"

namespace zelvo {
namespace {

namespace fs = std::filesystem;

// Copies the eight bytes out, since the offset need not be aligned for a uint64_t. The value is in
// the host's byte order, and the caller must make sure that offset + 8 lies within the vector.
uint64_t U64At(const std::vector<uint8_t>& bytes, size_t offset) {
  uint64_t value = 0;
  std::memcpy(&value, bytes.data() + offset, 8);
  return value;
}

// Describes a disk scan, with no image path and no image time. The numbers that are set all
// differ, so two fields swapped in the encoding cannot compare equal.
SavedScanEntry SampleEntry(const std::string& folder) {
  SavedScanEntry e;
  e.diskNumber = 3;
  e.startSector = 2048;
  e.sectorCount = 1'000'000;
  e.regionStart = 10;
  e.regionLength = 500;
  e.position = 123;
  e.sectorsDone = 456;
  e.filesFound = 789;
  e.freeSpaceStamp = 0xABCDEF0123ull;
  e.imageWriteTime = 0;
  e.folder = folder;
  return e;
}

// Compares field by field so that a failure names the field. A field added to SavedScanEntry must
// be added here too, or its loss in a round trip goes unnoticed.
void ExpectSameEntry(const SavedScanEntry& a, const SavedScanEntry& b) {
  EXPECT_EQ(a.diskNumber, b.diskNumber);
  EXPECT_EQ(a.startSector, b.startSector);
  EXPECT_EQ(a.sectorCount, b.sectorCount);
  EXPECT_EQ(a.regionStart, b.regionStart);
  EXPECT_EQ(a.regionLength, b.regionLength);
  EXPECT_EQ(a.position, b.position);
  EXPECT_EQ(a.sectorsDone, b.sectorsDone);
  EXPECT_EQ(a.filesFound, b.filesFound);
  EXPECT_EQ(a.freeSpaceStamp, b.freeSpaceStamp);
  EXPECT_EQ(a.imageWriteTime, b.imageWriteTime);
  EXPECT_EQ(a.imagePath, b.imagePath);
  EXPECT_EQ(a.folder, b.folder);
}

// The digits run together without separators: 1 February 2027, 9:05 gives 2027, 2, 1, 9 and " 5",
// hence "2027219 5". Only the minute is padded, and with a space.
TEST(LogNameTest, YearMonthDayHourWithoutZerosAndMinuteInTwoColumns) {
  const struct {
    const char* prefix;
    uint64_t start;
    int year, month, day, hour, minute;
    const char* expected;
  } cases[] = {
      {kFileTypeLogPrefix, 2048, 2026, 12, 17, 14, 5, "File_Type_2048_2026121714 5"},
      {kFileTypeLogPrefix, 0, 2027, 2, 1, 9, 5, "File_Type_0_2027219 5"},
      {kFastLogPrefix, 63, 2026, 1, 2, 0, 30, "Fast_63_202612030"},
      {kProNtfsLogPrefix, 1, 2026, 10, 10, 23, 0, "Pro_Ntfs_1_2026101023 0"},
  };
  for (const auto& c : cases) {
    // std::tm counts years from 1900 and months from 0, so December 2026 is stored as 126 and 11.
    std::tm t{};
    t.tm_year = c.year - 1900;
    t.tm_mon = c.month - 1;
    t.tm_mday = c.day;
    t.tm_hour = c.hour;
    t.tm_min = c.minute;
    EXPECT_EQ(MakeLogName(c.prefix, c.start, t), c.expected);
  }
}

// Pins the byte offsets, because lists already on disk must stay readable. After the 8-byte last
// scan number, an entry has its numbers in the first 80 bytes, the image path at 80 and the folder
// at 600. The path field is thus 520 bytes, or 260 UTF-16 units.
TEST(SavedScanFileTest, EntriesUseTheStoredLayoutAndWideTextSurvives) {
  SavedScanEntry e = SampleEntry("/data/ScanLog/7/");
  e.diskNumber = 128;
  e.imagePath = "/media/Bilder \xC3\xA9t\xC3\xA9 \xF0\x9F\x8E\xA5.img";  // é and a non-BMP character
  e.imageWriteTime = 133'000'000'000'000'000ull;
  const std::vector<uint8_t> bytes = EncodeSavedScanList(41, {e});
  ASSERT_EQ(bytes.size(), 8 + kSavedScanEntryBytes);
  EXPECT_EQ(U64At(bytes, 0), 41u);
  EXPECT_EQ(U64At(bytes, 8), 128u);  // disk number, then the zero reserved word
  EXPECT_EQ(U64At(bytes, 8 + 8), 2048u);
  EXPECT_EQ(U64At(bytes, 8 + 56), 789u);
  EXPECT_EQ(U64At(bytes, 8 + 64), 0xABCDEF0123ull);
  EXPECT_EQ(U64At(bytes, 8 + 72), e.imageWriteTime);
  // UTF-16LE: "/m..." and, after 18 units, the surrogate pair of U+1F3A5.
  EXPECT_EQ(bytes[8 + 80], '/');
  EXPECT_EQ(bytes[8 + 81], 0);
  EXPECT_EQ(bytes[8 + 600], '/');
  // "/media/Bilder été " is 18 units, each é counting as one although it takes two bytes in UTF-8.
  // The pair therefore starts at byte 8 + 80 + 36 = 124.
  const size_t pair = 8 + 80 + 2 * 18;
  EXPECT_EQ(bytes[pair] | bytes[pair + 1] << 8, 0xD83C);
  EXPECT_EQ(bytes[pair + 2] | bytes[pair + 3] << 8, 0xDFA5);

  uint64_t last = 0;
  std::vector<SavedScanEntry> decoded;
  ASSERT_TRUE(DecodeSavedScanList(bytes, last, decoded));
  EXPECT_EQ(last, 41u);
  ASSERT_EQ(decoded.size(), 1u);
  ExpectSameEntry(decoded[0], e);
}

TEST(SavedScanFileTest, ShortFilesAndPartialTailsAreReadSafely) {
  const std::vector<uint8_t> two = EncodeSavedScanList(5, {SampleEntry("/a/1/"), SampleEntry("/a/2/")});
  const struct {
    size_t keep;
    bool ok;
    uint64_t last;
    size_t entries;
  } cases[] = {
      {0, false, 0, 0},
      {7, false, 0, 0},
      {8, true, 5, 0},
      {8 + kSavedScanEntryBytes - 1, true, 5, 0},
      {8 + kSavedScanEntryBytes + 600, true, 5, 1},
      {two.size(), true, 5, 2},
  };
  for (const auto& c : cases) {
    // The odd starting value shows that decoding sets the number even when it fails: with 0 or 7
    // bytes, 99 must become 0. From 8 bytes on the number is valid, and an entry that is not
    // complete is dropped without failing the whole list.
    uint64_t last = 99;
    std::vector<SavedScanEntry> entries;
    EXPECT_EQ(DecodeSavedScanList({two.begin(), two.begin() + c.keep}, last, entries), c.ok) << c.keep;
    EXPECT_EQ(last, c.last) << c.keep;
    EXPECT_EQ(entries.size(), c.entries) << c.keep;
  }
  // An over-long path is cut to 259 units, never inside a surrogate pair.
  SavedScanEntry e = SampleEntry(std::string(258, 'x') + "\xF0\x9F\x8E\xA5");
  uint64_t last = 0;
  std::vector<SavedScanEntry> entries;
  ASSERT_TRUE(DecodeSavedScanList(EncodeSavedScanList(1, {e}), last, entries));
  // The 258 letters and the pair make 260 units. A plain cut at 259 would keep half of the pair,
  // so the whole character goes.
  EXPECT_EQ(entries[0].folder, std::string(258, 'x'));
  // A field filled to the end without a terminator reads as 259 units.
  std::vector<uint8_t> bytes = EncodeSavedScanList(1, {SampleEntry("")});
  // Fills all 260 units of the folder field, low bytes only; the high bytes are still zero from
  // the empty folder. No room is left for a terminator.
  for (size_t i = 0; i < 520; i += 2) bytes[8 + 600 + i] = 'y';
  // The vector still holds the entry decoded before, so this also shows that decoding replaces its
  // contents instead of appending.
  ASSERT_TRUE(DecodeSavedScanList(bytes, last, entries));
  EXPECT_EQ(entries[0].folder, std::string(259, 'y'));
}

// Each test gets a fresh data home through home_, and the paths are asked for on every call, so
// they follow the home in force at that moment.
class SavedScanListTest : public ::testing::Test {
 protected:
  fs::path LogFolder() const { return ScanLogFolder(); }
  fs::path Config() const { return LogFolder() / "config"; }
  // Writes a list file holding `entries` and makes each entry's folder with a log in it.
  void WriteList(uint64_t last, const std::vector<SavedScanEntry>& entries) {
    fs::create_directories(LogFolder());
    test::WriteFileBytes(Config(), EncodeSavedScanList(last, entries));
    for (const SavedScanEntry& e : entries) {
      fs::create_directories(e.folder);
      test::WriteFileBytes(fs::path(e.folder) / "Pro_Fat_0_x", {1, 2, 3});
    }
  }
  // The trailing slash belongs to the stored text: resumedFolder() is compared with this string as
  // it stands.
  std::string Folder(int n) const { return (LogFolder() / std::to_string(n)).string() + "/"; }

  test::ScopedDataHome home_;
};

TEST_F(SavedScanListTest, ProgressIsSavedAndFoundAgainAfterReload) {
  const fs::path image = home_.path() / "card.img";
  test::WriteFileBytes(image, std::vector<uint8_t>(4096, 0));
  {
    CSavedScanList list(LogFolder());
    EXPECT_TRUE(list.entries().empty());
    list.BeginNewSavedScan();
    EXPECT_EQ(list.GetCurrentScanFolder(), fs::path(Folder(1)));
    list.SaveScanProgress({}, 2, 63, 1000, 0, 900, 450, 450, 12, Folder(1), {});
    list.BeginNewSavedScan();
    list.SaveScanProgress({}, 128, 0, 8, 0, 8, 4, 4, 1, Folder(2), image);
    list.SaveScanProgress({}, 2, 63, 1000, 0, 900, 800, 800, 20, Folder(1), {});  // updates in place
    EXPECT_FALSE(fs::exists(LogFolder() / "config.tmp"));
  }
  // A new object knows only what the first one wrote to disk.
  CSavedScanList list(LogFolder());
  EXPECT_EQ(list.lastScanNumber(), 2u);
  // Three saves leave two entries, because the third names the same scan as the first and
  // overwrites its position 450 with 800.
  ASSERT_EQ(list.entries().size(), 2u);
  EXPECT_EQ(list.entries()[0].position, 800u);
  EXPECT_EQ(list.entries()[0].freeSpaceStamp, 0u);  // not mounted
  EXPECT_EQ(list.entries()[1].imageWriteTime, FileLastWriteTime(image));

  SavedScanEntry found;
  // A hit makes the found scan's folder the current one. The miss below, with 1001 sectors instead
  // of 1000, clears that again, and the current folder falls back to that of the last scan number,
  // 2.
  ASSERT_TRUE(list.FindSavedScanForDisk(2, 63, 1000, {}, found));
  EXPECT_EQ(found.filesFound, 20u);
  EXPECT_TRUE(list.resumed());
  EXPECT_EQ(list.GetCurrentScanFolder(), fs::path(Folder(1)));
  EXPECT_FALSE(list.FindSavedScanForDisk(2, 63, 1001, {}, found));
  EXPECT_FALSE(list.resumed());
  EXPECT_EQ(list.GetCurrentScanFolder(), fs::path(Folder(2)));
  ASSERT_TRUE(list.FindSavedScanForImage(image, 0, 8, found));
  EXPECT_EQ(list.resumedFolder(), Folder(2));
  EXPECT_FALSE(list.FindSavedScanForImage(home_.path() / "moved.img", 0, 8, found));
  EXPECT_FALSE(list.FindSavedScanForImage(image, 8, 8, found));  // another window of the image
}

TEST_F(SavedScanListTest, ChangedMediumLosesItsSavedScanAndFolder) {
  const fs::path image = home_.path() / "card.img";
  test::WriteFileBytes(image, std::vector<uint8_t>(4096, 0));
  SavedScanEntry imageEntry = SampleEntry(Folder(1));
  imageEntry.diskNumber = 128;
  imageEntry.imagePath = image.string();
  imageEntry.imageWriteTime = FileLastWriteTime(image);
  SavedScanEntry diskEntry = SampleEntry(Folder(2));  // stamp 0xABCDEF0123 never matches
  WriteList(2, {imageEntry, diskEntry});

  // Loaded while the image still has its stored write time, so it is the lookup further down that
  // must notice the change.
  CSavedScanList list(LogFolder());
#ifdef _WIN32
  struct _utimbuf times {1'000'000'000, 1'000'000'000};
  ASSERT_EQ(::_wutime(image.c_str(), &times), 0);
#else
  // A time in 2001, in seconds since 1970, which cannot equal that of the file just written.
  struct utimbuf times {1'000'000'000, 1'000'000'000};
  ASSERT_EQ(::utime(image.c_str(), &times), 0);
#endif
  SavedScanEntry found;
  EXPECT_FALSE(list.FindSavedScanForImage(image, imageEntry.startSector, imageEntry.sectorCount, found));
  EXPECT_FALSE(fs::exists(Folder(1)));
  EXPECT_FALSE(list.FindSavedScanForDisk(3, 2048, 1'000'000, home_.path(), found));
  EXPECT_FALSE(fs::exists(Folder(2)));
  EXPECT_TRUE(CSavedScanList(LogFolder()).entries().empty());  // the removals were saved
}

TEST_F(SavedScanListTest, TemporaryListIsTakenWhenTheListIsMissing) {
  WriteList(6, {SampleEntry(Folder(6))});
  fs::rename(Config(), LogFolder() / "config.tmp");
  CSavedScanList list(LogFolder());
  EXPECT_EQ(list.lastScanNumber(), 6u);
  EXPECT_EQ(list.entries().size(), 1u);
  // Loading alone has moved the temporary file into place; no save was asked for.
  EXPECT_TRUE(fs::exists(Config()));
  EXPECT_FALSE(fs::exists(LogFolder() / "config.tmp"));
}

TEST_F(SavedScanListTest, ListOfEightBytesGivesTheNextNumberAndClearsItsStaleFolder) {
  fs::create_directories(LogFolder());
  test::WriteFileBytes(Config(), EncodeSavedScanList(4, {}));
  fs::create_directories(Folder(5));  // left by a scan that crashed before saving
  CSavedScanList list(LogFolder());
  EXPECT_TRUE(list.entries().empty());
  // Takes number 5, one past the stored 4, and empties the way for it: old logs left in folder 5
  // would otherwise mix with those of the new scan.
  list.BeginNewSavedScan();
  EXPECT_EQ(list.lastScanNumber(), 5u);
  EXPECT_FALSE(fs::exists(Folder(5)));
  list.ReleaseScanNumber();
  EXPECT_EQ(list.lastScanNumber(), 4u);
}

TEST_F(SavedScanListTest, FailedSaveLeavesTheOldListInPlace) {
  WriteList(3, {SampleEntry(Folder(3))});
  const std::vector<uint8_t> before = test::ReadFileBytes(Config());
  fs::create_directories(LogFolder() / "config.tmp" / "blocker");  // config.tmp cannot be created
  CSavedScanList list(LogFolder());
  // Raises the number in memory, so a save that did get through would change the bytes compared
  // below.
  list.BeginNewSavedScan();
  EXPECT_NE(list.SaveSavedScanList(), kSuccess);
  EXPECT_EQ(test::ReadFileBytes(Config()), before);
}

TEST_F(SavedScanListTest, RemovalMatchesFolderCaseInsensitivelyAndDeletesOnlyScanFolders) {
  const fs::path victim = home_.path() / "victim";
  fs::create_directories(victim / "keep");
  // Creates the log folder, which must exist before the link can be made in it.
  WriteList(9, {});
  std::error_code linkError;
  fs::create_directory_symlink(victim, LogFolder() / "8", linkError);
#ifdef _WIN32
  if (linkError) GTEST_SKIP() << "symbolic links cannot be made here: " << linkError.message();
#endif
  ASSERT_FALSE(linkError) << linkError.message();
  SavedScanEntry mine = SampleEntry(Folder(9));
  // None of these is a numbered folder directly inside the log folder: they are the root, three
  // spellings of the victim folder, the log folder itself and its parent.
  const std::vector<std::string> hostile = {
      "/",
      (LogFolder() / ".." / ".." / "victim").string() + "/",
      victim.string() + "/",
      (LogFolder() / "9" / ".." / ".." / ".." / "victim").string(),
      LogFolder().string() + "/",
      (LogFolder() / "..").string() + "/",
  };
  std::vector<SavedScanEntry> entries{mine};
  for (const std::string& folder : hostile) entries.push_back(SampleEntry(folder));
  for (size_t i = 1; i < entries.size(); ++i) {
    // Separate disk numbers, 11 to 16, let each lookup reach its own entry. Even positions get
    // stamp 0 and match; odd ones keep the sample stamp and count as changed.
    entries[i].diskNumber = static_cast<uint32_t>(10 + i);
    if (i % 2 == 0) entries[i].freeSpaceStamp = 0;  // these match an unmounted lookup
  }
  // Written directly, since WriteList would create every listed folder and put a log file into it,
  // even in the root.
  test::WriteFileBytes(Config(), EncodeSavedScanList(9, entries));
  fs::create_directories(Folder(9));

  CSavedScanList list(LogFolder());
  SavedScanEntry found;
  // A foreign folder is never resumed into and never deleted, whether the
  // stamp matches or the entry is dropped as changed.
  for (size_t i = 1; i < entries.size(); ++i) {
    EXPECT_FALSE(list.FindSavedScanForDisk(entries[i].diskNumber, entries[i].startSector, entries[i].sectorCount,
                                           {}, found));
  }
  for (const std::string& folder : hostile) list.RemoveSavedScan(folder);
  list.RemoveSavedScan(Folder(8));  // a link: only the link goes
  EXPECT_TRUE(fs::exists(victim / "keep"));
  EXPECT_FALSE(fs::is_symlink(LogFolder() / "8"));
  EXPECT_TRUE(fs::exists(LogFolder() / "config"));
  ASSERT_EQ(list.entries().size(), 1u);

  std::string shouted = Folder(9);
  // The cast to unsigned char is needed because std::toupper is undefined for negative values,
  // which bytes of a non-ASCII path can be.
  for (char& c : shouted) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  list.RemoveSavedScan(shouted);  // drops the entry; that text names no folder here
  EXPECT_TRUE(list.entries().empty());
  EXPECT_TRUE(fs::exists(Folder(9)));
  // The entry is already gone, yet the folder is deleted: removal goes by the folder given and
  // does not need an entry for it.
  list.RemoveSavedScan(Folder(9));
  EXPECT_FALSE(fs::exists(Folder(9)));
}

TEST_F(SavedScanListTest, ProcessListFollowsTheDataFolder) {
  CSavedScanList& list = GetSavedScanList();
  EXPECT_EQ(list.logFolder(), LogFolder());
  EXPECT_EQ(LogFolder(), home_.path() / "ZelvoVideoRecovery" / "ScanLog");
  list.BeginNewSavedScan();
  list.SaveScanProgress({}, 1, 0, 10, 0, 10, 5, 5, 0, list.FolderOfScan(1), {});
  {
    test::ScopedDataHome other;
    EXPECT_TRUE(GetSavedScanList().entries().empty());
    // One object serves every data folder, so a reference taken earlier stays valid but shows the
    // entries of the home now in force.
    EXPECT_EQ(&GetSavedScanList(), &list);
  }
  EXPECT_EQ(GetSavedScanList().entries().size(), 1u);
}

TEST_F(SavedScanListTest, LogsAreFoundByPrefixAndTheUsedMarkerPersists) {
  const fs::path folder = LogFolder() / "1";
  fs::create_directories(folder);
  for (const char* name : {"Fast_0_x_Relation", "Pro_Fat_0_x", "Fast_0_x_DirInfo", "Fast_0_x", ".Fast_hidden"}) {
    test::WriteFileBytes(folder / name, {});
  }
  // The companion files share the prefix but are passed over, whatever order the directory lists
  // them in, and the hidden file does not begin with the prefix. The files are empty, so the name
  // alone decides.
  EXPECT_EQ(FindLogInFolder(kFastLogPrefix, folder), "Fast_0_x");
  EXPECT_EQ(FindLogInFolder(kProFatLogPrefix, folder), "Pro_Fat_0_x");
  EXPECT_EQ(FindLogInFolder(kProNtfsLogPrefix, folder), "");
  EXPECT_EQ(FindLogInFolder(kFastLogPrefix, folder / "missing"), "");

  EXPECT_FALSE(IsProgramUsed());
  MarkProgramUsed();
  EXPECT_TRUE(IsProgramUsed());
  EXPECT_TRUE(fs::is_regular_file(ApplicationDataFolder() / "Used"));
  // Marking twice must be harmless, as the marker file already exists the second time.
  MarkProgramUsed();
  EXPECT_TRUE(IsProgramUsed());
}

}  // namespace
}  // namespace zelvo
