// Container lengths from the containers' own structure: exact for real
// files, and 0 (the catalogue's rule stands) for anything unclear.
#include "engines/carving/container_length.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "engines/carving/lengths/run_bytes.h"
#include "tests/support/fault_medium.h"
#include "tests/support/media_samples.h"
#include "tests/support/test_support.h"

namespace zelvo {
namespace {

using Bytes = std::vector<uint8_t>;

// A box header declaring `size`, with at most 80,000 bytes of it present.
Bytes Box(const char* type, uint32_t size) {
  // The size field keeps the declared value even where fewer bytes follow: sizes 0 and 4 still
  // give the eight header bytes, and 0x7FFFFFF0 costs 80,000 bytes of memory instead of almost 2
  // GiB. The lower bound also keeps the writes below inside the vector.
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
  // The medium grows when the file needs it, so that the copy to byte 1024 (sector 2 of 512 bytes)
  // fits. Whatever room is left after the file holds random bytes, so the walk has to find the end
  // from the structure itself.
  Bytes medium = test::PatternBytes(std::max(totalBytes, file.size() + 1024), 77);
  std::copy(file.begin(), file.end(), medium.begin() + 1024);
  CSectorSource source;
  OpenMediumSource(source, std::make_shared<MemoryMedium>(medium));
  return ContainerLength(typeId, source, 2, 512);
}

TEST(ContainerLength, HandBuiltStructures) {
  // 24 + 1000 + 70000 = 71024 bytes, the length expected below even when a second copy follows
  // directly.
  const Bytes movie = Join({Box("ftyp", 24), Box("moov", 1000), Box("mdat", 70000)});
  // The size byte 0x84 gives the first element four bytes of content. The segment's 0xFF is a
  // one-byte size with all value bits set, which EBML reserves for an unknown size.
  Bytes unknownSegment = {0x1A, 0x45, 0xDF, 0xA3, 0x84, 1, 2, 3, 4, 0x18, 0x53, 0x80, 0x67, 0xFF, 0, 0};
  // A two-byte size, 256.
  Bytes segment = {0x1A, 0x45, 0xDF, 0xA3, 0x84, 1, 2, 3, 4, 0x18, 0x53, 0x80, 0x67, 0x41, 0x00};
  // The 15 bytes are id 4, size 1, content 4, segment id 4 and segment size 2. In 0x41 0x00 the
  // marker bit 0x40 drops out and leaves 0x0100.
  segment.resize(15 + 256, 0x11);
  const Bytes pack = {0, 0, 1, 0xBA, 0x21, 0, 1, 0, 1, 0x80, 0, 1};  // MPEG-1 pack header
  Bytes packet = {0, 0, 1, 0xE0, 0, 100};
  // The length field of 100 counts only the bytes after itself, so a packet takes 6 + 100 = 106.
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


// An erased card: `head` and then 0xFF to `size`, counting the bytes read.
class ErasedMedium final : public IMedium {
 public:
  ErasedMedium(Bytes head, uint64_t size) : head_(std::move(head)), size_(size) {}
  // A read past the end succeeds with `received` at 0. The offset is compared first because size_
  // - offset would wrap round for a larger one. The content is made up on each call, so even 1 GiB
  // takes no memory beyond `head`.
  int32_t ReadAt(uint64_t offset, void* buffer, size_t length, size_t& received) override {
    received = offset >= size_ ? 0 : static_cast<size_t>(std::min<uint64_t>(length, size_ - offset));
    auto* out = static_cast<uint8_t*>(buffer);
    std::memset(out, 0xFF, received);
    for (size_t i = 0; i < received && offset + i < head_.size(); ++i) out[i] = head_[offset + i];
    read += received;
    return 0;
  }
  uint64_t SizeBytes() const override { return size_; }
  uint32_t LogicalSectorSize() const override { return 512; }
  bool IsBlockDevice() const override { return false; }
  const std::string& Name() const override { return name_; }
  uint64_t read = 0;

 private:
  Bytes head_;
  uint64_t size_;
  std::string name_ = "erased";
};

// A JFIF start as a camera writes it, then (optionally) a scan header.
Bytes JpegHead(bool withScan) {
  // The APP0 length 0x0010 counts itself, so the segment ends at 2 + 2 + 16 = 20, the end of this
  // array. The card's 0xFF bytes come next, and JPEG allows those as fill before a marker.
  Bytes head = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
  // Here the 0xFF bytes stand where scan data is expected instead of between two segments.
  if (withScan) head.insert(head.end(), {0xFF, 0xDA, 0x00, 0x08, 1, 1, 0, 0, 0x3F, 0});
  return head;
}

TEST(ContainerLength, WalksOverAnErasedCardStopAtTheirCap) {
  constexpr uint64_t kJpegCap = 256ull << 20;
  // The medium is 64 MiB larger than the cap, so its end cannot be what stops the walk.
  auto medium = std::make_shared<ErasedMedium>(JpegHead(false), kJpegCap + (64ull << 20));
  CSectorSource source;
  OpenMediumSource(source, medium);
  EXPECT_EQ(ContainerLength(10, source, 0, 512), 0u);
  EXPECT_LE(medium->read, kJpegCap + kReadPieceBytes);
}

TEST(ContainerLength, LongWalksStopWhenAsked) {
  for (const bool withScan : {false, true}) {
    auto medium = std::make_shared<ErasedMedium>(JpegHead(withScan), 1ull << 30);
    CSectorSource source;
    OpenMediumSource(source, medium);
    int asked = 0;
    // The callback answers no the first time and yes the second, so the walk must end there with
    // no length.
    EXPECT_EQ(ContainerLength(10, source, 0, 512, [&] { return ++asked == 2; }), 0u);
    // Exactly two: the walk neither ends before the yes nor asks again after it.
    EXPECT_EQ(asked, 2) << withScan;
    EXPECT_LE(medium->read, 2 * kStopCheckBytes + kReadPieceBytes) << withScan;
  }
}

// A directory entry whose offset field lies in a sector that cannot be read.
TEST(ContainerLength, TiffValueInAnUnreadableSectorEndsTheWalk) {
  Bytes tiff(4096, 0);
  std::memcpy(tiff.data(), "II*\0", 4);
  tiff[4] = 22;  // the directory at 22: 41 entries, the last at 504..515
  tiff[22] = 41;
  for (int i = 0; i < 41; ++i) {
    uint8_t* entry = tiff.data() + 24 + 12 * i;
    entry[0] = static_cast<uint8_t>(i + 1);  // tags 1..40: one SHORT each
    entry[2] = 3;
    entry[4] = 1;
  }
  // Tag, type and count fill bytes 504 to 511, the end of sector 0; the value field begins with
  // sector 1.
  uint8_t* last = tiff.data() + 504;
  last[0] = 330 & 0xFF;  // SubIFDs, two BYTE values: offsets held at 512
  last[1] = 330 >> 8;
  last[2] = 1;
  last[4] = 2;
  test::FaultPlan plan;
  // Sector 1 is bytes 512 to 1023, so the directory can be read up to the last entry's count but
  // not its value.
  plan.badSectors = {1};
  CSectorSource source;
  OpenMediumSource(source, std::make_shared<test::FaultInjectingMedium>(std::make_shared<MemoryMedium>(tiff), plan));
  EXPECT_EQ(ContainerLength(32, source, 0, 512), 0u);
}

}  // namespace
}  // namespace zelvo
