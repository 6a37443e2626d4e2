// Container lengths from the containers' own structure: exact for real
// files, and 0 (the catalogue's rule stands) for anything unclear.
#include "engines/carving/container_length.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "tests/support/media_samples.h"
#include "tests/support/test_support.h"

namespace zelvo {
namespace {

using Bytes = std::vector<uint8_t>;

// A box header declaring `size`, with at most 80,000 bytes of it present.
Bytes Box(const char* type, uint32_t size) {
  Bytes box(std::clamp<uint32_t>(size, 8, 80000), 0);
  box[0] = static_cast<uint8_t>(size >> 24);
  box[1] = static_cast<uint8_t>(size >> 16);
  box[2] = static_cast<uint8_t>(size >> 8);
  box[3] = static_cast<uint8_t>(size);
  std::memcpy(box.data() + 4, type, 4);
  return box;
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// `file` at sector 2 of a medium of `totalBytes` random bytes.
uint64_t LengthOnMedium(int32_t typeId, const Bytes& file, size_t totalBytes = 256 * 1024) {
  Bytes medium = test::PatternBytes(std::max(totalBytes, file.size() + 1024), 77);
  std::copy(file.begin(), file.end(), medium.begin() + 1024);
  CSectorSource source;
  OpenMediumSource(source, std::make_shared<MemoryMedium>(medium));
  return ContainerLength(typeId, source, 2, 512);
}

TEST(ContainerLength, HandBuiltStructures) {
  const Bytes movie = Join({Box("ftyp", 24), Box("moov", 1000), Box("mdat", 70000)});
  Bytes unknownSegment = {0x1A, 0x45, 0xDF, 0xA3, 0x84, 1, 2, 3, 4, 0x18, 0x53, 0x80, 0x67, 0xFF, 0, 0};
  // A two-byte size, 256.
  Bytes segment = {0x1A, 0x45, 0xDF, 0xA3, 0x84, 1, 2, 3, 4, 0x18, 0x53, 0x80, 0x67, 0x41, 0x00};
  segment.resize(15 + 256, 0x11);
  const Bytes pack = {0, 0, 1, 0xBA, 0x21, 0, 1, 0, 1, 0x80, 0, 1};  // MPEG-1 pack header
  Bytes packet = {0, 0, 1, 0xE0, 0, 100};
  packet.resize(106, 0x22);
  const Bytes endCode = {0, 0, 1, 0xB9};
  struct Case {
    const char* what;
    int32_t typeId;
    Bytes file;
    uint64_t length;
  };
  const Case cases[] = {
      {"movie boxes", 18, movie, 71024},
      {"followed by a second file", 18, Join({movie, movie}), 71024},
      {"no movie box", 18, Join({Box("ftyp", 24), Box("mdat", 5000)}), 0},
      {"box runs past the medium", 17, Join({Box("ftyp", 24), Box("moov", 100), Box("mdat", 0x7FFFFFF0)}), 0},
      {"box of size 0 runs to an unknown end", 16, Join({Box("ftyp", 24), Box("moov", 100), Box("mdat", 0)}), 0},
      {"box smaller than its header", 18, Join({Box("ftyp", 24), Box("moov", 4)}), 0},
      {"matroska segment", 19, segment, 15 + 256},
      {"matroska segment of unknown size", 19, unknownSegment, 0},
      {"program stream with end code", 15, Join({pack, packet, pack, packet, endCode}), 2 * (12 + 106) + 4},
      {"program stream without end code", 15, Join({pack, packet, pack, packet}), 2 * (12 + 106)},
      {"elementary stream is not a program stream", 15, Bytes{0, 0, 1, 0xB3, 1, 2, 3, 4}, 0},
      {"not a container kind", 10, movie, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(LengthOnMedium(c.typeId, c.file), c.length) << c.what;
}

TEST(ContainerLength, FilesWrittenByFfmpegAreMeasuredExactly) {
  if (const std::string why = test::MediaToolsUnavailable(); !why.empty()) GTEST_SKIP() << why;
  const std::pair<const char*, int32_t> kinds[] = {{"mp4", 18}, {"mkv", 19}, {"mpeg", 15}};
  for (const auto& [extension, typeId] : kinds) {
    for (const test::MediaSample& sample : test::MediaSamples()) {
      if (sample.extension == extension) {
        EXPECT_EQ(LengthOnMedium(typeId, sample.bytes), sample.bytes.size()) << extension;
      }
    }
  }
}

}  // namespace
}  // namespace zelvo
