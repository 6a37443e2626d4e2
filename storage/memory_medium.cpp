/*
 * Serves reads from a byte vector that the medium owns, cutting each to the bytes that remain.
 */
#include <cstring>

#include "storage/error_codes.h"
#include "storage/medium.h"

namespace zelvo {

MemoryMedium::MemoryMedium(std::vector<uint8_t> bytes, std::string name, uint32_t logicalSectorSize)
    : bytes_(std::move(bytes)), name_(std::move(name)), sectorSize_(logicalSectorSize) {}

int32_t MemoryMedium::ReadAt(uint64_t offset, void* buffer, size_t length, size_t& received) {
  received = 0;
  if (offset >= bytes_.size()) return kSuccess;
  // The check above keeps this from wrapping; with 10 bytes held, offset 8 and length 4 give 2.
  const size_t available = static_cast<size_t>(bytes_.size() - offset);
  received = length < available ? length : available;
  std::memcpy(buffer, bytes_.data() + offset, received);
  return kSuccess;
}

}  // namespace zelvo
