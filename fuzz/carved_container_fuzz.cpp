// Fuzzes the structure walks of carving over a memory-backed medium: the
// first byte picks the kind, the rest is the medium; any length they give
// lies within the medium and within the cap, and naming a found length
// never reads outside it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "engines/carving/container_length.h"
#include "engines/carving/signature_catalogue.h"
#include "storage/medium.h"
#include "storage/sector_source.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int32_t typeId = data[0] % (zelvo::kLastFileType + 1);
  std::vector<uint8_t> bytes(data + 1, data + size);
  bytes.resize((bytes.size() + 511) / 512 * 512 + 512, 0);
  zelvo::CSectorSource source;
  zelvo::OpenMediumSource(source, std::make_shared<zelvo::MemoryMedium>(bytes));
  const uint64_t length = zelvo::ContainerLength(typeId, source, 0, 512);
  if (length > bytes.size() || length > zelvo::kMaxContainerBytes) std::abort();
  if (length != 0) (void)zelvo::StructureExtension(typeId, source, 0, 512, length);
  return 0;
}
