// What a command-line medium argument names: an entry number printed by
// `zelvo media`, "diskN" for a whole disk, a block device node, or an image file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "storage/volume_catalog.h"

namespace zelvo::app {

struct ScanTarget {
  enum class Kind { kImage, kDisk } kind = Kind::kImage;
  std::filesystem::path imagePath;  // kImage
  uint32_t diskNumber = 0;          // kDisk: the window of the disk to read
  uint64_t firstSector = 0;
  uint64_t sectorCount = 0;         // in the disk's sectors
  uint32_t bytesPerSector = 512;
  uint16_t letter = 0;              // the entry's number, 0 when the text named no entry
  std::string fileSystem;           // as the catalogue lists it, when known
};

// Resolves `text`; 0, or 2 when it names nothing that exists and 87 when it
// is a number that no entry carries. Entry numbers are looked up in
// `catalog`, which is refreshed first.
int32_t ResolveScanTarget(const std::string& text, ScanTarget& out, CVolumeCatalog& catalog);
int32_t ResolveScanTarget(const std::string& text, ScanTarget& out);

}  // namespace zelvo::app
