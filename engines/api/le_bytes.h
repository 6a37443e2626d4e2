// Bounds-checked little-endian readers for on-disk structures. A field that
// does not lie wholly inside the span reads as 0, so a short or cut buffer
// can never be read past its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace zelvo {

// True when `length` bytes at `offset` lie inside `bytes`.
inline bool HasBytes(std::span<const uint8_t> bytes, size_t offset, size_t length) {
  return offset <= bytes.size() && length <= bytes.size() - offset;
}

inline uint8_t LeU8(std::span<const uint8_t> bytes, size_t offset) {
  return HasBytes(bytes, offset, 1) ? bytes[offset] : 0;
}

inline uint16_t LeU16(std::span<const uint8_t> bytes, size_t offset) {
  if (!HasBytes(bytes, offset, 2)) return 0;
  return static_cast<uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

inline uint32_t LeU32(std::span<const uint8_t> bytes, size_t offset) {
  if (!HasBytes(bytes, offset, 4)) return 0;
  return static_cast<uint32_t>(LeU16(bytes, offset)) | static_cast<uint32_t>(LeU16(bytes, offset + 2)) << 16;
}

inline uint64_t LeU64(std::span<const uint8_t> bytes, size_t offset) {
  if (!HasBytes(bytes, offset, 8)) return 0;
  return static_cast<uint64_t>(LeU32(bytes, offset)) | static_cast<uint64_t>(LeU32(bytes, offset + 4)) << 32;
}

// True when the bytes at `offset` spell `text` exactly.
inline bool BytesEqual(std::span<const uint8_t> bytes, size_t offset, std::string_view text) {
  return HasBytes(bytes, offset, text.size()) && std::memcmp(bytes.data() + offset, text.data(), text.size()) == 0;
}

}  // namespace zelvo
