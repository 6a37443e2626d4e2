// Names of FAT directory entries as the deep FAT engine lists them: long
// names gathered from their parts, or the short name in lower case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace zelvo {

// Gathers long-name parts in directory order (the last part of the name
// comes first on disk), building the name backwards.
class LongNameCollector {
 public:
  void Clear() {
    units_.clear();
    parts_ = 0;
  }
  // `entry` is one 32-byte long-name entry.
  void AddPart(std::span<const uint8_t> entry);
  uint32_t parts() const { return parts_; }
  uint8_t checksum() const { return checksum_; }
  // UTF-8; empty when no part held a character.
  std::string Name() const;

 private:
  std::u16string units_;
  uint32_t parts_ = 0;
  uint8_t checksum_ = 0;
};

// The listed name of a short entry: the long name when one was collected,
// else the 8.3 name trimmed, in the case its flags give. A deleted entry's first character
// reads '!'.
std::string EntryName(std::span<const uint8_t> entry, const LongNameCollector& longName, bool folder);

}  // namespace zelvo
