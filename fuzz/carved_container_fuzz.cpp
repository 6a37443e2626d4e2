// Fuzzes the container walks of carving over a memory-backed medium: any
// length they give lies within the medium and within the cap.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "engines/carving/container_length.h"
#include "storage/medium.h"
#include "storage/sector_source.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  bytes.resize((bytes.size() + 511) / 512 * 512 + 512, 0);
  zelvo::CSectorSource source;
  zelvo::OpenMediumSource(source, std::make_shared<zelvo::MemoryMedium>(bytes));
  for (const int32_t typeId : {15, 16, 17, 18, 19}) {
    const uint64_t length = zelvo::ContainerLength(typeId, source, 0, 512);
    if (length > bytes.size() || length > zelvo::kMaxContainerBytes) std::abort();
  }
  return 0;
}
