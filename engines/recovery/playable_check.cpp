/*
 * Judges a media file in two stages, a walk over its container and then a decode of its frames
 * where the build can do that. CheckPlayable tries the MP4 walk first and the Ogg walk only after
 * a kUnchecked, the answer for a file that cannot be opened or does not start as that format. Once
 * the format is recognised, a read that comes up short counts as damage, and a damaged container
 * is never passed to the decoder.
 */
#include "engines/recovery/playable_check.h"

#include <fstream>
#include <string>
#include <vector>

#include "engines/carving/lengths/ogg_page.h"
#include "engines/recovery/frame_decode_check.h"
#include "engines/recovery/mp4_sample_table.h"
#include "engines/recovery/nal_unit_check.h"

namespace zelvo {

namespace {

constexpr uint64_t kMaxMoovBytes = 64 << 20;

// The state is cleared first because a read that hit the end of the file leaves flags under which
// the next seek or read fails. On false, `out` still has `length` bytes, but not all of them come
// from this read.
bool ReadAt(std::ifstream& in, uint64_t offset, std::vector<uint8_t>& out, size_t length) {
  out.resize(length);
  in.clear();
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(length));
  return static_cast<size_t>(in.gcount()) == length;
}

uint32_t Be32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}

}  // namespace

std::string_view PlayableVerdictName(PlayableVerdict verdict) {
  switch (verdict) {
    case PlayableVerdict::kIntact: return "intact";
    case PlayableVerdict::kDamaged: return "damaged";
    case PlayableVerdict::kUnchecked: break;
  }
  return "unchecked";
}

PlayableVerdict CheckMp4Structure(const std::filesystem::path& file) {
  std::error_code ec;
  const uint64_t size = std::filesystem::file_size(file, ec);
  if (ec) return PlayableVerdict::kUnchecked;
  // Unbuffered: the walk reads a few bytes here and there, each where it is.
  std::ifstream in;
  // Has to come before open, since a buffer change on an open file may be ignored.
  in.rdbuf()->pubsetbuf(nullptr, 0);
  in.open(file, std::ios::binary);
  std::vector<uint8_t> bytes;
  if (!in || size < 8 || !ReadAt(in, 0, bytes, 8) || std::string(bytes.begin() + 4, bytes.end()) != "ftyp") {
    return PlayableVerdict::kUnchecked;
  }
  // The top-level boxes tile the file exactly.
  uint64_t at = 0, moovOffset = 0, moovSize = 0;
  for (int boxes = 0; at < size; ++boxes) {
    if (boxes > 100000 || size - at < 8 || !ReadAt(in, at, bytes, 8)) return PlayableVerdict::kDamaged;
    uint64_t box = Be32(bytes, 0);
    const std::string type(bytes.begin() + 4, bytes.end());
    // A size of 1 means the real one follows as 64 bits. `type` is copied out before, because this
    // read overwrites `bytes`. A size of 0 means the box runs to the end of the file.
    if (box == 1) {
      if (size - at < 16 || !ReadAt(in, at + 8, bytes, 8)) return PlayableVerdict::kDamaged;
      box = uint64_t{Be32(bytes, 0)} << 32 | Be32(bytes, 4);
    } else if (box == 0) {
      box = size - at;
    }
    // Compared with what is left, not as at + box, which a 64-bit size could overflow. With size
    // 1000 and at 900, a box of 120 exceeds the 100 left. The minimum of 8 also keeps `at`
    // growing, so the loop ends.
    if (box < 8 || box > size - at) return PlayableVerdict::kDamaged;
    if (type == "moov") moovOffset = at, moovSize = box;
    at += box;
  }
  // The box is loaded whole, header included, hence the cap of 64 MiB. A file without a moov box
  // has no sample tables and counts as damaged.
  if (moovSize == 0 || moovSize > kMaxMoovBytes || !ReadAt(in, moovOffset, bytes, static_cast<size_t>(moovSize))) {
    return PlayableVerdict::kDamaged;
  }
  Mp4Layout layout;
  std::string why;
  if (!ParseMp4Moov(bytes, size, layout, why)) return PlayableVerdict::kDamaged;
  // Each video sample's NAL units, by their length prefixes and headers.
  for (const Mp4Sample& sample : layout.samples) {
    const Mp4Track& track = layout.tracks[sample.track];
    if (track.codec == Mp4Codec::kOther) continue;
    const auto read = [&](uint64_t at, uint8_t* out, size_t n) {
      in.clear();
      in.seekg(static_cast<std::streamoff>(sample.offset + at));
      in.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(n));
      return static_cast<size_t>(in.gcount()) == n;
    };
    if (sample.offset > size || sample.size > size - sample.offset || !SampleNalUnitsParse(track, sample.size, read)) {
      return PlayableVerdict::kDamaged;
    }
  }
  return PlayableVerdict::kIntact;
}

