// Where the newer audio kinds end: FLAC metadata and frame chain, Ogg page
// chain to the last page of every logical stream, the AIFF form, ADTS
// frame chains and AMR frame chains.
#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <vector>

#include "engines/api/le_bytes.h"
#include "engines/carving/lengths/ogg_page.h"
#include "engines/carving/lengths/structure_walkers.h"

namespace zelvo {
namespace {

// Reads a run forward byte by byte through 64 KiB blocks.
class ByteCursor {
 public:
  // Clamping to the run's size keeps a block read from asking for bytes past its end. The cursor
  // only refers to `bytes`, which must outlive it.
  ByteCursor(RunBytes& bytes, uint64_t limit) : bytes_(bytes), limit_(std::min(limit, bytes.available())) {}
  // A miss loads a block that starts at the wanted offset: At(70000) on an empty cursor loads
  // bytes 70000 to 135535. Stepping back before the block's start is allowed but costs another
  // read, as happens when a header probe crosses a block's end and the caller then resumes behind
  // it.
  std::optional<uint8_t> At(uint64_t offset) {
    if (offset >= limit_) return std::nullopt;
    if (offset < start_ || offset >= start_ + block_.size()) {
      start_ = offset;
      block_.resize(static_cast<size_t>(std::min<uint64_t>(kBlock, limit_ - offset)));
      if (!bytes_.Read(offset, block_.data(), block_.size())) {
        // Without the clear, the next call would take the resized but unread block for real data.
        block_.clear();
        return std::nullopt;
      }
    }
    return block_[static_cast<size_t>(offset - start_)];
  }

 private:
  static constexpr uint64_t kBlock = 1 << 16;
  RunBytes& bytes_;
  uint64_t limit_;
  uint64_t start_ = 0;
  std::vector<uint8_t> block_;
};

// --- FLAC --------------------------------------------------------------------

uint8_t Crc8(const uint8_t* p, size_t n) {
  // Highest bit first, starting from 0, with the polynomial 0x07 that FLAC uses for frame headers.
  // The single byte 0x01 gives 0x07.
  uint8_t crc = 0;
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int bit = 0; bit < 8; ++bit) crc = static_cast<uint8_t>(crc & 0x80 ? (crc << 1) ^ 0x07 : crc << 1);
  }
  return crc;
}

// Entry i is the CRC-16 of the single byte i, so entry 1 is 0x8005. The table is built on the
// first call and shared afterwards.
const std::array<uint16_t, 256>& Crc16Table() {
  static const std::array<uint16_t, 256> table = [] {
    std::array<uint16_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t crc = i << 8;
      // Bits shifted above the sixteenth stay in the 32-bit value, but the test looks only at
      // 0x8000 and the cast below drops them.
      for (int bit = 0; bit < 8; ++bit) crc = crc & 0x8000 ? (crc << 1) ^ 0x8005 : crc << 1;
      t[i] = static_cast<uint16_t>(crc);
    }
    return t;
  }();
  return table;
}

struct FlacStreamInfo {
  // Zero in either field means the encoder did not state it; the frame search then goes without
  // that bound.
  uint32_t minFrame = 0, maxFrame = 0;
  uint64_t totalSamples = 0;
  bool variable = false;  // blocking strategy of the frames
};

struct FlacFrameHeader {
  size_t bytes = 0;  // header length including its CRC-8
  uint32_t blockSize = 0;
  uint64_t number = 0;  // frame number (fixed blocks) or first sample (variable)
};

