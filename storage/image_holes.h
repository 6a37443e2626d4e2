// The places of an image that a rescue copy could not read: the areas its
// map (FILE.img.map beside it) does not mark finished. They are zeros in the
// image; whatever lies on them is damaged.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "storage/rescue_map.h"

namespace zelvo {

struct ImageHoles {
  std::vector<RescueBlock> holes;  // byte ranges of the image, in order
  bool empty() const { return holes.empty(); }
  uint64_t bytes() const;
  // Whether [offset, offset + length) shares a byte with a hole.
  bool Touches(uint64_t offset, uint64_t length) const;
};

// The holes of `image` by its map; no map (an image made whole, or by other
// means) gives none. A map that does not fit the image is an error.
int32_t LoadImageHoles(const std::filesystem::path& image, ImageHoles& out);

}  // namespace zelvo
