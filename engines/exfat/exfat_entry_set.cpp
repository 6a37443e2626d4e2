/*
 * Checks and decodes one exFAT directory entry set from raw bytes. ParseExfatEntrySet tests
 * structure first, then the checksum through ExfatSetChecksum, and only then decodes fields, names
 * and times, so a caller's output changes only on success. ExfatTimeToFileTime converts the three
 * timestamps, and a bad one does not reject the set.
 */
#include "engines/exfat/exfat_entry_set.h"

#include "engines/api/fs_structure.h"
#include "engines/api/le_bytes.h"
#include "shell/utf16.h"

namespace zelvo {
namespace {

constexpr int64_t kFileTimePerSecond = 10000000;
constexpr int64_t kFileTimePer15Minutes = 15 * 60 * kFileTimePerSecond;

}  // namespace

// Rotates the 16-bit sum right by one and adds the next byte, dropping any carry. A sum of 3 and a
// byte of 0x10 give 0x8000 + 1 + 0x10 = 0x8011.
uint16_t ExfatSetChecksum(std::span<const uint8_t> entries, bool asInUse) {
  uint16_t sum = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i == exfat_entry::kSetChecksum || i == exfat_entry::kSetChecksum + 1) continue;
    uint8_t byte = entries[i];
    // Only the first byte of each entry is its type, so no other byte is altered.
    if (asInUse && i % exfat_entry::kBytes == 0) byte |= exfat_entry::kInUse;
    sum = static_cast<uint16_t>(((sum & 1) != 0 ? 0x8000 : 0) + (sum >> 1) + byte);
  }
  return sum;
}

// Unpacks the date and time bit fields. Stamp 0x586F53CA with tenMs 150 is 2024-03-15 10:30:20
// plus 1.5 seconds, giving second 21 and 500 ms. On failure out is 0.
bool ExfatTimeToFileTime(uint32_t stamp, uint8_t tenMs, uint8_t utcOffset, FileTime& out) {
  out = 0;
  if (stamp == 0 || tenMs > 199) return false;
  const int second = static_cast<int>(stamp & 0x1F) * 2 + tenMs / 100;
  const int minute = static_cast<int>(stamp >> 5 & 0x3F);
  const int hour = static_cast<int>(stamp >> 11 & 0x1F);
  const int day = static_cast<int>(stamp >> 16 & 0x1F);
  const int month = static_cast<int>(stamp >> 21 & 0x0F);
  const int year = 1980 + static_cast<int>(stamp >> 25);
  FileTime local = 0;
  // The five-bit field counts two-second steps up to 31, so it can express 60 or more seconds.
  if (second > 59 || !CalendarToFileTime(year, month, day, hour, minute, second, (tenMs % 100) * 10, local)) {
    return false;
  }
  int64_t value = static_cast<int64_t>(local);
  if ((utcOffset & 0x80) != 0) {
    // Seven-bit signed count of 15-minute steps east of UTC.
    const int steps = (utcOffset & 0x40) != 0 ? static_cast<int>(utcOffset & 0x7F) - 128 : utcOffset & 0x7F;
    // Eastern offsets are subtracted to reach UTC: 0x84 is four steps, one hour back, while 0xEC
    // is 108 - 128 = -20 steps, five hours forward.
    value -= steps * kFileTimePer15Minutes;
  }
  if (value < 0) return false;
  out = static_cast<FileTime>(value);
  return true;
}

bool ParseExfatEntrySet(std::span<const uint8_t> bytes, ExfatEntrySet& out) {
  using namespace exfat_entry;
  const uint8_t type = LeU8(bytes, 0);
  if ((type | kInUse) != kFile) return false;
  const bool inUse = (type & kInUse) != 0;
  const uint32_t secondaries = LeU8(bytes, kSecondaryCount);
  if (secondaries < kMinSecondaries || secondaries > kMaxSecondaries) return false;
  const size_t setBytes = (secondaries + 1) * kBytes;
  // The count comes from the medium, so the length is checked before any secondary is read.
  if (!HasBytes(bytes, 0, setBytes)) return false;
  const std::span<const uint8_t> set = bytes.first(setBytes);
  for (uint32_t i = 1; i <= secondaries; ++i) {
    const uint8_t t = set[i * kBytes];
    // Secondary types have bit 6 set; all share the file entry's in-use bit.
    if ((t & 0x40) == 0 || ((t & kInUse) != 0) != inUse) return false;
  }
  if ((set[kBytes] | kInUse) != kStream) return false;
  const uint32_t nameLength = LeU8(set, kBytes + kNameLength);
  // Rounds up: at 15 characters per entry, 20 characters need 34 / 15 = 2 entries. The stream
  // takes one secondary, leaving secondaries - 1 for names.
  const uint32_t nameEntries = (nameLength + kNameCharsPerEntry - 1) / kNameCharsPerEntry;
  if (nameLength == 0 || nameEntries > secondaries - 1) return false;
  for (uint32_t i = 0; i < nameEntries; ++i) {
    if ((set[(2 + i) * kBytes] | kInUse) != kName) return false;
  }
  const uint16_t stored = LeU16(set, kSetChecksum);
  // Deletion clears the type bits without necessarily renewing the sum, so a deleted set may match
  // in either form.
  if (ExfatSetChecksum(set, false) != stored && (inUse || ExfatSetChecksum(set, true) != stored)) return false;

  ExfatEntrySet result;
  result.deleted = !inUse;
  result.entryCount = secondaries + 1;
  result.attributes = LeU16(set, kAttributes);
  const std::span<const uint8_t> stream = set.subspan(kBytes, kBytes);
  result.streamFlags = LeU8(stream, kStreamFlags);
  result.validLength = LeU64(stream, kValidDataLength);
  result.firstCluster = LeU32(stream, kFirstCluster);
  result.dataLength = LeU64(stream, kDataLength);
  if (result.validLength > result.dataLength) return false;
  std::u16string name;
  for (uint32_t i = 0; i < nameLength; ++i) {
    // Names begin at the set's third entry; character 16 is the second character of the fourth.
    const size_t at = (2 + i / kNameCharsPerEntry) * kBytes + kNameChars + (i % kNameCharsPerEntry) * 2;
    name += static_cast<char16_t>(LeU16(set, at));
  }
  result.name = Utf16ToUtf8(name);
  // Results are ignored on purpose of keeping the set: an invalid time is left as 0.
  ExfatTimeToFileTime(LeU32(set, kCreated), LeU8(set, kCreated10ms), LeU8(set, kCreatedUtcOffset), result.created);
  ExfatTimeToFileTime(LeU32(set, kModified), LeU8(set, kModified10ms), LeU8(set, kModifiedUtcOffset),
                      result.modified);
  ExfatTimeToFileTime(LeU32(set, kAccessed), 0, LeU8(set, kAccessedUtcOffset), result.accessed);
  out = std::move(result);
  return true;
}

}  // namespace zelvo
