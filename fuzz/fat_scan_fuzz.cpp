// Runs the quick FAT engine over an arbitrary volume: the input is the
// volume's bytes (a boot sector, FATs, directories). It is opened, scanned,
// listed with folder paths, every file's data read back through its chain,
// and its free extents walked.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engines/fat/quick_fat_engine.h"
#include "engines/api/found_listing.h"
#include "storage/medium.h"

using namespace zelvo;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Scan logs go to a scratch folder, never the user's data.
  char pattern[] = "/tmp/zelvo-fat-fuzz-XXXXXX";
  if (const char* dir = ::mkdtemp(pattern)) ::setenv("XDG_DATA_HOME", dir, 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  if (bytes.size() < 8192) bytes.resize(8192, 0);
  bytes.resize(bytes.size() / 512 * 512);
  auto medium = std::make_shared<MemoryMedium>(bytes);
  CFastFatRecovery engine;
  MediumOrigin origin;
  if (engine.OpenMedium(medium, origin, 0, bytes.size() / 512, 'F') != 0) return 0;
  if (engine.Scan(std::nullopt) != 0) return 0;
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
  engine.BuildClusterMap();
  uint64_t position = 0, length = 0, previous = 0;
  for (int steps = 0; steps < 4096; ++steps) {
    engine.NextFreeExtent(position, length);
    if (length == 0) break;
    if (position < previous) __builtin_trap();  // extents only move forward
    position += length;
    previous = position;
  }
  return 0;
}
