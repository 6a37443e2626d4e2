// Where audio ends: MPEG audio frame chains with their tags, and RIFF forms.
#include <algorithm>
#include <array>

#include "engines/carving/lengths/structure_walkers.h"

namespace zelvo {
namespace {

// The length of the MPEG audio frame whose header is `h`, 0 when the header is invalid.
uint64_t MpegFrameBytes(uint32_t h) {
  if ((h >> 21) != 0x7FF) return 0;
  const uint32_t version = (h >> 19) & 3;  // 0: 2.5, 2: 2, 3: 1
  const uint32_t layer = (h >> 17) & 3;    // 1: III, 2: II, 3: I
  const uint32_t bitrateIndex = (h >> 12) & 15;
  const uint32_t rateIndex = (h >> 10) & 3;
  const uint32_t padding = (h >> 9) & 1;
  if (version == 1 || layer == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3) return 0;
  static constexpr uint16_t kBitrates[2][3][15] = {
      {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
       {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
       {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
      {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
  static constexpr uint32_t kRates[3] = {44100, 48000, 32000};
  const bool mpeg1 = version == 3;
  const uint32_t rate = kRates[rateIndex] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
  const uint32_t kbps = kBitrates[mpeg1 ? 0 : 1][3 - layer][bitrateIndex];
  if (layer == 3) return (12ull * kbps * 1000 / rate + padding) * 4;
  const uint64_t perFrame = (layer == 1 && !mpeg1) ? 72 : 144;
  return perFrame * kbps * 1000 / rate + padding;
}

}  // namespace

uint64_t MpegAudioLength(RunBytes& bytes, uint64_t cap) {
  uint64_t offset = 0;
  if (bytes.Equal(0, "ID3")) {
    const auto flags = bytes.U8(5);
    std::array<uint8_t, 4> size{};
    if (!flags || !bytes.Read(6, size.data(), 4) || ((size[0] | size[1] | size[2] | size[3]) & 0x80)) return 0;
    offset = 10 + (static_cast<uint64_t>(size[0]) << 21 | size[1] << 14 | size[2] << 7 | size[3]) +
             ((*flags & 0x10) ? 10 : 0);
  }
  // Frames of one stream keep the version, layer and sample rate of the first.
  uint32_t fixedBits = 0;
  uint64_t frames = 0;
  for (; frames < 50000000; ++frames) {
    const auto header = bytes.Be32(offset);
    const uint64_t length = header ? MpegFrameBytes(*header) : 0;
    if (length == 0) break;
    if (frames == 0) fixedBits = *header & 0xFFFE0C00u;
    if ((*header & 0xFFFE0C00u) != fixedBits || !Fits(bytes, offset, length, cap)) break;
    offset += length;
  }
  if (frames < 2) return 0;
  // Tags after the frames: APE (with its footer) and ID3v1, in either order.
  for (int tags = 0; tags < 3; ++tags) {
    if (bytes.Equal(offset, "APETAGEX")) {
      const auto size = bytes.Le32(offset + 12);
      if (!size || !Fits(bytes, offset, 32ull + *size, cap)) break;
      offset += 32ull + *size;  // header, then items and footer counted by the size
    } else if (bytes.Equal(offset, "TAG") && Fits(bytes, offset, 128, cap)) {
      offset += 128;
    } else {
      break;
    }
  }
  return offset;
}

uint64_t RiffLength(RunBytes& bytes, uint64_t cap) {
  uint64_t offset = 0;
  bool first = true;
  for (int forms = 0; forms < 100000; ++forms) {
    const auto size = bytes.Le32(offset + 4);
    if (!bytes.Equal(offset, "RIFF") || !size) break;
    // After the first form only AVI extensions belong to the file.
    if (!first && !bytes.Equal(offset + 8, "AVIX")) break;
    const uint64_t length = 8ull + *size + (*size & 1);
    if (!Fits(bytes, offset, length, cap)) return first ? 0 : offset;
    offset += length;
    first = false;
  }
  return offset;
}

}  // namespace zelvo