PlayableVerdict CheckOggStructure(const std::filesystem::path& file) {
  std::error_code ec;
  const uint64_t size = std::filesystem::file_size(file, ec);
  std::ifstream in(file, std::ios::binary);
  std::vector<uint8_t> page;
  if (ec || !in || size < kOggPageHeaderBytes || !ReadAt(in, 0, page, 4) || std::string(page.begin(), page.end()) != "OggS") {
    return PlayableVerdict::kUnchecked;
  }
  // The pages tile the file, each with its checksum: a demuxer passes over
  // a page whose checksum fails, and its decoder never sees what was lost.
  for (uint64_t at = 0; at < size;) {
    if (size - at < kOggPageHeaderBytes || !ReadAt(in, at, page, kOggPageHeaderBytes) ||
        std::string(page.begin(), page.begin() + 4) != "OggS") {
      return PlayableVerdict::kDamaged;
    }
    // Byte 26 counts the lacing values after the header, and their sum is the length of the body.
    // Three values of 255, 255 and 10 make a page of 27 + 3 + 520 = 550 bytes.
    const size_t segments = page[26];
    std::vector<uint8_t> lacing;
    if (!ReadAt(in, at + kOggPageHeaderBytes, lacing, segments)) return PlayableVerdict::kDamaged;
    uint64_t bytes = kOggPageHeaderBytes + segments;
    for (const uint8_t l : lacing) bytes += l;
    if (bytes > size - at || !ReadAt(in, at, page, static_cast<size_t>(bytes))) return PlayableVerdict::kDamaged;
    const uint32_t stored = uint32_t{page[22]} | uint32_t{page[23]} << 8 | uint32_t{page[24]} << 16 | uint32_t{page[25]} << 24;
    if (OggPageCrc(page) != stored) return PlayableVerdict::kDamaged;
    at += bytes;
  }
  return PlayableVerdict::kIntact;
}

bool PlayableCheckDecodes() { return FrameDecodingAvailable(); }

bool ParseVerifyDepth(std::string_view text, VerifyDepth& depth) {
  if (text == "sampled") {
    depth = VerifyDepth::kSampled;
  } else if (text == "full") {
    depth = VerifyDepth::kFull;
  } else {
    return false;
  }
  return true;
}

PlayableVerdict CheckPlayable(const std::filesystem::path& file, VerifyDepth depth) {
  PlayableVerdict structure = CheckMp4Structure(file);
  if (structure == PlayableVerdict::kUnchecked) structure = CheckOggStructure(file);
  if (structure == PlayableVerdict::kDamaged) return structure;
  if (!FrameDecodingAvailable()) return structure;
  const DecodeDepth decode = depth == VerifyDepth::kFull ? DecodeDepth::kFull : DecodeDepth::kSampled;
  // The decoder's answer replaces the structure verdict, so a file of neither container can still
  // come out intact or damaged; without a decoder it stays unchecked.
  return DecodeFrames(file, decode) ? PlayableVerdict::kIntact : PlayableVerdict::kDamaged;
}

}  // namespace zelvo
