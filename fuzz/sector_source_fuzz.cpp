// Reads arbitrary ranges of a fuzzed medium through the sector source: the
// bounds rule must hold for every count, position and sector size.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "storage/sector_source.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 16) return 0;
  int32_t count;
  uint64_t first;
  uint32_t sectorSize;
  std::memcpy(&count, data, 4);
  std::memcpy(&first, data + 4, 8);
  std::memcpy(&sectorSize, data + 12, 4);
  count %= 64;
  sectorSize = 1u << (9 + sectorSize % 4);  // 512 .. 4096
  first %= 64;
  auto medium = std::make_shared<zelvo::MemoryMedium>(std::vector<uint8_t>(data + 16, data + size));
  zelvo::CSectorSource source;
  zelvo::OpenMediumSource(source, medium);
  std::vector<uint8_t> buffer(count > 0 ? static_cast<size_t>(count) * sectorSize : 1);
  uint32_t read = 0;
  zelvo::ReadSectors(source, count, first, sectorSize, buffer.data(), read);
  if (count > 0 && read > static_cast<uint32_t>(count)) __builtin_trap();
  return 0;
}