// The frame header at `offset`, checked by its CRC-8.
std::optional<FlacFrameHeader> ReadFlacFrameHeader(ByteCursor& in, uint64_t offset, bool variable) {
  // Sixteen bytes is the longest header possible: 4 fixed, 7 for the number, 2 for the block size,
  // 2 for the sample rate and 1 for the CRC.
  uint8_t h[16];
  for (size_t i = 0; i < 4; ++i) {
    const auto b = in.At(offset + i);
    if (!b) return std::nullopt;
    h[i] = *b;
  }
  if (h[0] != 0xFF || h[1] != (variable ? 0xF9 : 0xF8)) return std::nullopt;
  const uint8_t sizeCode = h[2] >> 4, rateCode = h[2] & 0x0F;
  // These are reserved codes and a reserved bit. Refusing them early weeds out chance sync bytes
  // before the CRC is computed.
  if (sizeCode == 0 || rateCode == 0x0F || (h[3] >> 4) > 10 || ((h[3] >> 1) & 7) == 3 || (h[3] & 1) != 0) {
    return std::nullopt;
  }
  size_t at = 4;
  const auto next = [&]() -> bool {
    const auto b = in.At(offset + at);
    if (!b || at >= sizeof h) return false;
    h[at++] = *b;
    return true;
  };
  // The coded number: UTF-8 style, up to 7 bytes.
  if (!next()) return std::nullopt;
  uint8_t lead = h[4];
  int extra = 0;
  uint64_t number = lead;
  if (lead >= 0x80) {
    // A byte of the form 10xxxxxx can only continue a number, and 0xFF is no valid lead byte.
    if ((lead & 0xC0) == 0x80 || lead == 0xFF) return std::nullopt;
    while (lead & (0x80 >> (extra + 1))) ++extra;
    // The mask keeps the payload bits of the lead byte. For C4 80, `extra` is 1, the lead gives 4,
    // and 4 << 6 | 0 makes 256.
    number = lead & (0x3F >> extra);
    for (int i = 0; i < extra; ++i) {
      if (!next() || (h[at - 1] & 0xC0) != 0x80) return std::nullopt;
      number = number << 6 | (h[at - 1] & 0x3F);
    }
  }
  uint32_t blockSize = 0;
  // Code 5 means 4608 samples and code 12 means 4096. Codes 6 and 7 store the size less one in one
  // or two bytes after the number; these must be consumed before the sample rate bytes. Zero is
  // left only when those bytes could not be read.
  if (sizeCode == 1) blockSize = 192;
  else if (sizeCode <= 5) blockSize = 576u << (sizeCode - 2);
  else if (sizeCode == 6) blockSize = next() ? h[at - 1] + 1u : 0;
  else if (sizeCode == 7) blockSize = next() && next() ? (uint32_t{h[at - 2]} << 8 | h[at - 1]) + 1u : 0;
  else blockSize = 256u << (sizeCode - 8);
  if (blockSize == 0) return std::nullopt;
  // The rate itself is not needed; its bytes are stepped over so that the next one is the CRC.
  if (rateCode == 12 && !next()) return std::nullopt;
  if ((rateCode == 13 || rateCode == 14) && !(next() && next())) return std::nullopt;
  if (!next() || Crc8(h, at - 1) != h[at - 1]) return std::nullopt;
  return FlacFrameHeader{at, blockSize, number};
}

}  // namespace

// Walks the metadata blocks to the first frame, then follows the frames until the sample total
// from the stream info is reached. Frames do not state their size, so each end is found by running
// the CRC byte by byte. Any break in the chain gives 0, not a partial length.
uint64_t FlacLength(RunBytes& bytes, uint64_t cap) {
  if (!bytes.Equal(0, "fLaC")) return 0;
  FlacStreamInfo info;
  uint64_t offset = 4;
  for (int blocks = 0;; ++blocks) {
    const auto head = bytes.Be32(offset);
    if (!head || blocks > 10000) return 0;
    const uint32_t type = *head >> 24 & 0x7F, length = *head & 0xFFFFFF;
    // The stream info block must come first and may not appear again.
    if (type == 127 || (blocks == 0) != (type == 0) || !Fits(bytes, offset, 4ull + length, cap)) return 0;
    if (type == 0) {
      if (length != 34) return 0;
      const auto minBlock = bytes.Be16(offset + 4), maxBlock = bytes.Be16(offset + 6);
      const auto minFrame = bytes.Be24(offset + 8), maxFrame = bytes.Be24(offset + 11);
      const auto samples = bytes.Be64(offset + 14);
      if (!minBlock || !maxBlock || !minFrame || !maxFrame || !samples) return 0;
      info.minFrame = *minFrame;
      info.maxFrame = *maxFrame;
      // The total is the low 36 bits; sample rate, channel count and sample depth fill the bits
      // above.
      info.totalSamples = *samples & 0xFFFFFFFFFull;
      info.variable = *minBlock != *maxBlock;
    }
    offset += 4ull + length;
    if (*head & 0x80000000u) break;
  }
  // Without the total the last frame cannot be told from the next bytes.
  if (info.totalSamples == 0) return 0;
  const uint64_t limit = std::min(cap, bytes.available());
  ByteCursor in(bytes, limit);
  const auto first = in.At(offset + 1);
  if (!first) return 0;
  // The first frame's own marker replaces the guess made from the block sizes. Any other value
  // counts as fixed and is then refused by the header check.
  info.variable = *first == 0xF9;
  const std::array<uint16_t, 256>& table = Crc16Table();
  const uint64_t frameLimit = info.maxFrame != 0 ? info.maxFrame : 16ull << 20;
  uint64_t samples = 0, frames = 0;
  for (;;) {
    const auto header = ReadFlacFrameHeader(in, offset, info.variable);
    if (!header || header->number != (info.variable ? samples : frames)) return 0;
    samples += header->blockSize;
    // With a total of 10000 and blocks of 4096, 4096 and 1808 samples, the third frame is the
    // last.
    const bool last = samples >= info.totalSamples;
    // The frame's CRC-16 closes it: the CRC over the frame and its stored
    // CRC is zero. Before another frame, the next header must follow.
    uint16_t crc = 0;
    uint64_t at = offset;
    bool ended = false;
    for (; at - offset < frameLimit + 2;) {
      const auto b = in.At(at);
      if (!b) return 0;
      crc = static_cast<uint16_t>((crc << 8) ^ table[(crc >> 8) ^ *b]);
      ++at;
      const uint64_t size = at - offset;
      // The CRC can also reach zero by chance inside a frame, so a zero counts only once the
      // header, the closing CRC and the stated minimum size are covered. The last frame is exempt
      // from that minimum.
      if (crc != 0 || size < header->bytes + 2 || (info.minFrame != 0 && size < info.minFrame && !last)) continue;
      if (last) {
        ended = true;
        break;
      }
      // `samples` already includes the current frame while `frames` does not yet, hence the + 1.
      // If no fitting header follows, the zero was chance and the search goes on.
      const auto following = ReadFlacFrameHeader(in, at, info.variable);
      if (following && following->number == (info.variable ? samples : frames + 1)) {
        ended = true;
        break;
      }
    }
    if (!ended) return 0;
    offset = at;
    ++frames;
    if (last) return offset;
  }
}

