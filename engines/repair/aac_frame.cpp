/*
 * Recognises AAC frames from their bits and converts the stream settings between their container
 * forms. An AacConfig comes from an esds box or an ADTS header, and the frame-head check needs a
 * valid one because its band limits and expected element depend on it. That check reads the first
 * fields in bitstream order and gives up at the first impossible value; the end check looks only
 * at the closing bits. BuildEsds writes a config back as a complete box.
 */
#include "engines/repair/aac_frame.h"

#include "engines/repair/bit_reader.h"

namespace zelvo {

namespace {

// This table and the two band tables share the 4-bit frequency index, so values 13 to 15 must be
// refused before any lookup.
constexpr uint32_t kSampleRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                       22050, 16000, 12000, 11025, 8000,  7350};
// Highest band count a long window may use at each frequency index; the next table is for short
// windows.
constexpr uint8_t kLongBands[13] = {41, 41, 47, 49, 49, 51, 47, 47, 43, 43, 43, 40, 40};
constexpr uint8_t kShortBands[13] = {12, 12, 12, 14, 14, 14, 15, 15, 15, 15, 15, 15, 15};

// A short leading fill or data element (an encoder's name); longer ones
// would let nearly any bytes pass as a frame start.
constexpr uint32_t kMaxLeadingElementBytes = 32;

enum : uint32_t { kSce = 0, kCpe = 1, kDse = 4, kFil = 6 };

// ics_info; false when a field is out of range. `groups` and `maxSfb` out.
bool ReadIcsInfo(CBitReader& in, const AacConfig& config, bool& eightShort, uint32_t& groups, uint32_t& maxSfb) {
  if (in.Bit() != 0) return false;  // ics_reserved_bit
  // Window sequence 2 is eight short windows, which have a 4-bit band count and grouping bits
  // instead of a 6-bit count and a predictor flag.
  eightShort = in.Bits(2) == 2;
  in.Skip(1);
  if (eightShort) {
    maxSfb = in.Bits(4);
    const uint32_t grouping = in.Bits(7);
    groups = 1;
    // Each zero bit starts a new group: 1111111 gives one group, 1101111 two, and 0000000 eight.
    for (int bit = 0; bit < 7; ++bit) groups += (grouping >> bit & 1) == 0;
    return maxSfb <= kShortBands[config.frequencyIndex];
  }
  maxSfb = in.Bits(6);
  groups = 1;
  if (maxSfb > kLongBands[config.frequencyIndex]) return false;
  return in.Bit() == 0;  // predictor_data_present: not in AAC LC
}

// section_data of the first channel: sections of valid codebooks that cover
// every band of every window group exactly.
bool ReadSections(CBitReader& in, bool eightShort, uint32_t groups, uint32_t maxSfb) {
  const unsigned bits = eightShort ? 3 : 5;
  // A length field with all bits set (7 or 31) means another follows and is added: 31 then 4 makes
  // a section of 35 bands.
  const uint32_t escape = (1u << bits) - 1;
  for (uint32_t g = 0; g < groups; ++g) {
    uint32_t k = 0;
    while (k < maxSfb) {
      const uint32_t codebook = in.Bits(4);
      // Codebook 12 is reserved, and 14 and 15 are intensity stereo, which the first channel of a
      // pair cannot use.
      if (codebook == 12 || codebook == 14 || codebook == 15) return false;
      uint32_t length = 0, step = 0;
      do {
        step = in.Bits(bits);
        length += step;
      } while (step == escape && !in.overrun && length <= maxSfb);
      // A zero length would leave `k` where it is, so it is refused along with sections that run
      // past the last band.
      if (length == 0 || k + length > maxSfb || in.overrun) return false;
      k += length;
    }
  }
  return !in.overrun;
}

}  // namespace

