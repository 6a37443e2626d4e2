// Where HEIF pictures (HEIC, AVIF) end: the chain of top-level boxes after
// the file type, holding a "meta" box whose item locations all lie inside
// the boxes walked.
#include <algorithm>
#include <cstring>

#include "engines/carving/lengths/structure_walkers.h"

namespace zelvo {
namespace {

bool HeifTopLevelBox(const uint8_t* type) {
  static constexpr const char* kTypes[] = {"ftyp", "meta", "mdat", "free", "skip", "uuid", "moov", "moof", "mfra"};
  return std::any_of(std::begin(kTypes), std::end(kTypes), [&](const char* t) { return std::memcmp(type, t, 4) == 0; });
}

// An unsigned field of `width` bytes (0, 4 or 8) at `offset`.
std::optional<uint64_t> SizedField(RunBytes& bytes, uint64_t offset, uint32_t width) {
  if (width == 0) return 0;
  if (width == 4) return Widen(bytes.Be32(offset));
  if (width == 8) return bytes.Be64(offset);
  return std::nullopt;
}

// The furthest end of the file-offset extents of the item location box at
// [from, end); nothing when the box does not parse.
std::optional<uint64_t> ItemExtentsEnd(RunBytes& bytes, uint64_t from, uint64_t end) {
  const auto version = bytes.U8(from);
  const auto sizes = bytes.Be16(from + 4);
  if (!version || !sizes || *version > 2) return std::nullopt;
  const uint32_t offsetSize = *sizes >> 12, lengthSize = *sizes >> 8 & 15, baseSize = *sizes >> 4 & 15;
  const uint32_t indexSize = *version >= 1 ? *sizes & 15 : 0;
  uint64_t at = from + 6;
  const std::optional<uint64_t> items = *version < 2 ? Widen(bytes.Be16(at)) : Widen(bytes.Be32(at));
  at += *version < 2 ? 2 : 4;
  // Each item takes at least six bytes of the box: a count beyond that is not this file's.
  if (!items || at > end || *items > (end - at) / 6) return std::nullopt;
  uint64_t furthest = 0;
  for (uint64_t item = 0; item < *items; ++item) {
    at += *version < 2 ? 2 : 4;  // item id
    uint32_t method = 0;
    if (*version >= 1) {
      const auto construction = bytes.Be16(at);
      if (!construction) return std::nullopt;
      method = *construction & 15;
      at += 2;
    }
    const auto reference = bytes.Be16(at);
    const auto base = SizedField(bytes, at + 2, baseSize);
    if (!reference || !base) return std::nullopt;
    at += 2 + baseSize;
    const auto extents = bytes.Be16(at);
    if (!extents) return std::nullopt;
    at += 2;
    for (uint32_t e = 0; e < *extents; ++e) {
      at += indexSize;
      const auto offset = SizedField(bytes, at, offsetSize);
      const auto length = SizedField(bytes, at + offsetSize, lengthSize);
      if (!offset || !length || at > end) return std::nullopt;
      at += offsetSize + lengthSize;
      // File offsets in this file; the other methods point into the
      // "idat" box or other items, which the box walk covers.
      if (method == 0 && *reference == 0) {
        if (*base > UINT64_MAX / 4 || *offset > UINT64_MAX / 4 || *length > UINT64_MAX / 4) return std::nullopt;
        furthest = std::max(furthest, *base + *offset + *length);
      }
    }
    if (at > end) return std::nullopt;
  }
  return furthest;
}

}  // namespace

uint64_t HeifLength(RunBytes& bytes, uint64_t cap) {
  uint64_t offset = 0, metaAt = 0, metaEnd = 0;
  for (int boxes = 0; boxes < 4096; ++boxes) {
    uint8_t header[16];
    if (!bytes.Read(offset, header, 8)) break;
    const uint8_t* type = header + 4;
    if (!HeifTopLevelBox(type) || (offset > 0) == (std::memcmp(type, "ftyp", 4) == 0)) break;
    uint64_t size = static_cast<uint64_t>(header[0]) << 24 | header[1] << 16 | header[2] << 8 | header[3];
    uint64_t headerBytes = 8;
    if (size == 1) {
      const auto wide = bytes.Be64(offset + 8);
      if (!wide) return 0;
      size = *wide;
      headerBytes = 16;
    }
    if (size < headerBytes || !Fits(bytes, offset, size, cap)) return 0;
    if (std::memcmp(type, "meta", 4) == 0) {
      if (metaEnd != 0) break;  // a second picture's description
      metaAt = offset + headerBytes + 4;  // a full box: version and flags
      metaEnd = offset + size;
    }
    offset += size;
  }
  if (metaEnd == 0) return 0;
  // The item locations must lie inside what was walked.
  for (uint64_t at = metaAt; at + 8 <= metaEnd;) {
    const auto size = bytes.Be32(at);
    if (!size || *size < 8 || *size > metaEnd - at) return 0;
    if (bytes.Equal(at + 4, "iloc")) {
      const auto furthest = ItemExtentsEnd(bytes, at + 8, at + *size);
      return furthest && *furthest <= offset && *furthest > 0 ? offset : 0;
    }
    at += *size;
  }
  return 0;
}

}  // namespace zelvo