// Follows whole pages, with the pages of several logical streams allowed to interleave, and
// returns at the first point where all streams seen so far have ended. A bad checksum, a gap in a
// stream's page numbers or a page of an unknown stream gives 0.
uint64_t OggLength(RunBytes& bytes, uint64_t cap) {
  struct Stream {
    uint32_t nextPage = 0;
    bool ended = false;
  };
  std::map<uint32_t, Stream> streams;
  std::vector<uint8_t> page;
  uint64_t offset = 0;
  for (uint64_t pages = 0; pages < 100000000; ++pages) {
    uint8_t head[27];
    if (!bytes.Read(offset, head, sizeof head) || std::memcmp(head, "OggS", 4) != 0 || head[4] != 0) return 0;
    uint8_t lacing[255];
    if (!bytes.Read(offset + 27, lacing, head[26])) return 0;
    uint64_t body = 0;
    for (size_t i = 0; i < head[26]; ++i) body += lacing[i];
    // The lacing values add up to the body size, so a page is at most 27 + 255 + 255 * 255 = 65307
    // bytes.
    const uint64_t pageBytes = 27ull + head[26] + body;
    if (!Fits(bytes, offset, pageBytes, cap)) return 0;
    page.resize(static_cast<size_t>(pageBytes));
    if (!bytes.Read(offset, page.data(), page.size())) return 0;
    if (OggPageCrc(page) != Le32(page.data() + 22)) return 0;
    const uint32_t serial = Le32(head + 14), sequence = Le32(head + 18);
    const bool begins = (head[5] & 0x02) != 0, ends = (head[5] & 0x04) != 0;
    auto it = streams.find(serial);
    if (begins) {
      // A stream begins only among the first pages, before any data page.
      if (it != streams.end() || sequence != 0 || streams.size() >= 64) return 0;
      it = streams.emplace(serial, Stream{}).first;
    } else if (it == streams.end() || it->second.ended) {
      return 0;
    }
    if (sequence != it->second.nextPage) return 0;
    it->second.nextPage = sequence + 1;
    it->second.ended = ends;
    offset += pageBytes;
    // The map is never empty here, because a page whose stream has not begun was refused above.
    if (std::all_of(streams.begin(), streams.end(), [](const auto& s) { return s.second.ended; })) return offset;
  }
  return 0;
}

