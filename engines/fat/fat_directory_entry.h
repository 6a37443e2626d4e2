// The one reader of FAT's 32-byte directory entries, shared by the quick and
// the deep FAT engine: field access, the listed short name and the text of
// long-name parts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "engines/api/le_bytes.h"
#include "engines/fat/fat_layout.h"

namespace zelvo {

// A view of one directory entry; every accessor is bounds-checked and reads 0
// past a cut span.
struct FatDirEntry {
  std::span<const uint8_t> bytes;

  uint8_t first() const { return LeU8(bytes, fat_layout::kName); }
  uint8_t attributes() const { return LeU8(bytes, fat_layout::kAttributes); }
  bool endOfDirectory() const { return first() == fat_layout::kEndOfDirectory; }
  bool deleted() const { return first() == fat_layout::kDeletedMark; }
  bool longName() const { return attributes() == fat_layout::kAttrLongName; }
  bool directory() const { return (attributes() & fat_layout::kAttrDirectory) != 0; }
  bool archive() const { return (attributes() & fat_layout::kAttrArchive) != 0; }
  // "." and ".." of a directory's first cluster.
  bool dot() const { return first() == '.' && LeU8(bytes, 1) == ' '; }
  bool dotDot() const { return first() == '.' && LeU8(bytes, 1) == '.'; }
  uint16_t clusterLow() const { return LeU16(bytes, fat_layout::kClusterLow); }
  uint16_t clusterHigh() const { return LeU16(bytes, fat_layout::kClusterHigh); }
  // Both words as stored (FAT32 uses the low 28 bits).
  uint32_t cluster() const { return uint32_t{clusterHigh()} << 16 | clusterLow(); }
  uint32_t size() const { return LeU32(bytes, fat_layout::kFileSize); }
  uint8_t longNameChecksum() const { return LeU8(bytes, fat_layout::kLongNameChecksum); }
};

// The listed 8.3 name: base and extension trimmed and joined by "." when
// there is an extension, each part in the case its flags give (upper unless
// the lower-case bit of the base or the extension is set), a deleted entry's first character
// read as '!', a stored 0x05 read as the 0xE5 it stands for, and the bytes
// (from the medium's narrow code page) checked as UTF-8.
std::string ShortEntryName(std::span<const uint8_t> entry);

// The characters one long-name entry holds, up to the 0 that ends a name.
std::u16string LongNamePart(std::span<const uint8_t> entry);

// A gathered long name as UTF-8: 0xFFFF padding dropped, surrogate pairs
// joined, lone surrogates read as U+FFFD.
std::string LongNameText(std::u16string_view units);

}  // namespace zelvo
