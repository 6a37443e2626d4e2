/*
 * Gathers long-name parts into one name and gives that name, or the short one, for a directory
 * entry.
 */
#include "engines/fat/deep_fat_names.h"

#include "engines/fat/fat_directory_entry.h"

namespace zelvo {


void LongNameCollector::AddPart(std::span<const uint8_t> entry) {
  units_.insert(0, LongNamePart(entry));
  checksum_ = FatDirEntry{entry}.longNameChecksum();
  ++parts_;
}

std::string LongNameCollector::Name() const { return LongNameText(units_); }

std::string EntryName(std::span<const uint8_t> entry, const LongNameCollector& longName, bool folder) {
  (void)folder;
  if (longName.parts() > 0) {
    // Parts holding nothing but 0xFFFF padding give an empty text, which falls through to the
    // short name.
    std::string name = longName.Name();
    if (!name.empty()) return name;
  }
  return ShortEntryName(entry);
}

}  // namespace zelvo
