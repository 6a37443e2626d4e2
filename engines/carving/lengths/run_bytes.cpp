/*
 * Serves byte-addressed reads over a sector source by keeping one window of whole sectors in
 * memory. The field readers, Equal and Find go through Read, which calls Load when the wanted byte
 * lies outside the window. That window is shared state, so reads that move forward reuse it while
 * jumps back and forth reload it. Failure comes back as false or an empty optional.
 */
#include "engines/carving/lengths/run_bytes.h"

#include <algorithm>
#include <cstring>

namespace zelvo {

RunBytes::RunBytes(CSectorSource& source, uint64_t firstSector, uint32_t sectorSize, std::function<bool()> stopped)
    : source_(source),
      first_(firstSector),
      sectorSize_(sectorSize),
      window_(kReadPieceBytes),
      stopped_(std::move(stopped)) {
  // A zero sector size leaves nothing available, so Read refuses any byte before Load could divide
  // by it.
  available_ = sectorSize != 0 && source.totalSectors > firstSector
                   ? (source.totalSectors - firstSector) * sectorSize
                   : 0;
}

bool RunBytes::Read(uint64_t offset, uint8_t* out, size_t length) {
  // Subtracting, rather than adding offset and length, keeps a huge length from wrapping past the
  // check.
  if (offset > available_ || length > available_ - offset) return false;
  while (length > 0) {
    if (offset < windowStart_ || offset >= windowStart_ + windowBytes_) {
      if (!Load(offset)) return false;
    }
    // A read may straddle windows: with 65536 bytes loaded from 0, 8 bytes at 65532 copy 4, load
    // again at 65536 and copy the other 4.
    const size_t take = static_cast<size_t>(std::min<uint64_t>(length, windowStart_ + windowBytes_ - offset));
    std::memcpy(out, window_.data() + (offset - windowStart_), take);
    out += take;
    offset += take;
    length -= take;
  }
  return true;
}

bool RunBytes::Load(uint64_t offset) {
  const uint64_t sector = offset / sectorSize_;
  const uint64_t sectorsLeft = available_ / sectorSize_ - sector;
  const auto count = static_cast<uint32_t>(std::min<uint64_t>(kReadPieceBytes / sectorSize_, sectorsLeft));
  uint32_t got = 0;
  // Emptied first, so after a failure or a stop no old bytes are served and the next read comes
  // back here.
  windowBytes_ = 0;
  if (count == 0 || stop_) return false;
  loadedSinceAsked_ += static_cast<uint64_t>(count) * sectorSize_;
  if (stopped_ && loadedSinceAsked_ >= kStopCheckBytes) {
    loadedSinceAsked_ = 0;
    // The answer is kept in stop_, so the callback is not asked again after a yes.
    if ((stop_ = stopped_())) return false;
  }
  ReadSectors(source_, static_cast<int32_t>(count), first_ + sector, sectorSize_, window_.data(), got);
  windowStart_ = sector * sectorSize_;
  windowBytes_ = static_cast<uint64_t>(got) * sectorSize_;
  // The window starts at the sector holding the offset, so even one sector covers it; Read loads
  // again for what a short read left out.
  return got > 0;
}

namespace {

template <size_t N>
std::optional<uint64_t> Field(RunBytes& bytes, uint64_t offset, bool bigEndian) {
  uint8_t raw[N];
  if (!bytes.Read(offset, raw, N)) return std::nullopt;
  uint64_t value = 0;
  // Bytes 12 34 (hex) give 0x1234 big-endian and 0x3412 little-endian.
  for (size_t i = 0; i < N; ++i) value |= static_cast<uint64_t>(raw[bigEndian ? i : N - 1 - i]) << (8 * (N - 1 - i));
  return value;
}

}  // namespace

std::optional<uint8_t> RunBytes::U8(uint64_t offset) {
  uint8_t value = 0;
  return Read(offset, &value, 1) ? std::optional<uint8_t>(value) : std::nullopt;
}
std::optional<uint16_t> RunBytes::Be16(uint64_t offset) {
  const auto value = Field<2>(*this, offset, true);
  return value ? std::optional<uint16_t>(static_cast<uint16_t>(*value)) : std::nullopt;
}
std::optional<uint32_t> RunBytes::Be24(uint64_t offset) {
  const auto value = Field<3>(*this, offset, true);
  return value ? std::optional<uint32_t>(static_cast<uint32_t>(*value)) : std::nullopt;
}
std::optional<uint32_t> RunBytes::Be32(uint64_t offset) {
  const auto value = Field<4>(*this, offset, true);
  return value ? std::optional<uint32_t>(static_cast<uint32_t>(*value)) : std::nullopt;
}
std::optional<uint64_t> RunBytes::Be64(uint64_t offset) { return Field<8>(*this, offset, true); }
std::optional<uint16_t> RunBytes::Le16(uint64_t offset) {
  const auto value = Field<2>(*this, offset, false);
  return value ? std::optional<uint16_t>(static_cast<uint16_t>(*value)) : std::nullopt;
}
std::optional<uint32_t> RunBytes::Le32(uint64_t offset) {
  const auto value = Field<4>(*this, offset, false);
  return value ? std::optional<uint32_t>(static_cast<uint32_t>(*value)) : std::nullopt;
}
std::optional<uint64_t> RunBytes::Le64(uint64_t offset) { return Field<8>(*this, offset, false); }

bool RunBytes::Equal(uint64_t offset, std::string_view text) {
  uint8_t raw[32];
  // Text over 32 bytes never matches.
  if (text.size() > sizeof raw || !Read(offset, raw, text.size())) return false;
  return std::memcmp(raw, text.data(), text.size()) == 0;
}

std::optional<uint64_t> RunBytes::Find(uint64_t from, uint64_t limit, std::string_view pattern) {
  limit = std::min(limit, available_);
  if (pattern.empty() || from >= limit || limit - from < pattern.size()) return std::nullopt;
  // Chunks overlap by the pattern's length less one, so a match across two is seen.
  constexpr size_t kChunk = 1 << 16;
  std::vector<uint8_t> chunk(kChunk);
  for (uint64_t at = from; at + pattern.size() <= limit;) {
    const size_t take = static_cast<size_t>(std::min<uint64_t>(kChunk, limit - at));
    // A pattern longer than a chunk ends here, as does a failed read; both look like no match.
    if (take < pattern.size() || !Read(at, chunk.data(), take)) return std::nullopt;
    const auto end = chunk.begin() + static_cast<long>(take);
    const auto hit = std::search(chunk.begin(), end, pattern.begin(), pattern.end());
    if (hit != end) return at + static_cast<uint64_t>(hit - chunk.begin());
    // A 4-byte pattern advances a full chunk by 65533. After the last chunk, too few bytes remain
    // for a match and the loop ends.
    at += take - (pattern.size() - 1);
  }
  return std::nullopt;
}

}  // namespace zelvo
