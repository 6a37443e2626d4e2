// The sample tables of an MP4/MOV/3GP file: where every sample of every
// track lies in the file (stco/co64 chunk offsets, stsc samples per chunk,
// stsz sizes), and how each video track frames its NAL units (avcC/hvcC
// length size). Parsing is bounded: tables that point past the file, sizes
// that overflow or more than kMaxMp4Samples samples are refused.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zelvo {

inline constexpr size_t kMaxMp4Samples = size_t{1} << 21;
inline constexpr uint32_t kMaxMp4Tracks = 16;

enum class Mp4Codec : uint8_t { kOther, kAvc, kHevc };

struct Mp4Track {
  bool video = false;
  Mp4Codec codec = Mp4Codec::kOther;
  uint8_t nalLengthSize = 0;  // 1, 2 or 4 for AVC/HEVC
};

struct Mp4Sample {
  uint64_t offset = 0;
  uint32_t size = 0;
  uint8_t track = 0;
};

struct Mp4Layout {
  std::vector<Mp4Track> tracks;
  std::vector<Mp4Sample> samples;  // all tracks, sorted by offset
};

// The top-level box walk of a file's first bytes: where the moov and the
// mdat lie. `moovSize` 0 when no moov header was met.
struct Mp4TopLevel {
  bool valid = false;       // ftyp first, box sizes consistent so far
  uint64_t moovOffset = 0;
  uint64_t moovSize = 0;
  uint64_t mdatOffset = 0;  // the mdat box header
  uint64_t mdatSize = 0;    // whole box; 0 when no mdat header was met
};

// Walks the top-level boxes in `head` (the file's first bytes) of a file of
// `fileSize` bytes. A box that runs past `head` ends the walk; the box
// after it is still located by its size (the moov behind an mdat).
Mp4TopLevel WalkMp4TopLevel(std::span<const uint8_t> head, uint64_t fileSize);

// Parses a whole moov box (header included) of a file of `fileSize`
// bytes. False with `why` when the box tree does not nest, a table is
// inconsistent or a sample lies outside the file.
bool ParseMp4Moov(std::span<const uint8_t> moov, uint64_t fileSize, Mp4Layout& out, std::string& why);

}  // namespace zelvo
