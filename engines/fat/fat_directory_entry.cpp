/*
 * Turns the raw name fields of directory entries into UTF-8 text. Short names are built whole from
 * one entry, while a long name is taken part by part and converted once all its units are joined.
 */
#include "engines/fat/fat_directory_entry.h"

#include "shell/text_format.h"
#include "shell/utf16.h"

namespace zelvo {

std::string ShortEntryName(std::span<const uint8_t> entry) {
  using namespace fat_layout;
  if (entry.size() < kShortNameBytes) return {};
  std::string base(reinterpret_cast<const char*>(entry.data() + kName), 8);
  std::string extension(reinterpret_cast<const char*>(entry.data() + kExtension), 3);
  // Both tests look at the stored byte, not at base, so a 0x05 turned into 0xE5 is not mistaken
  // for the deleted mark.
  if (entry[kName] == kDeletedMark) base[0] = '!';
  if (entry[kName] == kEscapedE5) base[0] = static_cast<char>(kDeletedMark);
  while (!base.empty() && base.back() == ' ') base.pop_back();
  while (!extension.empty() && extension.back() == ' ') extension.pop_back();
  // Stored names are upper case; the case flags say which part was written
  // in lower case (a name such as "readme.TXT" needs no long name).
  const uint8_t caseFlags = entry.size() > kCaseFlags ? entry[kCaseFlags] : 0;
  if ((caseFlags & kLowerBase) != 0) LowerAscii(base);
  if ((caseFlags & kLowerExtension) != 0) LowerAscii(extension);
  std::string name = extension.empty() ? base : base + "." + extension;
  std::string checked;
  NarrowToWide(name, checked);
  return checked;
}

std::u16string LongNamePart(std::span<const uint8_t> entry) {
  std::u16string part;
  for (const size_t offset : fat_layout::kLongNameCharOffsets) {
    // On a cut entry the missing characters read as 0, which ends the part there.
    const char16_t unit = LeU16(entry, offset);
    if (unit == 0) break;
    part.push_back(unit);
  }
  return part;
}

// Converting after the join matters because a surrogate pair may be split between two parts.
std::string LongNameText(std::u16string_view units) {
  std::u16string kept;
  kept.reserve(units.size());
  for (const char16_t unit : units) {
    if (unit != 0xFFFF) kept.push_back(unit);
  }
  return Utf16ToUtf8(kept);
}

}  // namespace zelvo
