// What a Matroska file is called by its document type: "webm" when the
// EBML header says so.
#include <algorithm>
#include <cstring>

#include "engines/carving/lengths/structure_walkers.h"

namespace zelvo {

std::string MatroskaExtension(RunBytes& bytes, uint64_t length) {
  uint8_t head[64] = {};
  const uint64_t take = std::min<uint64_t>({sizeof head, length, bytes.available()});
  if (take < 8 || !bytes.Read(0, head, static_cast<size_t>(take))) return {};
  if (head[0] != 0x1A || head[1] != 0x45 || head[2] != 0xDF || head[3] != 0xA3) return {};
  // The DocType element (42 82) with a one-byte size inside the header.
  for (size_t at = 4; at + 3 + 4 <= take; ++at) {
    if (head[at] == 0x42 && head[at + 1] == 0x82 && head[at + 2] == 0x84) {
      return std::memcmp(head + at + 3, "webm", 4) == 0 ? "webm" : "";
    }
  }
  return {};
}

}  // namespace zelvo
