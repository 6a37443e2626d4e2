// Runs the quick NTFS engine's per-record steps over arbitrary record bytes:
// a small memory volume whose $MFT (record 0 made here) holds copies of the
// input as records 1-15 is opened, scanned (MFT pass and folder rebuild),
// listed, its files read back, and its cluster map walked.
#include <stdlib.h>

#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "engines/ntfs/quick_ntfs_engine.h"
#include "engines/ntfs/ntfs_data_reader.h"
#include "engines/store/result_store.h"
#include "storage/medium.h"

using namespace zelvo;

namespace {

constexpr uint32_t kSector = 512;
constexpr uint32_t kRecord = 1024;
constexpr uint32_t kMftCluster = 16;  // one sector per cluster
constexpr uint32_t kRecords = 16;
constexpr uint32_t kVolumeSectors = 256;

void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) { std::memcpy(b.data() + at, &v, 2); }
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }
void Put64(std::vector<uint8_t>& b, size_t at, uint64_t v) { std::memcpy(b.data() + at, &v, 8); }

std::vector<uint8_t> MakeVolume(const uint8_t* data, size_t size) {
  std::vector<uint8_t> image(size_t{kVolumeSectors} * kSector, 0);
  std::memcpy(image.data() + 3, "NTFS    ", 8);
  Put16(image, 0x0B, kSector);
  image[0x0D] = 1;
  Put64(image, 0x28, kVolumeSectors - 1);
  Put64(image, 0x30, kMftCluster);
  image[0x1FE] = 0x55, image[0x1FF] = 0xAA;
  // Record 0: $MFT with one run over the 16 records.
  const size_t mft = size_t{kMftCluster} * kSector;
  std::memcpy(image.data() + mft, "FILE", 4);
  Put16(image, mft + 0x14, 0x38);
  Put16(image, mft + 0x16, 1);
  Put32(image, mft + 0x18, 0x38 + 0x48 + 8);
  Put32(image, mft + 0x38, 0x80);
  Put32(image, mft + 0x3C, 0x48);
  image[mft + 0x40] = 1;
  Put16(image, mft + 0x38 + 0x20, 0x40);
  Put64(image, mft + 0x38 + 0x30, kRecords * kRecord);
  const uint8_t pairs[] = {0x11, kRecords * 2, kMftCluster, 0};
  std::memcpy(image.data() + mft + 0x38 + 0x40, pairs, sizeof pairs);
  Put32(image, mft + 0x38 + 0x48, 0xFFFFFFFF);
  for (uint32_t i = 1; i < kRecords; ++i) {
    std::memcpy(image.data() + mft + size_t{i} * kRecord, data, std::min<size_t>(size, kRecord));
  }
  // Some data clusters after the table, for runs to land in.
  for (size_t at = mft + kRecords * kRecord; at < image.size(); ++at) image[at] = static_cast<uint8_t>(at);
  return image;
}

}  // namespace

char gDataHome[] = "/tmp/zelvo-fuzz-XXXXXX";

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Scan logs go to a scratch data folder, removed at exit.
  if (::mkdtemp(gDataHome) != nullptr) {
    ::setenv("XDG_DATA_HOME", gDataHome, 1);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(gDataHome, ec);
    });
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  CFastNtfsRecovery engine;
  MediumOrigin origin;
  if (engine.OpenMedium(std::make_shared<MemoryMedium>(MakeVolume(data, size)), origin, 0, kVolumeSectors, 1) != 0) {
    return 0;
  }
  engine.Scan(std::nullopt);
  std::vector<FoundFileRecord> listed;
  engine.ListFolder(nullptr, 0, listed);
  for (size_t i = 0; i < listed.size() && i < 8; ++i) {
    std::vector<FoundFileRecord> children;
    if (listed[i].folder()) engine.ListFolder(&listed[i], 1, children);
    engine.ReadFileData(listed[i], 1 << 20, [](const uint8_t*, size_t) { return 0; });
  }
  engine.BuildClusterMap();
  uint64_t position = 0;
  for (int i = 0; i < 64; ++i) {
    uint64_t count = 0;
    engine.NextFreeExtent(position, count);
    if (count == 0) break;
    position += count;
  }
  // Each run starts from an empty store.
  if (CScanResultStore* store = engine.store()) {
    const std::filesystem::path base = store->basePath();
    store->Close();
    std::error_code ec;
    for (const char* suffix : {"", "_Relation", "_DirInfo"}) std::filesystem::remove(base.string() + suffix, ec);
  }
  return 0;
}
