// The few H.264 and H.265 header fields that rebuilding an index needs:
// the picture size and picture-order fields of a sequence parameter set,
// the slice-header fields that follow from a picture parameter set, and
// each slice's place in its picture, key-frame kind and picture order
// count. Parsing is bounded and never reads past the NAL unit given.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engines/recovery/mp4_sample_table.h"

namespace zelvo {

// What a NAL unit header says.
struct NalKind {
  uint8_t type = 0;
  bool vcl = false;           // a coded slice
  bool startsUnit = false;    // a non-VCL unit that opens an access unit (AUD, parameter sets, prefix SEI)
  bool parameterSet = false;  // VPS, SPS or PPS
  bool key = false;           // IDR (H.264), IRAP (H.265)
  bool pocReset = false;      // the picture order count starts again (IDR, BLA)
  bool reference = true;      // H.264 nal_ref_idc != 0; H.265 not a sub-layer non-reference picture
  uint8_t temporalId = 0;     // H.265
};

NalKind ClassifyNal(Mp4Codec codec, std::span<const uint8_t> nal);

// The decoding state the slice headers need: the fields of the latest
// sequence and picture parameter sets seen.
struct H26xState {
  Mp4Codec codec = Mp4Codec::kOther;
  bool haveSps = false, havePps = false;
  uint32_t width = 0, height = 0;  // cropped picture size
  uint8_t profile = 0, level = 0;  // H.264 profile_idc and level_idc, for a rebuilt configuration
  bool separateColourPlane = false;
  // Frames per second = tickScale / tickUnits, when the stream says (0 when not).
  uint32_t tickScale = 0, tickUnits = 0;
  // H.264
  uint32_t log2MaxFrameNum = 4;
  uint32_t pocType = 0;
  uint32_t log2MaxPocLsb = 4;
  bool frameMbsOnly = true;
  // H.265
  bool dependentSlicesEnabled = false;
  bool outputFlagPresent = false;
  uint32_t extraSliceHeaderBits = 0;
};

// Reads a sequence or picture parameter set into `state`; false when it
// does not parse (the state is then left as it was).
bool ReadParameterSet(std::span<const uint8_t> nal, H26xState& state);

struct SliceHeader {
  bool parsed = false;
  bool firstInPicture = false;
  uint32_t pocLsb = 0;  // 0 when the slice carries none (IDR, H.264 pic_order_cnt_type != 0)
};

SliceHeader ReadSliceHeader(std::span<const uint8_t> nal, const H26xState& state);

// The parameter sets of an avcC/hvcC body; `lengthSize` its NAL length size
// (0 when the body does not parse).
struct CodecConfig {
  std::vector<std::vector<uint8_t>> parameterSets;
  uint8_t lengthSize = 0;
};
CodecConfig ReadCodecConfig(Mp4Codec codec, std::span<const uint8_t> body);

// Builds an avcC/hvcC body with 4-byte NAL lengths from parameter sets met
// in the stream; empty when a needed one is missing or does not parse.
std::vector<uint8_t> BuildCodecConfig(Mp4Codec codec, const std::vector<std::vector<uint8_t>>& parameterSets);

// Picture order counts across a stream in decoding order.
class CPocCounter {
 public:
  // The picture's order count, its segment (counted up at each reset).
  int64_t Next(Mp4Codec codec, const NalKind& kind, const SliceHeader& slice, const H26xState& state);
  uint32_t Segment() const { return segment_; }

 private:
  int64_t prevMsb_ = 0;
  uint32_t prevLsb_ = 0;
  uint32_t segment_ = 0;
  uint64_t pictures_ = 0;
  bool started_ = false;
};

}  // namespace zelvo
