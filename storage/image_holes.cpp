/*
 * Collects the blocks of a rescue map that are not finished and answers overlap queries by
 * bisection, which relies on LoadImageHoles keeping them in map order.
 */
#include "storage/image_holes.h"

#include <algorithm>
#include <system_error>

#include "storage/error_codes.h"

namespace zelvo {
namespace fs = std::filesystem;

uint64_t ImageHoles::bytes() const {
  uint64_t total = 0;
  for (const RescueBlock& hole : holes) total += hole.size;
  return total;
}

bool ImageHoles::Touches(uint64_t offset, uint64_t length) const {
  if (length == 0) return false;
  // The first hole that ends after `offset`.
  const auto it = std::upper_bound(holes.begin(), holes.end(), offset,
                                   [](uint64_t value, const RescueBlock& hole) { return value < hole.end(); });
  // Both ranges are half-open: a hole at 1024 is touched by offset 1000 with length 25, but not
  // with length 24.
  return it != holes.end() && it->position < offset + length;
}

int32_t LoadImageHoles(const fs::path& image, ImageHoles& out) {
  out = ImageHoles{};
  const fs::path mapPath = RescueMapPath(image);
  std::error_code ec;
  if (!fs::exists(mapPath, ec)) return kSuccess;
  const uint64_t size = fs::file_size(image, ec);
  if (ec) return ErrorFromErrno(ec.value());
  RescueMap map;
  if (const int32_t error = ReadRescueMap(mapPath, 0, map); error != kSuccess) return error;
  // A map made for an image of another length would place the holes at the wrong bytes.
  if (map.size() != size) return kErrorInvalidParameter;
  for (const RescueBlock& block : map.blocks()) {
    if (block.status != RescueStatus::kFinished) out.holes.push_back(block);
  }
  return kSuccess;
}

}  // namespace zelvo
