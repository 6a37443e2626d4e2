// The deep FAT engine over arbitrary sectors: the input is a small medium in
// memory; every sector goes to the engine as the deep scan would hand it
// over (directory starts and directory blocks, plus every other sector as a
// block, which the engine must bear too), then the engine finishes, lists
// its tree and reads each found file back.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <vector>

#include "engines/api/fs_structure.h"
#include "engines/fat/deep_fat_engine.h"
#include "fuzz/fuzz_data_home.h"
#include "storage/medium.h"

using namespace zelvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kSector = 512;
  if (size < kSector || size > 256 * kSector) return 0;
  fuzz::ScratchDataHome();
  std::vector<uint8_t> bytes(data, data + size - size % kSector);
  auto medium = std::make_shared<MemoryMedium>(bytes);
  {
    CProfessionalFatRecovery engine;
    if (engine.OpenMedium(medium, MediumOrigin{}, 0, bytes.size() / kSector, 0) != 0) return 0;
    engine.Begin();
    if (engine.OpenStore(std::nullopt) != 0) return 0;
    for (size_t at = 0; at < bytes.size(); at += kSector) {
      const uint8_t* sector = bytes.data() + at;
      const ByteSpan span(sector, kSector);
      if (IsDirectoryClusterStart(span)) {
        engine.OnDotSector(sector, bytes.size() - at, at / kSector);
      } else {
        engine.OnDirectoryBlock(sector, kSector, at / kSector);
      }
    }
    engine.Finish();

    std::deque<std::pair<FoundFileRecord, uint32_t>> queue;
    std::vector<FoundFileRecord> list;
    engine.ListFolder(nullptr, 0, list);
    size_t visited = 0;
    for (const FoundFileRecord& record : list) queue.push_back({record, 1});
    std::vector<uint8_t> buffer(4096);
    while (!queue.empty() && visited++ < 512) {
      auto [record, depth] = queue.front();
      queue.pop_front();
      std::string path;
      engine.GetFolderPath(record, path);
      if (record.folder()) {
        std::vector<FoundFileRecord> children;
        if (depth < 32) engine.ListFolder(&record, depth, children);
        for (const FoundFileRecord& child : children) queue.push_back({child, depth + 1});
        continue;
      }
      record.SetName("x.bin");  // into the buffer, never a temporary file
      std::filesystem::path temp;
      int32_t capacity = static_cast<int32_t>(buffer.size());
      engine.ExtractPreview(record, temp, buffer.data(), capacity, nullptr);
    }
  }
  fuzz::EmptyScratchDataHome();
  return 0;
}
