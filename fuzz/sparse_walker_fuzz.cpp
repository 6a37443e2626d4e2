// Fuzzes the structure walks of carving over a large, mostly empty medium:
// the first byte picks the kind, the second the fill (zeros or an erased
// card's 0xFF), the third and fourth its size (up to 16 MiB); the rest is
// pieces of up to 255 bytes each placed at a 24-bit offset. Walks that run
// far past 64 KiB must stay within the medium and their cap, and stop when
// asked.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engines/carving/container_length.h"
#include "storage/medium.h"
#include "storage/sector_source.h"

namespace {

struct Piece {
  uint64_t offset;
  std::vector<uint8_t> bytes;
};

class SparseMedium final : public zelvo::IMedium {
 public:
  SparseMedium(uint64_t size, uint8_t fill, std::vector<Piece> pieces)
      : size_(size), fill_(fill), pieces_(std::move(pieces)) {}
  int32_t ReadAt(uint64_t offset, void* buffer, size_t length, size_t& received) override {
    received = offset >= size_ ? 0 : static_cast<size_t>(std::min<uint64_t>(length, size_ - offset));
    auto* out = static_cast<uint8_t*>(buffer);
    std::memset(out, fill_, received);
    for (const Piece& piece : pieces_) {
      for (size_t i = 0; i < piece.bytes.size(); ++i) {
        const uint64_t at = piece.offset + i;
        if (at >= offset && at < offset + received) out[at - offset] = piece.bytes[i];
      }
    }
    read += received;
    return 0;
  }
  uint64_t SizeBytes() const override { return size_; }
  uint32_t LogicalSectorSize() const override { return 512; }
  bool IsBlockDevice() const override { return false; }
  const std::string& Name() const override { return name_; }
  uint64_t read = 0;

 private:
  uint64_t size_;
  uint8_t fill_;
  std::vector<Piece> pieces_;
  std::string name_ = "sparse";
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const int32_t typeId = data[0] % 50;
  const uint8_t fill = (data[1] & 1) != 0 ? 0xFF : 0x00;
  const uint64_t mediumBytes = (uint64_t{data[2]} << 8 | data[3]) * 256 + 512;  // up to 16 MiB
  std::vector<Piece> pieces;
  // The first piece always starts the medium: the header a walk begins with.
  for (size_t at = 4; at < size && pieces.size() < 64;) {
    Piece piece;
    if (!pieces.empty()) {
      if (at + 4 > size) break;
      piece.offset = (uint64_t{data[at]} << 16 | uint64_t{data[at + 1]} << 8 | data[at + 2]) % mediumBytes;
      at += 3;
    }
    const size_t length = std::min<size_t>(data[at++], size - at);
    piece.bytes.assign(data + at, data + at + length);
    at += length;
    pieces.push_back(std::move(piece));
  }
  auto medium = std::make_shared<SparseMedium>(mediumBytes / 512 * 512, fill, std::move(pieces));
  zelvo::CSectorSource source;
  zelvo::OpenMediumSource(source, medium);
  const uint64_t length = zelvo::ContainerLength(typeId, source, 0, 512);
  if (length > medium->SizeBytes() || length > zelvo::kMaxContainerBytes) std::abort();
  // Asked to stop at the first question, a walk reads little more than one stretch.
  const uint64_t before = medium->read;
  (void)zelvo::ContainerLength(typeId, source, 0, 512, [] { return true; });
  if (medium->read - before > 2 * zelvo::kReadPieceBytes + (4ull << 20)) std::abort();
  return 0;
}
