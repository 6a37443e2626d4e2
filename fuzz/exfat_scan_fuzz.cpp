// Runs the exFAT engines over an arbitrary volume: the input is the
// volume's bytes. The boot checksum is set right first, so that the
// fuzzer's changes reach the boot-sector fields, the entry sets and the
// directory walk. The quick engine opens, scans, lists with folder paths,
// reads every file's data and walks its free extents; the deep engine is
// handed every sector that holds entry sets and files them.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "engines/api/found_listing.h"
#include "engines/deep/saved_scans.h"
#include "engines/exfat/deep_exfat_engine.h"
#include "engines/exfat/quick_exfat_engine.h"
#include "storage/medium.h"

using namespace zelvo;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/zelvo-exfat-fuzz-XXXXXX";
  if (const char* dir = ::mkdtemp(pattern)) ::setenv("XDG_DATA_HOME", dir, 1);
  return 0;
}

namespace {

void FixBootChecksum(std::vector<uint8_t>& bytes) {
  const uint32_t shift = bytes[exfat_boot::kSectorShift];
  if (shift < exfat_boot::kMinSectorShift || shift > exfat_boot::kMaxSectorShift) return;
  const size_t bps = size_t{1} << shift;
  if (bytes.size() < bps * exfat_boot::kRegionSectors) return;
  const uint32_t sum = ExfatBootChecksum(bytes, static_cast<uint32_t>(bps));
  for (size_t at = bps * exfat_boot::kChecksumSector; at < bps * exfat_boot::kRegionSectors; at += 4) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(sum >> (8 * i));
  }
}

template <typename Engine>
void ReadEverything(Engine& engine) {
  std::vector<FoundEntry> found;
  CollectFoundFiles(engine, found);
  for (size_t i = 0; i < found.size() && i < 64; ++i) {
    uint64_t read = 0;
    engine.ReadRecordData(found[i].record, 1 << 16, [&](const uint8_t* piece, size_t length) {
      if (length > 0 && piece == nullptr) __builtin_trap();
      read += length;
      return 0;
    });
    if (read > (1 << 16)) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  if (bytes.size() < 8192) bytes.resize(8192, 0);
  bytes.resize(bytes.size() / 512 * 512);
  FixBootChecksum(bytes);
  auto medium = std::make_shared<MemoryMedium>(bytes);
  const MediumOrigin origin;
  const uint64_t sectors = bytes.size() / 512;
  {
    CFastExfatRecovery engine;
    if (engine.OpenMedium(medium, origin, 0, sectors, 'E') == 0 && engine.Scan(std::nullopt) == 0) {
      ReadEverything(engine);
      uint64_t position = 0, length = 0, previous = 0;
      for (int steps = 0; steps < 4096; ++steps) {
        engine.NextFreeExtent(position, length);
        if (length == 0) break;
        if (position < previous) __builtin_trap();  // extents only move forward
        position += length;
        previous = position;
      }
    }
  }
  CProfessionalExfatRecovery deep;
  deep.OpenMedium(medium, origin, 0, sectors, 'E');
  deep.OpenStore(std::nullopt);
  for (uint64_t s = 0; s < sectors; ++s) {
    const uint8_t* sector = bytes.data() + s * 512;
    const auto available = static_cast<uint32_t>(bytes.size() - s * 512);
    if (IsExfatDirectorySector(sector, 512, available)) deep.OnDirectorySector(sector, available, s);
  }
  deep.Finish();
  ReadEverything(deep);
  // Each input starts with empty logs.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(GetSavedScanList().GetCurrentScanFolder(), ec)) {
    std::filesystem::remove(entry.path(), ec);
  }
  return 0;
}
