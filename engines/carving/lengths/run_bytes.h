// The bytes of a run of sectors from a carved file's first sector on, read
// through 64 KiB windows, with the bounded field readers the structure
// walkers use. Nothing past the end of the medium is ever read: a field that
// does not lie wholly inside the run reads as "not there". A long walk asks
// `stopped` every few MiB and, once it says yes, every read fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "storage/sector_source.h"

namespace zelvo {

class RunBytes {
 public:
  RunBytes(CSectorSource& source, uint64_t firstSector, uint32_t sectorSize,
           std::function<bool()> stopped = {});
  // Bytes from the run's start to the end of the medium.
  uint64_t available() const { return available_; }

  bool Read(uint64_t offset, uint8_t* out, size_t length);

  std::optional<uint8_t> U8(uint64_t offset);
  std::optional<uint16_t> Be16(uint64_t offset);
  std::optional<uint32_t> Be24(uint64_t offset);
  std::optional<uint32_t> Be32(uint64_t offset);
  std::optional<uint64_t> Be64(uint64_t offset);
  std::optional<uint16_t> Le16(uint64_t offset);
  std::optional<uint32_t> Le32(uint64_t offset);
  std::optional<uint64_t> Le64(uint64_t offset);
  bool Equal(uint64_t offset, std::string_view text);

  // The first offset in [from, limit) where `pattern` starts; nothing when
  // it does not occur there (or `limit` passes the medium's end).
  std::optional<uint64_t> Find(uint64_t from, uint64_t limit, std::string_view pattern);

 private:
  bool Load(uint64_t offset);

  CSectorSource& source_;
  uint64_t first_;
  uint32_t sectorSize_;
  std::vector<uint8_t> window_;
  uint64_t windowStart_ = 0;
  uint64_t windowBytes_ = 0;
  uint64_t available_ = 0;
  std::function<bool()> stopped_;
  uint64_t loadedSinceAsked_ = 0;
  bool stop_ = false;
};

// How many bytes a walk reads between two questions whether to stop.
inline constexpr uint64_t kStopCheckBytes = 4ull << 20;

template <typename T>
std::optional<uint64_t> Widen(std::optional<T> value) {
  return value ? std::optional<uint64_t>(*value) : std::nullopt;
}

// Whether `length` bytes at `offset` stay inside both `cap` and the run.
inline bool Fits(RunBytes& bytes, uint64_t offset, uint64_t length, uint64_t cap) {
  return offset <= cap && length <= cap - offset && offset <= bytes.available() &&
         length <= bytes.available() - offset;
}

}  // namespace zelvo
