// Where WebP and JPEG XL pictures end: the RIFF form and its chunks, and
// the boxes of the JPEG XL container.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "engines/carving/lengths/structure_walkers.h"

namespace zelvo {

uint64_t WebpLength(RunBytes& bytes, uint64_t cap) {
  const auto size = bytes.Le32(4);
  if (!bytes.Equal(0, "RIFF") || !bytes.Equal(8, "WEBP") || !size || *size < 12) return 0;
  const uint64_t end = 8ull + *size + (*size & 1);
  if (!Fits(bytes, 0, end, cap)) return 0;
  // The chunks fill the form; the first carries the picture or its header.
  if (!bytes.Equal(12, "VP8 ") && !bytes.Equal(12, "VP8L") && !bytes.Equal(12, "VP8X")) return 0;
  uint64_t offset = 12;
  for (int chunks = 0; offset < end; ++chunks) {
    const auto length = bytes.Le32(offset + 4);
    if (chunks > 1000000 || !length) return 0;
    const uint64_t chunk = 8ull + *length + (*length & 1);
    if (chunk > end - offset) return 0;
    offset += chunk;
  }
  return end;
}

uint64_t JpegXlLength(RunBytes& bytes, uint64_t cap) {
  static constexpr const char* kBoxes[] = {"ftyp", "jxll", "jxli", "jxlc", "jxlp", "jbrd", "Exif",
                                           "xml ", "jumb", "brob", "free", "skip", "uuid"};
  if (!bytes.Equal(0, std::string_view("\0\0\0\x0CJXL \r\n\x87\n", 12))) return 0;
  uint64_t offset = 12;
  bool stream = false;
  for (int boxes = 0; boxes < 100000; ++boxes) {
    uint8_t type[4];
    const auto size = bytes.Be32(offset);
    if (!size || !bytes.Read(offset + 4, type, 4)) break;
    if (std::none_of(std::begin(kBoxes), std::end(kBoxes), [&](const char* t) { return std::memcmp(type, t, 4) == 0; })) {
      break;
    }
    if ((boxes == 0) != (std::memcmp(type, "ftyp", 4) == 0)) return 0;
    uint64_t box = *size, headerBytes = 8;
    if (box == 1) {
      const auto wide = bytes.Be64(offset + 8);
      if (!wide) return 0;
      box = *wide;
      headerBytes = 16;
    }
    // Size 0 runs to the end of the file, which is what is not known.
    if (box < headerBytes || !Fits(bytes, offset, box, cap)) return 0;
    stream |= std::memcmp(type, "jxlc", 4) == 0 || std::memcmp(type, "jxlp", 4) == 0;
    offset += box;
  }
  return stream ? offset : 0;
}

}  // namespace zelvo
