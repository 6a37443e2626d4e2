// The boxes of the MP4 family (ISO BMFF, QuickTime): one box's place inside
// its parent's bytes, and the children that tile a box's body. Bounded: a
// body whose boxes do not tile it exactly, or one of more than
// kMaxMp4ChildBoxes boxes, gives nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace zelvo {

inline constexpr size_t kMaxMp4ChildBoxes = 4096;

struct Mp4Box {
  std::string_view type;  // points into the parent's bytes
  size_t offset = 0;      // header start inside the parent's bytes
  size_t header = 8;      // 16 with a 64-bit size
  size_t size = 0;        // whole box
  std::span<const uint8_t> Body(std::span<const uint8_t> parent) const {
    return parent.subspan(offset + header, size - header);
  }
  std::span<const uint8_t> Whole(std::span<const uint8_t> parent) const { return parent.subspan(offset, size); }
};

// The child boxes of `body`; nothing when they do not tile it exactly.
std::optional<std::vector<Mp4Box>> Mp4Children(std::span<const uint8_t> body);

// The first box of `type` among `boxes`, or null.
const Mp4Box* FindMp4Box(const std::vector<Mp4Box>& boxes, std::string_view type);

// Big-endian fields of a box whose bounds the caller has checked.
inline uint32_t Mp4Be32(std::span<const uint8_t> b, size_t at) {
  return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}
inline uint64_t Mp4Be64(std::span<const uint8_t> b, size_t at) {
  return uint64_t{Mp4Be32(b, at)} << 32 | Mp4Be32(b, at + 4);
}

}  // namespace zelvo
