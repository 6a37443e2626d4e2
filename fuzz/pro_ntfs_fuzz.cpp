// The deep NTFS engine's per-record step over arbitrary bytes: the input is
// a small medium in memory whose every 1024-byte slot is handed over as a
// found record (both passes), so that the ancestor walks and the folder pass
// read records out of the same bytes; then every found file is read back.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "engines/ntfs/deep_ntfs_engine.h"
#include "engines/store/result_store.h"
#include "fuzz/fuzz_data_home.h"
#include "storage/medium.h"

using namespace zelvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kRecord = 1024;
  if (size < kRecord || size > 64 * kRecord) return 0;
  fuzz::ScratchDataHome();
  std::vector<uint8_t> bytes(data, data + size - size % 512);
  auto medium = std::make_shared<MemoryMedium>(bytes);
  {
    CProfessionalNtfsRecovery engine;
    if (engine.OpenMedium(medium, MediumOrigin{}, 0, bytes.size() / 512, 0) != 0) return 0;
    if (engine.StartDeepNtfsLog(std::nullopt) != 0) return 0;
    for (size_t at = 0; at + kRecord <= bytes.size(); at += 512) {
      engine.ProcessFoundRecord(bytes.data() + at, bytes.size() - at, at / 512, 0, 0);
    }
    engine.ProcessFoundRecord(bytes.data(), kRecord, 0, 1, static_cast<uint32_t>(bytes[0]));
    engine.ResolveFoundFolders();

    std::vector<uint8_t> buffer(4096);
    const uint64_t count = engine.GetFoundCount();
    for (uint32_t id = 1; id <= count && id <= 256; ++id) {
      FoundFileRecord record;
      if (engine.store()->ReadRecord(id, record) != 0) break;
      std::vector<FoundFileRecord> children;
      if (record.folder()) engine.ListFolder(&record, 1, children);
      std::string path;
      engine.GetFolderPath(record, path);
      uint64_t first = 0;
      engine.FirstDataSector(record, first);
      record.SetName("x.bin");  // into the buffer, never a temporary file
      std::filesystem::path temp;
      int32_t capacity = static_cast<int32_t>(buffer.size());
      engine.ExtractPreview(record, temp, buffer.data(), capacity, nullptr);
    }
  }
  fuzz::EmptyScratchDataHome();
  return 0;
}
