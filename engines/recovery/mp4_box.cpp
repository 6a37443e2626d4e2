/*
 * Splits a byte span into consecutive boxes by following their size fields, and looks one up by
 * type. The boxes hold offsets and a type view into that span, so it must outlive them.
 */
#include "engines/recovery/mp4_box.h"

namespace zelvo {

std::optional<std::vector<Mp4Box>> Mp4Children(std::span<const uint8_t> body) {
  std::vector<Mp4Box> boxes;
  size_t at = 0;
  while (at < body.size()) {
    if (body.size() - at < 8) return std::nullopt;
    Mp4Box box;
    box.offset = at;
    box.type = std::string_view(reinterpret_cast<const char*>(body.data() + at + 4), 4);
    uint64_t size = Mp4Be32(body, at);
    if (size == 1) {
      if (body.size() - at < 16) return std::nullopt;
      size = Mp4Be64(body, at + 8);
      box.header = 16;
    } else if (size == 0) {
      size = body.size() - at;
    }
    // A size below the header would restart the walk inside the same box. Comparing with the bytes
    // left also makes the cast to size_t lossless.
    if (size < box.header || size > body.size() - at) return std::nullopt;
    box.size = static_cast<size_t>(size);
    boxes.push_back(box);
    at += box.size;
    if (boxes.size() > kMaxMp4ChildBoxes) return std::nullopt;
  }
  return boxes;
}

const Mp4Box* FindMp4Box(const std::vector<Mp4Box>& boxes, std::string_view type) {
  for (const Mp4Box& box : boxes) {
    if (box.type == type) return &box;
  }
  return nullptr;
}

}  // namespace zelvo