AacConfig ReadEsdsConfig(std::span<const uint8_t> esds) {
  // Version and flags, then descriptors: tag, a length of 1-4 bytes of 7
  // bits each, a body. The decoder-specific info (tag 5) sits in the
  // decoder config (tag 4) inside the ES descriptor (tag 3).
  size_t at = 4;
  // On success `at` stands at the body and the body fits in the box. Length bytes 80 80 80 19
  // (hex) give 25.
  const auto descriptor = [&](uint8_t& tag, size_t& length) {
    if (at >= esds.size()) return false;
    tag = esds[at++];
    length = 0;
    for (int i = 0; i < 4; ++i) {
      if (at >= esds.size()) return false;
      const uint8_t b = esds[at++];
      length = length << 7 | (b & 0x7F);
      if ((b & 0x80) == 0) break;
    }
    return length <= esds.size() - at;
  };
  uint8_t tag = 0;
  size_t length = 0;
  if (!descriptor(tag, length) || tag != 3 || length < 3) return {};
  const uint8_t flags = esds[at + 2];
  at += 3;
  // The flags announce optional fields: two bytes for 0x80, a length byte and its string for 0x40,
  // two bytes for 0x20. `at` may pass the end here; the next descriptor call checks it.
  if (flags & 0x80) at += 2;
  if (flags & 0x40) {
    if (at >= esds.size()) return {};
    at += 1 + esds[at];
  }
  if (flags & 0x20) at += 2;
  if (!descriptor(tag, length) || tag != 4 || length < 13) return {};
  // Steps over the fixed fields of the decoder config to the descriptor nested behind them.
  at += 13;
  if (!descriptor(tag, length) || tag != 5 || length < 2) return {};
  CBitReader in(esds.subspan(at, length));
  AacConfig config;
  // Bytes 12 10 (hex) split into 00010, 0100 and 0010: object type 2, index 4 (44100 Hz), 2
  // channels. Type 31 is an escape to a 6-bit extension.
  config.objectType = static_cast<uint8_t>(in.Bits(5));
  if (config.objectType == 31) config.objectType = static_cast<uint8_t>(32 + in.Bits(6));
  config.frequencyIndex = static_cast<uint8_t>(in.Bits(4));
  if (config.frequencyIndex > 12) return {};
  config.channels = static_cast<uint8_t>(in.Bits(4));
  config.sampleRate = kSampleRates[config.frequencyIndex];
  config.valid = !in.overrun;
  return config;
}

bool AacFrameStarts(const AacConfig& config, std::span<const uint8_t> bytes) {
  return ReadAacFrameHead(config, bytes).valid;
}

AacFrameHead ReadAacFrameHead(const AacConfig& config, std::span<const uint8_t> bytes, bool allowLeading) {
  AacFrameHead head;
  if (!config.valid || config.frequencyIndex > 12) return head;
  // At most 128 bytes are looked at, so a head that needs more overruns and is refused.
  CBitReader in(bytes.subspan(0, std::min<size_t>(bytes.size(), 128)));
  uint32_t element = in.Bits(3);
  // Fill and data-stream elements (an encoder's name, padding) may come first.
  for (int skipped = 0; allowLeading && (element == kDse || element == kFil) && skipped < 2; ++skipped) {
    head.leading = true;
    if (element == kDse) {
      in.Skip(4);
      const bool align = in.Bit();
      const uint32_t count = in.Bits(8);
      if (count > kMaxLeadingElementBytes) return head;
      // The outer modulo makes the skip 0 when already aligned: position 19 skips 5 bits, position
      // 16 none.
      if (align) in.Skip((8 - in.Position() % 8) % 8);
      in.Skip(size_t{count} * 8);
    } else {
      uint32_t count = in.Bits(4);
      // Count 15 is extended by the next byte less one: a byte of 6 gives 20, and a byte of 0
      // wraps around to 14.
      if (count == 15) count += in.Bits(8) - 1;
      if (count > kMaxLeadingElementBytes) return head;
      in.Skip(size_t{count} * 8);
    }
    element = in.Bits(3);
  }
  if (in.overrun || element != (config.channels == 2 ? kCpe : kSce) || in.Bits(4) != 0) return head;
  bool eightShort = false;
  uint32_t groups = 1, maxSfb = 0;
  // The bit exists only in a channel pair, so the short-circuit must keep it unread for a single
  // channel.
  const bool commonWindow = element == kCpe && in.Bit();
  if (commonWindow) {
    if (!ReadIcsInfo(in, config, eightShort, groups, maxSfb)) return head;
    const uint32_t ms = in.Bits(2);
    if (ms == 3) return head;
    // Mask mode 1 stores one flag per band and group, so 12 bands in 3 groups take 36 bits.
    if (ms == 1) in.Skip(size_t{maxSfb} * groups);
    in.Skip(8);  // global_gain
  } else {
    // Without a common window the global gain comes before ics_info, not after it.
    in.Skip(8);
    if (!ReadIcsInfo(in, config, eightShort, groups, maxSfb)) return head;
  }
  head.valid = ReadSections(in, eightShort, groups, maxSfb);
  head.eightShort = eightShort;
  head.maxSfb = static_cast<uint8_t>(maxSfb);
  if (head.valid && maxSfb == 0) {
    // A silent frame has nothing more than its side flags: it must end with
    // END and zero padding right there, which gives its size.
    const bool common = element == kCpe && commonWindow;
    head.valid = in.Bits(3) == 0;  // pulse, TNS, gain control
    // The second channel repeats the gain, has its own ics_info unless the window is shared, and
    // must be silent too.
    if (head.valid && element == kCpe) {
      in.Skip(8);
      uint32_t otherGroups = 1, otherBands = 0;
      bool otherShort = false;
      if (!common && !ReadIcsInfo(in, config, otherShort, otherGroups, otherBands)) head.valid = false;
      head.valid = head.valid && otherBands == 0 && in.Bits(3) == 0;
    }
    head.valid = head.valid && in.Bits(3) == 7;
    const size_t padding = (8 - in.Position() % 8) % 8;
    head.valid = head.valid && in.Bits(static_cast<unsigned>(padding)) == 0 && !in.overrun;
    // A silent mono frame with a long window takes 3+4+8+11+3+3 = 32 bits, so 4 bytes without
    // padding.
    head.silentBytes = head.valid ? static_cast<uint32_t>(in.Position() / 8) : 0;
  }
  return head;
}

