// Audio that phones, recorders and music libraries write today: FLAC,
// Ogg (Vorbis and Opus), AIFF and AIFC, AAC in ADTS frames and AMR.
#include "engines/carving/signature_scan.h"

namespace zelvo::signature {
namespace {

// The fields of an ADTS frame header at `p` (7 bytes): its length, or 0
// when it is no header.
size_t AdtsFrameBytes(const uint8_t* p) {
  if (p[0] != 0xFF || (p[1] & 0xF6) != 0xF0) return 0;  // sync, layer 0
  if (((p[2] >> 2) & 0x0F) > 12) return 0;              // sampling frequency index
  const size_t length = static_cast<size_t>(p[3] & 3) << 11 | static_cast<size_t>(p[4]) << 3 | p[5] >> 5;
  return length >= ((p[1] & 1) ? 7u : 9u) ? length : 0;
}

// The header bits every frame of one ADTS stream repeats: id, layer,
// profile, sampling frequency and channel configuration.
uint32_t AdtsFixedBits(const uint8_t* p) {
  return (static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3]) & 0x0FFDC0u;
}

}  // namespace

FileTypeId DetectFlac(const uint8_t* b, size_t n) {
  // The stream marker, then STREAMINFO (block type 0, 34 bytes) first.
  static constexpr uint8_t kInfoLength[] = {0, 0, 34};
  if (n < 42 || !TextAt(b, n, 0, "fLaC") || (b[4] & 0x7F) != 0 || !BytesAt(b, n, 5, kInfoLength, 3)) {
    return kNoFileType;
  }
  const uint32_t sampleRate = static_cast<uint32_t>(b[18]) << 12 | static_cast<uint32_t>(b[19]) << 4 | b[20] >> 4;
  const uint16_t minBlock = Be16(b + 8), maxBlock = Be16(b + 10);
  return sampleRate != 0 && minBlock >= 16 && maxBlock >= minBlock ? 59 : kNoFileType;
}

FileTypeId DetectOgg(const uint8_t* b, size_t n) {
  // The first page of a logical stream: version 0, beginning of stream,
  // page number 0, and the codec's identification packet after the
  // lacing table.
  if (n < 64 || !TextAt(b, n, 0, "OggS") || b[4] != 0 || (b[5] & 0x02) == 0 || Le32(b + 18) != 0) {
    return kNoFileType;
  }
  const size_t packet = 27 + static_cast<size_t>(b[26]);
  if (TextAt(b, n, packet, "OpusHead")) return 61;
  return TextAt(b, n, packet, "\x01vorbis") || TextAt(b, n, packet, "\x7F" "FLAC") ? 60 : kNoFileType;
}

FileTypeId DetectAiff(const uint8_t* b, size_t n) {
  if (n < 16 || !TextAt(b, n, 0, "FORM")) return kNoFileType;
  if (TextAt(b, n, 8, "AIFF")) return 62;
  return TextAt(b, n, 8, "AIFC") ? 63 : kNoFileType;
}

FileTypeId DetectAdts(const uint8_t* b, size_t n) {
  if (n < 16 || AdtsFrameBytes(b) == 0) return kNoFileType;
  // Twelve bits of sync occur in any data: the frames that follow must
  // chain, with the same fixed header, through the first 4 KiB.
  const size_t available = ReadDetectorProbe(4096);
  const uint8_t* probe = SignatureContext().detectorBuffer.data();
  if (available < std::min<size_t>(n, 16) || std::memcmp(probe, b, std::min<size_t>(n, 16)) != 0) return kNoFileType;
  const uint32_t fixed = AdtsFixedBits(probe);
  size_t at = 0;
  int frames = 0;
  while (at + 7 <= available && frames < 8) {
    const size_t frame = AdtsFrameBytes(probe + at);
    if (frame == 0 || AdtsFixedBits(probe + at) != fixed) return kNoFileType;
    at += frame;
    ++frames;
  }
  return frames >= 4 ? 64 : kNoFileType;
}

FileTypeId DetectAmr(const uint8_t* b, size_t n) {
  if (n < 16) return kNoFileType;
  return TextAt(b, n, 0, "#!AMR\n") || TextAt(b, n, 0, "#!AMR-WB\n") ? 65 : kNoFileType;
}

}  // namespace zelvo::signature