uint64_t AiffLength(RunBytes& bytes, uint64_t cap) {
  const auto size = bytes.Be32(4);
  if (!bytes.Equal(0, "FORM") || !(bytes.Equal(8, "AIFF") || bytes.Equal(8, "AIFC")) || !size || *size < 4) return 0;
  // The stated size leaves out the first 8 bytes. A size of 46 ends at 54: the chunks start at 12,
  // a COMM chunk of 18 bytes leads to 38 and an 8-byte chunk to 54.
  const uint64_t end = 8ull + *size;
  if (!Fits(bytes, 0, end, cap)) return 0;
  // The chunks fill the form exactly; a sound file has its common chunk.
  bool common = false;
  uint64_t offset = 12;
  for (int chunks = 0; offset < end; ++chunks) {
    uint8_t id[4];
    const auto length = bytes.Be32(offset + 4);
    if (chunks > 100000 || !length || !bytes.Read(offset, id, 4)) return 0;
    for (const uint8_t c : id) {
      if (c < 0x20 || c > 0x7E) return 0;
    }
    common |= std::memcmp(id, "COMM", 4) == 0;
    const uint64_t chunk = 8ull + *length + (*length & 1);
    // As no chunk may pass the end, the loop can finish only with `offset` exactly on it.
    if (chunk > end - offset) return 0;
    offset += chunk;
  }
  return common ? end : 0;
}

// Unlike the FLAC and Ogg walks, a break in the chain is taken as the end of the file, provided at
// least two frames came before it.
uint64_t AdtsLength(RunBytes& bytes, uint64_t cap) {
  uint64_t offset = 0;
  uint32_t fixed = 0;
  uint64_t frames = 0;
  for (; frames < 100000000; ++frames) {
    uint8_t h[7];
    if (!bytes.Read(offset, h, sizeof h) || h[0] != 0xFF || (h[1] & 0xF6) != 0xF0 || ((h[2] >> 2) & 0x0F) > 12) break;
    // The 13-bit length spans three bytes and includes the header: low bits 0, then 0x2E and 0x60,
    // give 368 + 3 = 371.
    const uint64_t length = static_cast<uint64_t>(h[3] & 3) << 11 | static_cast<uint64_t>(h[4]) << 3 | h[5] >> 5;
    // Keeps the fields that stay the same throughout a stream, such as profile, sample rate and
    // channels; the private bit is masked out.
    const uint32_t bits = (static_cast<uint32_t>(h[1]) << 16 | static_cast<uint32_t>(h[2]) << 8 | h[3]) & 0x0FFDC0u;
    if (frames == 0) fixed = bits;
    // The header takes 7 bytes, or 9 with a CRC. This lower bound also keeps a zero length from
    // stalling the walk.
    if (bits != fixed || length < ((h[1] & 1) ? 7u : 9u) || !Fits(bytes, offset, length, cap)) break;
    offset += length;
  }
  if (frames < 2) return 0;
  if (bytes.Equal(offset, "TAG") && Fits(bytes, offset, 128, cap)) offset += 128;
  return offset;
}

uint64_t AmrLength(RunBytes& bytes, uint64_t cap) {
  // Speech frame bytes after the table-of-contents byte, by frame type;
  // -1 marks the types no stream holds.
  static constexpr int8_t kNarrow[16] = {12, 13, 15, 17, 19, 20, 26, 31, 5, -1, -1, -1, -1, -1, -1, 0};
  static constexpr int8_t kWide[16] = {17, 23, 32, 36, 40, 46, 50, 58, 60, 5, -1, -1, -1, -1, 0, 0};
  const bool wide = bytes.Equal(0, "#!AMR-WB\n");
  if (!wide && !bytes.Equal(0, "#!AMR\n")) return 0;
  const int8_t* sizes = wide ? kWide : kNarrow;
  uint64_t offset = wide ? 9 : 6;
  uint64_t frames = 0;
  for (; frames < 100000000; ++frames) {
    const auto toc = bytes.U8(offset);
    // A frame of a stored stream has its quality bit set and no padding bits.
    if (!toc || (*toc & 0x87) != 0x04) break;
    // A byte of 0x3C selects type 7, which in the narrow table means 31 speech bytes and a frame
    // of 32.
    const int8_t size = sizes[*toc >> 3 & 0x0F];
    // The sign is tested first because 1ull + -1 wraps to 0, a frame that would never move the
    // offset on.
    if (size < 0 || !Fits(bytes, offset, 1ull + size, cap)) break;
    offset += 1ull + size;
  }
  return frames >= 2 ? offset : 0;
}

}  // namespace zelvo
