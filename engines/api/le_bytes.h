// The byte-order readers of every on-disk structure. The span forms are
// bounds-checked: a field that does not lie wholly inside the span reads as
// 0, so a short or cut buffer can never be read past its end. The pointer
// forms below them are for the carving hot path, whose callers have checked
// the bounds of the whole field first; the span forms are built on them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace zelvo {

// Readers of a field whose bounds the caller has checked.
inline uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
inline uint64_t Le64(const uint8_t* p) { return Le32(p) | static_cast<uint64_t>(Le32(p + 4)) << 32; }
inline uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint32_t Be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         static_cast<uint32_t>(p[3]);
}

// True when `length` bytes at `offset` lie inside `bytes`.
inline bool HasBytes(std::span<const uint8_t> bytes, size_t offset, size_t length) {
  return offset <= bytes.size() && length <= bytes.size() - offset;
}

inline uint8_t LeU8(std::span<const uint8_t> bytes, size_t offset) {
  return HasBytes(bytes, offset, 1) ? bytes[offset] : 0;
}

inline uint16_t LeU16(std::span<const uint8_t> bytes, size_t offset) {
  return HasBytes(bytes, offset, 2) ? Le16(bytes.data() + offset) : 0;
}

inline uint32_t LeU32(std::span<const uint8_t> bytes, size_t offset) {
  return HasBytes(bytes, offset, 4) ? Le32(bytes.data() + offset) : 0;
}

inline uint64_t LeU64(std::span<const uint8_t> bytes, size_t offset) {
  return HasBytes(bytes, offset, 8) ? Le64(bytes.data() + offset) : 0;
}

// True when the bytes at `offset` spell `text` exactly.
inline bool BytesEqual(std::span<const uint8_t> bytes, size_t offset, std::string_view text) {
  return HasBytes(bytes, offset, text.size()) && std::memcmp(bytes.data() + offset, text.data(), text.size()) == 0;
}

}  // namespace zelvo
