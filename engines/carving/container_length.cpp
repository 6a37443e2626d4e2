#include "engines/carving/container_length.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace zelvo {
namespace {

// The bytes of a run of sectors from `firstSector` on, read in 64 KiB
// windows; nothing past the end of the medium.
class RunBytes {
 public:
  RunBytes(CSectorSource& source, uint64_t firstSector, uint32_t sectorSize)
      : source_(source), first_(firstSector), sectorSize_(sectorSize), window_(kReadPieceBytes) {
    available_ = source.totalSectors > firstSector ? (source.totalSectors - firstSector) * sectorSize : 0;
  }
  uint64_t available() const { return available_; }

  bool Read(uint64_t offset, uint8_t* out, size_t length) {
    if (offset > available_ || length > available_ - offset) return false;
    while (length > 0) {
      if (offset < windowStart_ || offset >= windowStart_ + windowBytes_) {
        if (!Load(offset)) return false;
      }
      const size_t take = static_cast<size_t>(std::min<uint64_t>(length, windowStart_ + windowBytes_ - offset));
      std::memcpy(out, window_.data() + (offset - windowStart_), take);
      out += take;
      offset += take;
      length -= take;
    }
    return true;
  }

 private:
  bool Load(uint64_t offset) {
    const uint64_t sector = offset / sectorSize_;
    const uint64_t sectorsLeft = available_ / sectorSize_ - sector;
    const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(kReadPieceBytes / sectorSize_, sectorsLeft));
    uint32_t got = 0;
    windowBytes_ = 0;
    if (count == 0) return false;
    ReadSectors(source_, static_cast<int32_t>(count), first_ + sector, sectorSize_, window_.data(), got);
    windowStart_ = sector * sectorSize_;
    windowBytes_ = static_cast<uint64_t>(got) * sectorSize_;
    return got > 0;
  }

  CSectorSource& source_;
  uint64_t first_;
  uint32_t sectorSize_;
  std::vector<uint8_t> window_;
  uint64_t windowStart_ = 0;
  uint64_t windowBytes_ = 0;
  uint64_t available_ = 0;
};

uint32_t Be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         p[3];
}

bool KnownTopLevelBox(const uint8_t* type) {
  static constexpr std::array<const char*, 16> kTypes = {"ftyp", "moov", "mdat", "free", "skip", "wide",
                                                         "uuid", "meta", "pdin", "moof", "mfra", "styp",
                                                         "sidx", "ssix", "prft", "pnot"};
  return std::any_of(kTypes.begin(), kTypes.end(), [&](const char* t) { return std::memcmp(type, t, 4) == 0; });
}

// The chain of top-level boxes; a complete movie has both "moov" and "mdat".
uint64_t IsoMediaLength(RunBytes& bytes) {
  uint64_t offset = 0;
  bool movie = false, data = false;
  for (int boxes = 0; boxes < 4096; ++boxes) {
    uint8_t header[16];
    if (!bytes.Read(offset, header, 8)) break;
    const uint8_t* type = header + 4;
    // A second file type or movie box begins the next file.
    if (!KnownTopLevelBox(type) || (offset > 0 && std::memcmp(type, "ftyp", 4) == 0) ||
        (movie && std::memcmp(type, "moov", 4) == 0)) {
      break;
    }
    uint64_t size = Be32(header);
    uint64_t headerBytes = 8;
    if (size == 1) {
      if (!bytes.Read(offset + 8, header + 8, 8)) return 0;
      size = static_cast<uint64_t>(Be32(header + 8)) << 32 | Be32(header + 12);
      headerBytes = 16;
    }
    // Size 0 runs to the end of the file, which is what is not known.
    if (size < headerBytes || size > kMaxContainerBytes - offset || size > bytes.available() - offset) return 0;
    movie |= std::memcmp(type, "moov", 4) == 0;
    data |= std::memcmp(type, "mdat", 4) == 0;
    offset += size;
  }
  return movie && data ? offset : 0;
}

// An EBML variable-length number at `p` (at most 8 bytes available);
// `length` receives its byte count, 0 when malformed.
uint64_t ReadVint(const uint8_t* p, bool keepMarker, int& length, bool& unknown) {
  length = 0;
  unknown = false;
  if (p[0] == 0) return 0;
  length = 1;
  while (!(p[0] & (0x80 >> (length - 1)))) ++length;
  uint64_t value = keepMarker ? p[0] : (p[0] & (0xFF >> length));
  bool allOnes = value == static_cast<uint64_t>(0xFF >> length);
  for (int i = 1; i < length; ++i) {
    value = value << 8 | p[i];
    allOnes &= p[i] == 0xFF;
  }
  unknown = !keepMarker && allOnes;
  return value;
}

// The EBML header followed by one segment of known size.
uint64_t MatroskaLength(RunBytes& bytes) {
  uint8_t head[12];
  uint64_t offset = 0;
  uint64_t expectedIds[] = {0x1A45DFA3, 0x18538067};
  for (uint64_t expected : expectedIds) {
    std::memset(head, 0, sizeof head);
    const uint64_t room = bytes.available() - std::min(offset, bytes.available());
    if (room < 2 || !bytes.Read(offset, head, static_cast<size_t>(std::min<uint64_t>(sizeof head, room)))) return 0;
    int idLength = 0, sizeLength = 0;
    bool unknown = false;
    if (ReadVint(head, true, idLength, unknown) != expected || idLength == 0) return 0;
    const uint64_t size = ReadVint(head + idLength, false, sizeLength, unknown);
    if (sizeLength == 0 || unknown) return 0;
    const uint64_t end = offset + idLength + sizeLength;
    if (size > kMaxContainerBytes - end || size > bytes.available() - std::min(end, bytes.available())) return 0;
    offset = end + size;
  }
  return offset;
}

// Packs, system headers and packets of an MPEG program stream, up to its
// end code or the first bytes that start none of them.
uint64_t MpegProgramLength(RunBytes& bytes) {
  uint64_t offset = 0;
  bool packSeen = false;
  for (uint64_t units = 0; units < (kMaxContainerBytes >> 6); ++units) {
    uint8_t head[14];
    if (!bytes.Read(offset, head, 6) || head[0] != 0 || head[1] != 0 || head[2] != 1) break;
    const uint8_t code = head[3];
    uint64_t length = 0;
    if (code == 0xB9) return offset + 4;
    if (code == 0xBA) {
      if ((head[4] & 0xC0) == 0x40) {
        if (!bytes.Read(offset, head, 14)) break;
        length = 14 + (head[13] & 7);
      } else if ((head[4] & 0xF0) == 0x20) {
        length = 12;
      } else {
        break;
      }
      packSeen = true;
    } else if (code >= 0xBB) {
      length = 6 + (static_cast<uint64_t>(head[4]) << 8 | head[5]);
    } else {
      break;
    }
    if (length > kMaxContainerBytes - offset || length > bytes.available() - offset) break;
    offset += length;
  }
  return packSeen ? offset : 0;
}

}  // namespace

uint64_t ContainerLength(int32_t typeId, CSectorSource& source, uint64_t firstSector, uint32_t sectorSize) {
  if (sectorSize == 0 || sectorSize > kReadPieceBytes) return 0;
  RunBytes bytes(source, firstSector, sectorSize);
  switch (typeId) {
    case 16:  // 3gp
    case 17:  // mov
    case 18:  // mp4
      return IsoMediaLength(bytes);
    case 19:  // mkv
      return MatroskaLength(bytes);
    case 15:  // mpeg
      return MpegProgramLength(bytes);
    default:
      return 0;
  }
}

}  // namespace zelvo
