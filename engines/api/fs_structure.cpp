/*
 * Decides from raw bytes whether a sector is a FAT, NTFS or BitLocker boot sector and whether a
 * block holds FAT directory entries, and turns FAT and calendar dates into FILETIME. The tests
 * build on each other: IsFatBootSector orders its tests by the cluster count, and
 * IsFatDirectoryBlock passes the entries before the end mark through IsPlausibleDirEntry and then
 * through stricter name, date and checksum rules. Nothing is kept between calls except two date
 * limits worked out once. The Le readers give 0 outside the span but plain indexing does not, so a
 * size check has to come before any indexing.
 */
#include "engines/api/fs_structure.h"

#include "engines/api/le_bytes.h"
#include "engines/ntfs/ntfs_layout.h"

namespace zelvo {
namespace {

using namespace fat_layout;

// 20 parts hold a name of 255 characters.
constexpr uint32_t kMaxLongNameRun = 20;

// Must pass before a boot-sector test indexes the sector directly.
bool IsBootSized(ByteSpan sector) { return sector.size() >= kBootSectorBytes; }

bool HasBootSignature(ByteSpan sector) {
  return LeU8(sector, kSignature) == kSignature0 && LeU8(sector, kSignature + 1) == kSignature1;
}

// Accepts the powers of two from 1 to 128. A power of two shares no bit with the number below it:
// 8 & 7 is 0, while 12 & 11 is 8 and is refused.
bool IsClusterSizeField(uint8_t sectorsPerCluster) {
  return sectorsPerCluster != 0 && sectorsPerCluster <= 128 && (sectorsPerCluster & (sectorsPerCluster - 1)) == 0;
}

// --- directory-entry fields ---------------------------------------------

uint8_t Attributes(ByteSpan entry) { return LeU8(entry, kAttributes); }
uint32_t EntrySize(ByteSpan entry) { return LeU32(entry, kFileSize); }
uint16_t ClusterHigh(ByteSpan entry) { return LeU16(entry, kClusterHigh); }
uint16_t ClusterLow(ByteSpan entry) { return LeU16(entry, kClusterLow); }
bool IsDeleted(ByteSpan entry) { return LeU8(entry, kName) == kDeletedMark; }
// Compares the whole attribute byte, as IsVolumeLabel does: the long-name value contains the
// volume-label bit, so a bit test would mix up the two. IsDirectory tests its one bit because
// folders may carry other attributes.
bool IsLongName(ByteSpan entry) { return Attributes(entry) == kAttrLongName; }
bool IsVolumeLabel(ByteSpan entry) { return Attributes(entry) == kAttrVolumeLabel; }
bool IsDirectory(ByteSpan entry) { return (Attributes(entry) & kAttrDirectory) != 0; }

// Converts a FAT date and time; the seconds may be raised by a carry from
// the hundredths of the creation time.
bool FatFieldsToFileTime(uint16_t date, uint16_t time, int extraSeconds, int millisecond, FileTime& out) {
  // The date packs day, month and years since 1980 into 5, 4 and 7 bits: 0x5A21 gives day 1, month
  // 1, year 1980 + 45 = 2025. A zero date gives month 0 and day 0, which CalendarToFileTime
  // refuses.
  const int day = date & 0x1F;
  const int month = (date >> 5) & 0x0F;
  const int year = 1980 + (date >> 9);
  // Stored in units of two seconds, so 29 with a carry of 1 is second 59. A stored 30 or 31 gives
  // 60 or more and is refused by the range check.
  const int second = (time & 0x1F) * 2 + extraSeconds;
  const int minute = (time >> 5) & 0x3F;
  const int hour = time >> 11;
  return CalendarToFileTime(year, month, day, hour, minute, second, millisecond, out);
}

// Days from 1 January 1601 to the given date of the proleptic Gregorian calendar.
int64_t DaysSince1601(int year, int month, int day) {
  // Years are counted from March, so that a leap day falls at the end of its year and January and
  // February belong to the year before.
  const int64_t y = year - (month <= 2 ? 1 : 0);
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yearOfEra = y - era * 400;
  const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  constexpr int64_t kUnixDaysOf1601 = -134774;  // 1601-01-01 counted from 1970-01-01
  // An era is 400 years of 146097 days, and 719468 days lead from 1 March of year 0 to 1970. For
  // 1601-01-01: y is 1600, era 4, dayOfYear 306, so 584388 + 306 - 719468 + 134774 = 0.
  return era * 146097 + dayOfEra - 719468 - kUnixDaysOf1601;
}

// The month must be 1 to 12, since it indexes the table; CalendarToFileTime checks it first.
// February has 29 days in 2000 but 28 in 1900.
int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// Both limits are inclusive and are computed on the first call: midnight of 1 January 2050 still
// passes, one tick later does not.
bool StampInPlausibleRange(FileTime stamp) {
  static const FileTime kEarliest = [] {
    FileTime t = 0;
    CalendarToFileTime(1990, 1, 1, 0, 0, 0, 0, t);
    return t;
  }();
  static const FileTime kLatest = [] {
    FileTime t = 0;
    CalendarToFileTime(2050, 1, 1, 0, 0, 0, 0, t);
    return t;
  }();
  return stamp >= kEarliest && stamp <= kLatest;
}

// Each stamp has to decode and lie in the range, so an entry with even one date field left at zero
// fails.
bool AllStampsPlausible(ByteSpan entry) {
  FileTime created = 0, accessed = 0, written = 0;
  return FatCreateTimeToFileTime(entry, created) && StampInPlausibleRange(created) &&
         FatAccessDateToFileTime(entry, accessed) && StampInPlausibleRange(accessed) &&
         FatWriteTimeToFileTime(entry, written) && StampInPlausibleRange(written);
}

// Name bytes [begin, end): no control byte or dot, and nothing but spaces
// after the first space.
bool IsCleanNameField(ByteSpan entry, size_t begin, size_t end) {
  // "README  " passes, while "READ ME " fails at the M after the space. The name and the extension
  // are checked in separate calls, so spaces that pad the name do not affect the extension.
  bool sawSpace = false;
  for (size_t i = begin; i < end; ++i) {
    const uint8_t c = entry[i];
    if (c < 0x20 || c == '.') return false;
    if (sawSpace && c != ' ') return false;
    if (c == ' ') sawSpace = true;
  }
  return true;
}

// Bytes of 80 and above in bytes 0-9 come in pairs (double-byte characters).
bool HighBytesArePaired(ByteSpan entry) {
  // In a deleted entry byte 0 is the deletion mark, itself above 80, and would be taken for half
  // of a character.
  for (size_t i = IsDeleted(entry) ? 1 : 0; i <= 9; ++i) {
    if (entry[i] < 0x80) continue;
    // The second byte may be byte 10, the last of the extension, so the index stays inside the
    // name field. 82 A0 41 passes; 82 41 fails.
    if (entry[i + 1] < 0x80) return false;
    ++i;
  }
  return true;
}

// The checks a short (not long-name) entry of a directory block must pass on
// top of being a plausible entry.
bool IsCleanShortEntry(ByteSpan entry) {
  // IsPlausibleDirEntry does not test the dates of deleted entries and folders, so a creation time
  // that cannot be decoded is caught here.
  FileTime created = 0;
  if (!IsVolumeLabel(entry) && !FatCreateTimeToFileTime(entry, created)) return false;
  return IsCleanNameField(entry, 0, 8) && IsCleanNameField(entry, 8, 11) && HighBytesArePaired(entry);
}

// Bytes 1-14 repeated as 17-30: a fill pattern rather than an entry.
bool LooksLikeFillPattern(ByteSpan entry) {
  // Bytes 0 and 15 are left out, so a 16-byte pattern is still found when those two differ between
  // the halves.
  for (size_t i = 1; i <= 14; ++i) {
    if (entry[i] != entry[i + 16]) return false;
  }
  return true;
}

// The long-name run that starts at entry `first` of the block belongs to the
// short entry that ends it.
bool IsConsistentLongNameRun(ByteSpan block, size_t entryCount, size_t first) {
  // Each part of a long name carries the checksum of the short name it belongs to, so the parts
  // must agree with each other and with the short entry.
  const uint8_t checksum = block[first * kDirEntryBytes + kLongNameChecksum];
  uint32_t longNames = 0;
  for (size_t i = first + 1; i < entryCount && longNames < kMaxLongNameRun; ++i) {
    // The span runs on to the end of the block because the plausibility test may also look at the
    // entry after this one.
    const ByteSpan rest = block.subspan(i * kDirEntryBytes);
    if (!IsPlausibleDirEntry(rest)) return false;
    if (!IsLongName(rest)) {
      // Deletion overwrites the first byte of the short name, so its checksum can no longer be
      // compared and the run is accepted.
      return IsDeleted(rest) || LongNameChecksum(rest.data()) == checksum;
    }
    if (rest[kLongNameChecksum] != checksum) return false;
    ++longNames;
  }
  // The block or the part limit ended before a short entry was met. Nothing contradicts the run,
  // and its short entry may lie in the next block.
  return true;
}

}  // namespace

// --- boot sectors ----------------------------------------------------------

bool IsNtfsBootSector(ByteSpan sector) {
  // The size check comes first because the loop below indexes the sector without a bounds check.
  if (!IsBootSized(sector) || !BytesEqual(sector, ntfs_layout::kOemId, "NTFS    ")) return false;
  const uint16_t bytesPerSector = LeU16(sector, ntfs_layout::kBytesPerSector);
  // 4096 passes, 520 does not.
  if (bytesPerSector == 0 || bytesPerSector % 512 != 0) return false;
  if (LeU16(sector, ntfs_layout::kReservedSectors) != 0 ||
      !IsClusterSizeField(LeU8(sector, ntfs_layout::kSectorsPerCluster))) {
    return false;
  }
  if (LeU64(sector, ntfs_layout::kTotalSectors) == 0) return false;
  for (const size_t offset : {16, 17, 18, 19, 20, 22, 23, 32, 33, 34, 35}) {
    if (sector[offset] != 0) return false;
  }
  return HasBootSignature(sector);
}

// Accepts either the text at byte 3 or a fixed byte pattern from 480 to 509: eight bytes of 78,
// nineteen of FF, then 00 1F 2C. IsFatBootSector uses this to turn such volumes away.
bool IsBitLockerVolume(ByteSpan sector) {
  if (!IsBootSized(sector)) return false;
  if (BytesEqual(sector, 3, "-FVE-FS-")) return true;
  for (size_t i = 0; i < 8; ++i) {
    if (sector[480 + i] != 0x78) return false;
  }
  for (size_t i = 8; i < 27; ++i) {
    if (sector[480 + i] != 0xFF) return false;
  }
  return sector[507] == 0x00 && sector[508] == 0x1F && sector[509] == 0x2C;
}

// The 16-bit FAT size must be set; a FAT32 volume keeps 0 there and uses the 32-bit field. Bytes
// per sector is not looked at here; IsFatBootSector has it checked through FatClusterCount.
bool IsFat16BootSector(ByteSpan sector) {
  return IsBootSized(sector) && LeU8(sector, kFatCount) != 0 &&
         (LeU16(sector, kTotalSectors16) != 0 || LeU32(sector, kTotalSectors32) != 0) &&
         IsClusterSizeField(LeU8(sector, kSectorsPerCluster)) && LeU16(sector, kFatSectors16) >= 1 &&
         HasBootSignature(sector);
}

// Reads only the 32-bit size fields and also asks for the type label, which the FAT16 test does
// not need.
bool IsFat32BootSector(ByteSpan sector) {
  return IsBootSized(sector) && BytesEqual(sector, kFat32TypeLabel, "FAT32   ") && LeU8(sector, kFatCount) != 0 &&
         LeU32(sector, kTotalSectors32) != 0 && IsClusterSizeField(LeU8(sector, kSectorsPerCluster)) &&
         LeU32(sector, kFatSectors32) >= 1 &&
         HasBootSignature(sector);
}

// Worked in signed 64-bit numbers so that areas too large for the volume give a negative result
// instead of wrapping. A floppy of 2880 sectors with 224 root entries, two FATs of 9 sectors, 1
// reserved sector and 1 sector per cluster has 2880 - 14 - 18 - 1 = 2847 clusters.
int64_t FatClusterCount(ByteSpan sector) {
  if (!IsBootSized(sector)) return -1;
  const int64_t bytesPerSector = LeU16(sector, kBytesPerSector);
  const int64_t sectorsPerCluster = LeU8(sector, kSectorsPerCluster);
  if (bytesPerSector == 0 || bytesPerSector % 512 != 0 || sectorsPerCluster == 0) return -1;
  // The 16-bit FAT size wins when it is set, but for the total below the 32-bit field wins.
  const int64_t fatSize =
      LeU16(sector, kFatSectors16) != 0 ? LeU16(sector, kFatSectors16) : LeU32(sector, kFatSectors32);
  const int64_t total =
      LeU32(sector, kTotalSectors32) != 0 ? LeU32(sector, kTotalSectors32) : LeU16(sector, kTotalSectors16);
  const int64_t rootSectors = LeU16(sector, kRootEntries) * static_cast<int64_t>(kDirEntryBytes) / bytesPerSector;
  const int64_t dataSectors =
      total - rootSectors - LeU8(sector, kFatCount) * fatSize - LeU16(sector, kReservedSectors);
  // A volume whose FATs and root directory do not fit in it has no data area.
  if (dataSectors < 0) return -1;
  // Sectors left over that do not fill a whole cluster are dropped.
  return dataSectors / sectorsPerCluster;
}

uint32_t BootBytesPerSector(ByteSpan sector) {
  // Keeps one reader valid for both formats: the build stops if the two layouts ever place the
  // field differently.
  static_assert(kBytesPerSector == ntfs_layout::kBytesPerSector);
  return LeU16(sector, kBytesPerSector);
}

bool IsFatBootSector(ByteSpan sector) {
  // Turned away first, because a BitLocker volume can carry fields that look like FAT.
  if (IsBitLockerVolume(sector)) return false;
  const int64_t clusters = FatClusterCount(sector);
  if (clusters < 0) return false;
  // Either test is enough in both ranges; the count decides which is tried first. 2847 clusters
  // start with the FAT16 test, and 0x0FFFFFF0 or more are refused outright.
  if (clusters < kFat16ClusterLimit) return IsFat16BootSector(sector) || IsFat32BootSector(sector);
  if (clusters < kFat32ClusterLimit) return IsFat32BootSector(sector) || IsFat16BootSector(sector);
  return false;
}

// --- time stamps -----------------------------------------------------------

bool CalendarToFileTime(int year, int month, int day, int hour, int minute, int second, int millisecond,
                        FileTime& out) {
  // Cleared before the checks, so every failure leaves 0.
  out = 0;
  if (year < 1601 || year > 30827 || month < 1 || month > 12) return false;
  // Must follow the month check, as DaysInMonth indexes its table by month.
  if (day < 1 || day > DaysInMonth(year, month)) return false;
  if (hour < 0 || hour >= 24 || minute < 0 || minute >= 60 || second < 0 || second >= 60) return false;
  if (millisecond < 0 || millisecond >= 1000) return false;
  const int64_t seconds = DaysSince1601(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  // FILETIME counts units of 100 nanoseconds, 10000 to the millisecond. 1970-01-01 is 134774 days
  // or 11644473600 seconds, which gives 116444736000000000.
  out = static_cast<FileTime>((seconds * 1000 + millisecond) * 10000);
  return true;
}

bool FatCreateTimeToFileTime(ByteSpan entry, FileTime& out) {
  out = 0;
  if (entry.size() < kDirEntryBytes) return false;
  // Byte 13 counts hundredths of a second (0-199) on top of the two-second
  // units of the time field.
  const int hundredths = LeU8(entry, kCreateTenths);
  // A value of 157 adds 1 second and 570 milliseconds, which brings back the odd second the time
  // field cannot hold.
  return FatFieldsToFileTime(LeU16(entry, kCreateDate), LeU16(entry, kCreateTime), hundredths / 100,
                             (hundredths % 100) * 10, out);
}

bool FatAccessDateToFileTime(ByteSpan entry, FileTime& out) {
  out = 0;
  if (entry.size() < kDirEntryBytes) return false;
  // The format stores no time of day for the last access, so the result is midnight.
  return FatFieldsToFileTime(LeU16(entry, kAccessDate), 0, 0, 0, out);
}

bool FatWriteTimeToFileTime(ByteSpan entry, FileTime& out) {
  out = 0;
  if (entry.size() < kDirEntryBytes) return false;
  return FatFieldsToFileTime(LeU16(entry, kWriteDate), LeU16(entry, kWriteTime), 0, 0, out);
}

// --- directory entries -----------------------------------------------------

bool ShortNameHasInvalidChar(ByteSpan entry) {
  // A span too short to hold the name counts as invalid.
  if (entry.size() < kShortNameBytes) return true;
  for (size_t i = 0; i < kShortNameBytes; ++i) {
    const uint8_t c = entry[i];
    // Short names are stored in upper case, and the dot between name and extension is implied, so
    // lower-case letters and a stored dot both speak against a real entry. Spaces and bytes of 80
    // and above pass.
    if (c < 0x20 || (c >= 'a' && c <= 'z')) return true;
    switch (c) {
      case '\\': case '/': case ':': case '*': case '?':
      case '"': case '<': case '>': case '|': case '.':
        return true;
      default:
        break;
    }
  }
  return false;
}

bool IsPlausibleDirEntry(ByteSpan entryAndRest) {
  if (entryAndRest.size() < kDirEntryBytes) return false;
  const ByteSpan entry = entryAndRest.first(kDirEntryBytes);
  // Has to come before the other rules: a "." entry would fail the short-name check below because
  // of its dot.
  if (entryAndRest.size() >= 2 * kDirEntryBytes && IsDirectoryClusterStart(entryAndRest)) return true;

  const uint8_t attributes = Attributes(entry);
  const bool clustersZero = ClusterHigh(entry) == 0 && ClusterLow(entry) == 0;
  // An empty file owns no clusters, so a start cluster together with size 0 is a contradiction.
  if (!IsDirectory(entry) && EntrySize(entry) == 0 && !clustersZero) return false;
  if (attributes == kAttrVolumeLabel) {
    if (EntrySize(entry) != 0 || !clustersZero) return false;
  } else if ((attributes & kAttrVolumeLabel) != 0 && attributes != kAttrLongName) {
    // The volume-label bit may stand alone or within the exact long-name value, not mixed with
    // other attributes.
    return false;
  }
  if ((attributes & kAttrDirectory) != 0 && (attributes & kAttrReadOnly) != 0) return false;
  if ((attributes & 0xC0) != 0) return false;

  if (IsLongName(entry)) {
    // Bit 0x40 marks the last part and is taken off before the number is compared: 0x43 is part 3,
    // while 0x55 would be part 21 and fails. In a deleted entry the mark has replaced the number.
    if (!IsDeleted(entry) && (entry[0] & ~0x40) > kMaxLongNameRun) return false;
  } else {
    // Deleted entries and folders are let off the date range.
    if (!IsDeleted(entry) && !IsDirectory(entry) && !AllStampsPlausible(entry)) return false;
    if (!IsVolumeLabel(entry) && ShortNameHasInvalidChar(entry)) return false;
  }

  if (!IsDeleted(entry) && IsDirectory(entry) && EntrySize(entry) != 0) return false;
  if (IsLongName(entry) && ClusterLow(entry) != 0) return false;
  if (IsVolumeLabel(entry) || IsLongName(entry)) return true;
  // The rest must be marked as a folder or as a file with the archive bit. Labels and long-name
  // parts carry neither bit, so they had to return before this.
  return (attributes & (kAttrDirectory | kAttrArchive)) != 0;
}

uint8_t LongNameChecksum(const uint8_t shortName[11]) {
  uint8_t sum = 0;
  for (size_t i = 0; i < kShortNameBytes; ++i) {
    // Turns the sum right by one bit, then adds the next byte modulo 256. For "A" and a space:
    // 0x41 becomes 0xA0, plus 0x20 is 0xC0. The caller must supply 11 readable bytes.
    sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + shortName[i]);
  }
  return sum;
}

bool IsFatDirectoryBlock(ByteSpan block) {
  const size_t entryCount = block.size() / kDirEntryBytes;
  // A block too short to hold one entry is no directory.
  if (entryCount == 0) return false;
  for (size_t i = 0; i < entryCount; ++i) {
    const ByteSpan rest = block.subspan(i * kDirEntryBytes);
    const ByteSpan entry = rest.first(kDirEntryBytes);
    if (entry[0] == 0x00) {
      // A block that begins with the end mark holds no entry to judge by, so it is not accepted as
      // a directory.
      if (i == 0) return false;
      // A zero first byte ends the directory, and everything after it up to the end of the block
      // must be zero too.
      for (const uint8_t byte : rest) {
        if (byte != 0) return false;
      }
      return true;
    }
    if (!IsPlausibleDirEntry(rest) || LooksLikeFillPattern(entry)) return false;
    if (IsLongName(entry)) {
      // Repeated from every part of a run, so each part is checked against those after it.
      if (!IsConsistentLongNameRun(block, entryCount, i)) return false;
    } else if (!IsCleanShortEntry(entry)) {
      return false;
    }
  }
  // No end mark was met: a directory block may be full to its last entry.
  return true;
}

bool IsDirectoryClusterStart(ByteSpan entries) {
  if (entries.size() < 2 * kDirEntryBytes) return false;
  const ByteSpan dot = entries.first(kDirEntryBytes);
  const ByteSpan dotDot = entries.subspan(kDirEntryBytes, kDirEntryBytes);
  // Looks at the dots, the folder bit and the zero size, not at the spaces that pad the two names.
  return dot[0] == '.' && IsDirectory(dot) && EntrySize(dot) == 0 && dotDot[0] == '.' && dotDot[1] == '.' &&
         IsDirectory(dotDot) && EntrySize(dotDot) == 0;
}

}  // namespace zelvo