bool AacFrameEnds(std::span<const uint8_t> frame) {
  // A nonzero last byte guarantees that the loop below stops within 8 bits.
  if (frame.size() < 2 || frame.back() == 0) return false;
  const uint32_t word = uint32_t{frame[frame.size() - 2]} << 8 | frame.back();
  int zeros = 0;
  while ((word >> zeros & 1) == 0) ++zeros;
  // The three END bits may straddle two bytes: 01 C0 (hex) has six zeros and then 111, so it
  // passes.
  return (word >> zeros & 7) == 7;
}

AdtsHeader ReadAdtsHeader(std::span<const uint8_t> bytes) {
  AdtsHeader h;
  // Mask F6 ignores the MPEG version and CRC bits but requires both layer bits to be 0, so F1 and
  // F9 both pass.
  if (bytes.size() < 7 || bytes[0] != 0xFF || (bytes[1] & 0xF6) != 0xF0) return h;
  CBitReader in(bytes.subspan(0, 7));
  in.Skip(15);
  const bool noCrc = in.Bit();
  h.config.objectType = static_cast<uint8_t>(in.Bits(2) + 1);
  h.config.frequencyIndex = static_cast<uint8_t>(in.Bits(4));
  in.Skip(1);
  h.config.channels = static_cast<uint8_t>(in.Bits(3));
  in.Skip(4);
  const uint32_t length = in.Bits(13);
  in.Skip(11);
  const uint32_t blocks = in.Bits(2);
  // The length field includes the header, which grows from 7 to 9 bytes with a CRC. Only headers
  // carrying a single raw block are accepted.
  const uint32_t header = noCrc ? 7 : 9;
  if (h.config.frequencyIndex > 12 || h.config.channels == 0 || blocks != 0 || length <= header) return {};
  h.config.sampleRate = kSampleRates[h.config.frequencyIndex];
  h.config.valid = true;
  h.frameLength = length;
  h.headerLength = header;
  return h;
}

// The descriptor lengths are fixed: 17 is 13 + 4, and 25 is 3 + 19 + 3. Any field added must be
// counted in them. The whole box is 39 bytes, so its size fits in the last of the four size bytes.
std::vector<uint8_t> BuildEsds(const AacConfig& config) {
  const uint8_t asc0 = static_cast<uint8_t>(config.objectType << 3 | config.frequencyIndex >> 1);
  const uint8_t asc1 = static_cast<uint8_t>((config.frequencyIndex & 1) << 7 | config.channels << 3);
  std::vector<uint8_t> box = {0, 0,  0,    0,    'e', 's', 'd', 's', 0, 0, 0, 0, 3, 25, 0, 1, 0,  // ES descriptor, id 1
                              4, 17, 0x40, 0x15, 0,   0,   0,       // decoder config: AAC, audio stream
                              0, 0,  0,    0,    0,   0,   0,   0,  // max and average bit rates
                              5, 2,  asc0, asc1,                    // AudioSpecificConfig
                              6, 1,  2};                            // SL config
  box[3] = static_cast<uint8_t>(box.size());
  return box;
}

}  // namespace zelvo
