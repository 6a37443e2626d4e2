/*
 * Reads H.264 and H.265 headers bit by bit, stopping after the last field it needs. NAL
 * classification steers both the parameter-set and the slice reader: parameter sets fill an
 * H26xState, whose field widths then tell how to walk a slice header, and the slice's low
 * order-count bits become a full count in CPocCounter. Parameter sets must therefore be read
 * before the slices that depend on them, and pictures counted in decoding order. Two further
 * functions split a codec configuration body into parameter sets and build one from them.
 */
#include "engines/repair/h26x_syntax.h"

#include <algorithm>

#include "engines/recovery/nal_unit_check.h"
#include "engines/repair/bit_reader.h"

namespace zelvo {

namespace {

// Enough of a slice or parameter set for the fields read here.
constexpr size_t kHeaderBytes = 256;

// Profiles whose SPS carries chroma format, bit depths and scaling lists. A wrong answer here
// shifts every field read after them.
bool HighProfile(uint32_t profile) {
  switch (profile) {
    case 100:
    case 110:
    case 122:
    case 244:
    case 44:
    case 83:
    case 86:
    case 118:
    case 128:
    case 138:
    case 139:
    case 134:
    case 135: return true;
    default: return false;
  }
}

// The list's length depends on its values: once `next` reaches 0 no more deltas are coded, so the
// values must be tracked even though they are dropped. A first delta of -8 gives (8 - 8 + 256) %
// 256 = 0 and ends the list after one code.
void SkipScalingList(CBitReader& in, int size) {
  int last = 8, next = 8;
  for (int j = 0; j < size && !in.overrun; ++j) {
    if (next != 0) next = (last + in.Se() + 256) % 256;
    last = next == 0 ? last : next;
  }
}

// The VUI fields both codecs open with: aspect ratio, overscan, video
// signal type, chroma sample location.
void SkipVuiPictureFields(CBitReader& in) {
  // Aspect ratio code 255 means an explicit ratio follows, as two 16-bit numbers.
  if (in.Bit() && in.Bits(8) == 255) in.Skip(32);
  if (in.Bit()) in.Skip(1);
  if (in.Bit()) {
    in.Skip(4);
    if (in.Bit()) in.Skip(24);
  }
  if (in.Bit()) {
    in.Ue();
    in.Ue();
  }
}

// Timing may be written to `s` before a later check fails; ReadParameterSet passes a copy, so a
// failed parse does not reach the caller's state.
bool ReadAvcSps(CBitReader& in, H26xState& s) {
  const uint32_t profile = in.Bits(8);
  in.Skip(8);
  const uint32_t level = in.Bits(8);
  if (in.Ue() > 31) return false;
  uint32_t chroma = 1;
  bool separate = false;
  if (HighProfile(profile)) {
    chroma = in.Ue();
    if (chroma > 3) return false;
    if (chroma == 3) separate = in.Bit();
    if (in.Ue() > 6 || in.Ue() > 6) return false;  // bit depths
    in.Skip(1);
    if (in.Bit()) {
      // The first six lists are 4x4 (16 entries) and the rest 8x8 (64); 4:4:4 chroma has six 8x8
      // lists instead of two.
      for (int i = 0; i < (chroma != 3 ? 8 : 12); ++i) {
        if (in.Bit()) SkipScalingList(in, i < 6 ? 16 : 64);
      }
    }
  }
  // The stream stores this width minus 4, so a coded 0 means 4 bits. ReadSliceHeader skips exactly
  // this many bits to reach the order count.
  const uint32_t frameNum = in.Ue() + 4;
  const uint32_t pocType = in.Ue();
  uint32_t pocLsb = 4;
  if (frameNum > 16 || pocType > 2) return false;
  if (pocType == 0) {
    pocLsb = in.Ue() + 4;
    if (pocLsb > 16) return false;
  } else if (pocType == 1) {
    in.Skip(1);
    in.Se();
    in.Se();
    const uint32_t cycle = in.Ue();
    if (cycle > 255) return false;
    for (uint32_t i = 0; i < cycle && !in.overrun; ++i) in.Se();
  }
  in.Ue();  // max_num_ref_frames
  in.Skip(1);
  const uint32_t widthMbs = in.Ue() + 1;
  const uint32_t heightUnits = in.Ue() + 1;
  const bool frameMbsOnly = in.Bit();
  if (!frameMbsOnly) in.Skip(1);
  in.Skip(1);
  uint32_t crop[4] = {};
  if (in.Bit()) {
    for (uint32_t& c : crop) c = in.Ue();
  }
  // Taken before the VUI, so a set cut inside its VUI still yields the picture size and loses only
  // the timing.
  const bool cut = in.overrun;
  if (in.Bit()) {  // VUI, up to its timing information
    SkipVuiPictureFields(in);
    if (in.Bit()) {
      const uint32_t units = in.Bits(32), scale = in.Bits(32);
      // The upper bound on `units` keeps the doubling below within 32 bits.
      if (!in.overrun && units != 0 && units < 0x80000000u && scale != 0) {
        // An H.264 tick lasts one field, so a frame takes two: units 1 and scale 50 are stored as
        // 2 and 50, which is 25 frames per second.
        s.tickUnits = 2 * units;
        s.tickScale = scale;
      }
    }
  }
  if (cut || widthMbs > 1024 || heightUnits > 1024) return false;
  // Crop offsets count chroma samples, and frame row pairs when fields are allowed. For 4:2:0
  // frames of 120 x 68 macroblocks (1920 x 1088), a bottom crop of 4 removes 4 * 2 = 8 rows and
  // leaves 1080.
  const uint32_t unitX = chroma == 0 || separate ? 1 : (chroma == 3 ? 1 : 2);
  const uint32_t unitY = (chroma == 0 || separate ? 1 : (chroma == 1 ? 2 : 1)) * (frameMbsOnly ? 1 : 2);
  const uint64_t width = uint64_t{widthMbs} * 16, height = uint64_t{heightUnits} * 16 * (frameMbsOnly ? 1 : 2);
  const uint64_t cropX = uint64_t{unitX} * (crop[0] + uint64_t{crop[1]});
  const uint64_t cropY = uint64_t{unitY} * (crop[2] + uint64_t{crop[3]});
  // Keeps the subtractions below from wrapping or giving an empty picture.
  if (cropX >= width || cropY >= height) return false;
  s.width = static_cast<uint32_t>(width - cropX);
  s.height = static_cast<uint32_t>(height - cropY);
  s.profile = static_cast<uint8_t>(profile);
  s.level = static_cast<uint8_t>(level);
  s.separateColourPlane = separate;
  s.log2MaxFrameNum = frameNum;
  s.pocType = pocType;
  s.log2MaxPocLsb = pocLsb;
  s.frameMbsOnly = frameMbsOnly;
  return true;
}

// The general part is 88 bits of profile and tier plus 8 of level. The flag pairs of all
// sub-layers come next, padded to eight pairs when there is at least one: with 2 sub-layers, 4
// flag bits and 12 padding bits. Only then follow the parts that the flags announce.
void SkipProfileTierLevel(CBitReader& in, uint32_t maxSubLayersMinus1) {
  in.Skip(96);
  bool profile[8] = {}, level[8] = {};
  for (uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
    profile[i] = in.Bit();
    level[i] = in.Bit();
  }
  if (maxSubLayersMinus1 > 0) in.Skip(2 * (8 - maxSubLayersMinus1));
  for (uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
    if (profile[i]) in.Skip(88);
    if (level[i]) in.Skip(8);
  }
}

void SkipHevcScalingLists(CBitReader& in) {
  for (int size = 0; size < 4; ++size) {
    // The largest size has just two matrices, numbered 0 and 3, hence the step of 3.
    for (int matrix = 0; matrix < 6; matrix += size == 3 ? 3 : 1) {
      if (!in.Bit()) {
        in.Ue();  // pred_matrix_id_delta
        continue;
      }
      // Sizes from 16x16 up code a separate DC value before their coefficients, which stay capped
      // at 64.
      if (size > 1) in.Se();
      for (int i = 0; i < std::min(64, 1 << (4 + (size << 1))) && !in.overrun; ++i) in.Se();
    }
  }
}

// The rest of an H.265 SPS up to its VUI timing information (frames per
// second), when it has one. Leaves the timing unset on anything odd.
void ReadHevcSpsTiming(CBitReader& in, uint32_t subLayers, uint32_t log2MaxPocLsb, H26xState& s) {
  // With the flag set there is one triple for each sub-layer, otherwise a single one: for
  // `subLayers` 2, three triples or one.
  const bool ordering = in.Bit();
  for (uint32_t i = ordering ? 0 : subLayers; i <= subLayers; ++i) {
    in.Ue();
    in.Ue();
    in.Ue();
  }
  for (int i = 0; i < 6; ++i) in.Ue();  // coding and transform block sizes and depths
  if (in.Bit() && in.Bit()) SkipHevcScalingLists(in);
  in.Skip(2);      // amp, sample adaptive offset
  if (in.Bit()) {  // PCM
    in.Skip(8);
    in.Ue();
    in.Ue();
    in.Skip(1);
  }
  const uint32_t sets = in.Ue();
  if (sets > 64 || in.overrun) return;
  // Kept because a predicted set does not state its own length: the number of flags to read comes
  // from the set before it.
  std::vector<uint32_t> deltas(sets);  // NumDeltaPocs of each short-term set
  for (uint32_t i = 0; i < sets && !in.overrun; ++i) {
    if (i != 0 && in.Bit()) {  // predicted from the set before
      in.Skip(1);
      in.Ue();
      uint32_t count = 0;
      // One entry more than the previous set has, so 4 deltas there mean 5 rounds here.
      for (uint32_t j = 0; j <= deltas[i - 1] && !in.overrun; ++j) {
        const bool used = in.Bit();
        // The second flag is present only when the first is 0, so the short circuit is what keeps
        // the reader aligned.
        if (used || in.Bit()) ++count;
      }
      deltas[i] = count;
    } else {
      const uint32_t negative = in.Ue(), positive = in.Ue();
      // Bounds the loop below and keeps the sum from wrapping.
      if (negative > 16 || positive > 16) return;
      for (uint32_t k = 0; k < negative + positive && !in.overrun; ++k) {
        in.Ue();
        in.Skip(1);
      }
      deltas[i] = negative + positive;
    }
  }
  if (in.Bit()) {  // long-term reference pictures
    const uint32_t count = in.Ue();
    if (count > 32) return;
    // Each entry is an order-count value and one flag: 3 entries with 8-bit values take 27 bits.
    in.Skip(size_t{count} * (log2MaxPocLsb + 1));
  }
  in.Skip(2);             // temporal MVP, strong intra smoothing
  if (!in.Bit()) return;  // no VUI
  SkipVuiPictureFields(in);
  in.Skip(3);  // neutral chroma, field sequence, frame-field information
  if (in.Bit()) {
    for (int i = 0; i < 4; ++i) in.Ue();
  }
  if (!in.Bit()) return;
  const uint32_t units = in.Bits(32), scale = in.Bits(32);
  if (!in.overrun && units != 0 && scale != 0) {
    // Not doubled as in H.264, since an H.265 tick stands for a whole picture.
    s.tickUnits = units;
    s.tickScale = scale;
  }
}

bool ReadHevcSps(CBitReader& in, H26xState& s) {
  in.Skip(4);
  const uint32_t subLayers = in.Bits(3);
  if (subLayers > 6) return false;
  in.Skip(1);
  SkipProfileTierLevel(in, subLayers);
  if (in.Ue() > 15) return false;
  const uint32_t chroma = in.Ue();
  if (chroma > 3) return false;
  bool separate = false;
  if (chroma == 3) separate = in.Bit();
  const uint32_t width = in.Ue(), height = in.Ue();
  uint32_t window[4] = {};
  if (in.Bit()) {
    for (uint32_t& w : window) w = in.Ue();
  }
  if (in.Ue() > 8 || in.Ue() > 8) return false;  // bit depths
  const uint32_t pocLsb = in.Ue() + 4;
  // Checked before the timing is read, so running out of bits later cannot reject a size that was
  // read whole.
  if (in.overrun || pocLsb > 16 || width == 0 || height == 0 || width > 16888 || height > 16888) return false;
  const uint32_t unitX = chroma == 1 || chroma == 2 ? 2 : 1, unitY = chroma == 1 ? 2 : 1;
  const uint64_t cropX = uint64_t{unitX} * (window[0] + uint64_t{window[1]});
  const uint64_t cropY = uint64_t{unitY} * (window[2] + uint64_t{window[3]});
  if (cropX >= width || cropY >= height) return false;
  s.width = static_cast<uint32_t>(width - cropX);
  s.height = static_cast<uint32_t>(height - cropY);
  s.separateColourPlane = separate;
  s.log2MaxPocLsb = pocLsb;
  ReadHevcSpsTiming(in, subLayers, pocLsb, s);
  return true;
}

void ReadHevcVpsTiming(CBitReader& in, H26xState& s) {
  // The fixed start is 12 + 3 + 17 = 32 bits, of which only the sub-layer count matters here.
  in.Skip(12);
  const uint32_t subLayers = in.Bits(3);
  in.Skip(17);
  if (subLayers > 6) return;
  SkipProfileTierLevel(in, subLayers);
  const bool ordering = in.Bit();
  for (uint32_t i = ordering ? 0 : subLayers; i <= subLayers; ++i) {
    in.Ue();
    in.Ue();
    in.Ue();
  }
  const uint32_t maxLayerId = in.Bits(6);
  const uint32_t layerSets = in.Ue();
  if (layerSets > 1023) return;
  // The coded number leaves out the first layer set, which has no flags, so it is already the
  // number of sets to skip.
  in.Skip(size_t{layerSets} * (maxLayerId + 1));
  if (in.Bit()) {
    const uint32_t units = in.Bits(32), scale = in.Bits(32);
    if (!in.overrun && units != 0 && scale != 0) {
      s.tickUnits = units;
      s.tickScale = scale;
    }
  }
}

// Stops after the fields that change the slice header's layout; a wrong extra-bit count would
// shift the order count.
bool ReadHevcPps(CBitReader& in, H26xState& s) {
  if (in.Ue() > 63 || in.Ue() > 15) return false;
  const bool dependent = in.Bit(), output = in.Bit();
  const uint32_t extra = in.Bits(3);
  if (in.overrun) return false;
  s.dependentSlicesEnabled = dependent;
  s.outputFlagPresent = output;
  s.extraSliceHeaderBits = extra;
  return true;
}

}  // namespace

// An empty or too short unit, or another codec, keeps the defaults. With `vcl` and `parameterSet`
// false, both readers below turn it away.
NalKind ClassifyNal(Mp4Codec codec, std::span<const uint8_t> nal) {
  NalKind k;
  if (codec == Mp4Codec::kAvc && !nal.empty()) {
    // The low five bits are the type and the two above them the reference level: 0x65 is type 5
    // with level 3, 0x01 is type 1 with level 0.
    k.type = nal[0] & 0x1F;
    k.vcl = k.type >= 1 && k.type <= 5;
    k.startsUnit = k.type == 6 || k.type == 7 || k.type == 8 || k.type == 9 || (k.type >= 14 && k.type <= 18);
    k.parameterSet = k.type == 7 || k.type == 8;
    k.key = k.pocReset = k.type == 5;
    k.reference = (nal[0] >> 5 & 3) != 0;
  } else if (codec == Mp4Codec::kHevc && nal.size() >= 2) {
    k.type = nal[0] >> 1 & 0x3F;
    k.vcl = k.type < 32;
    k.startsUnit = (k.type >= 32 && k.type <= 35) || k.type == 39 || (k.type >= 41 && k.type <= 44) ||
                   (k.type >= 48 && k.type <= 55);
    k.parameterSet = k.type >= 32 && k.type <= 34;
    k.key = k.type >= 16 && k.type <= 23;
    k.pocReset = k.type >= 16 && k.type <= 20;  // BLA and IDR
    k.temporalId = static_cast<uint8_t>((nal[1] & 7) - 1);
    // Even types below 16 are sub-layer non-reference pictures, and 6 to 9 are leading pictures.
    // CPocCounter must not take either as the base for later counts.
    k.reference = !(k.type < 16 && k.type % 2 == 0) && k.type != 6 && k.type != 7 && k.type != 8 && k.type != 9;
  }
  return k;
}

bool ReadParameterSet(std::span<const uint8_t> nal, H26xState& state) {
  const NalKind kind = ClassifyNal(state.codec, nal);
  const size_t header = state.codec == Mp4Codec::kHevc ? 2 : 1;
  if (!kind.parameterSet || nal.size() <= header) return false;
  const std::vector<uint8_t> payload = NalPayload(nal.subspan(header), 4096);
  CBitReader in(payload);
  // Parsed into a copy and stored only on success, so a damaged set cannot leave a mix of old and
  // new fields.
  H26xState next = state;
  bool ok = false;
  if (state.codec == Mp4Codec::kAvc && kind.type == 7) {
    ok = next.haveSps = ReadAvcSps(in, next);
  } else if (state.codec == Mp4Codec::kAvc && kind.type == 8) {
    ok = next.havePps = true;  // nothing of it comes before the order count
  } else if (state.codec == Mp4Codec::kHevc && kind.type == 33) {
    ok = next.haveSps = ReadHevcSps(in, next);
  } else if (state.codec == Mp4Codec::kHevc && kind.type == 34) {
    ok = next.havePps = ReadHevcPps(in, next);
  } else if (state.codec == Mp4Codec::kHevc && kind.type == 32) {
    ReadHevcVpsTiming(in, next);
    // Succeeds even without timing. An SPS that has none leaves the VPS numbers in place, while
    // one that has timing replaces them.
    ok = true;
  }
  if (ok) state = next;
  return ok;
}

SliceHeader ReadSliceHeader(std::span<const uint8_t> nal, const H26xState& state) {
  SliceHeader slice;
  const NalKind kind = ClassifyNal(state.codec, nal);
  const size_t header = state.codec == Mp4Codec::kHevc ? 2 : 1;
  if (!kind.vcl || nal.size() <= header) return slice;
  const std::vector<uint8_t> payload = NalPayload(nal.subspan(header), kHeaderBytes);
  CBitReader in(payload);
  if (state.codec == Mp4Codec::kAvc) {
    slice.firstInPicture = in.Ue() == 0;
    // Early returns leave `parsed` false, though `firstInPicture` may already be set, so check
    // `parsed` first.
    if (in.Ue() > 9 || in.Ue() > 255) return slice;  // slice_type, pps id
    if (state.separateColourPlane) in.Skip(2);
    in.Skip(state.log2MaxFrameNum);
    // The field flag exists only when the SPS allows fields, and the bottom-field flag only when
    // the first is set.
    if (!state.frameMbsOnly && in.Bit()) in.Skip(1);
    if (kind.type == 5) in.Ue();
    if (state.pocType == 0) slice.pocLsb = in.Bits(state.log2MaxPocLsb);
  } else {
    slice.firstInPicture = in.Bit();
    if (kind.key) in.Skip(1);
    if (in.Ue() > 63) return slice;
    // A later slice has its address next, whose width depends on block sizes that the state does
    // not keep.
    if (!slice.firstInPicture) {  // the order count is the first slice's
      slice.parsed = !in.overrun;
      return slice;
    }
    in.Skip(state.extraSliceHeaderBits);
    if (in.Ue() > 2) return slice;
    if (state.outputFlagPresent) in.Skip(1);
    if (state.separateColourPlane) in.Skip(2);
    // Types 19 and 20 are IDR pictures, which carry no order-count bits, so `pocLsb` stays 0.
    if (kind.type != 19 && kind.type != 20) slice.pocLsb = in.Bits(state.log2MaxPocLsb);
  }
  slice.parsed = !in.overrun;
  return slice;
}

CodecConfig ReadCodecConfig(Mp4Codec codec, std::span<const uint8_t> body) {
  CodecConfig config;
  size_t at = 0;
  // Moves `at` past the bytes only when they all exist, so fields are read backwards from `at`
  // afterwards.
  const auto take = [&](size_t n) { return at + n <= body.size() ? (at += n, true) : false; };
  const auto u16 = [&](size_t p) { return static_cast<size_t>(body[p] << 8 | body[p + 1]); };
  const auto set = [&]() {
    if (!take(2)) return false;
    const size_t length = u16(at - 2);
    if (!take(length)) return false;
    config.parameterSets.emplace_back(body.begin() + static_cast<ptrdiff_t>(at - length),
                                      body.begin() + static_cast<ptrdiff_t>(at));
    return true;
  };
  uint8_t lengthSize = 0;
  if (codec == Mp4Codec::kAvc) {
    if (!take(6)) return {};
    lengthSize = static_cast<uint8_t>((body[4] & 3) + 1);
    // The low five bits count the sequence sets; the picture sets then have a count byte of their
    // own. A cut anywhere discards the whole result.
    for (int n = body[5] & 0x1F; n > 0; --n) {
      if (!set()) return {};
    }
    if (!take(1)) return {};
    for (int n = body[at - 1]; n > 0; --n) {
      if (!set()) return {};
    }
  } else if (codec == Mp4Codec::kHevc) {
    if (!take(23)) return {};
    lengthSize = static_cast<uint8_t>((body[21] & 3) + 1);
    for (int arrays = body[22]; arrays > 0; --arrays) {
      // One type byte and a 16-bit count. The type is skipped, since each NAL unit names its own.
      if (!take(3)) return {};
      for (size_t n = u16(at - 2); n > 0; --n) {
        if (!set()) return {};
      }
    }
  } else {
    return {};
  }
  // Length fields are 1, 2 or 4 bytes; a coded 2 would mean 3, which the format does not allow.
  if (lengthSize == 3) return {};
  config.lengthSize = lengthSize;
  return config;
}

std::vector<uint8_t> BuildCodecConfig(Mp4Codec codec, const std::vector<std::vector<uint8_t>>& parameterSets) {
  // The latest set of each kind.
  const std::vector<uint8_t>* sets[3] = {};  // VPS, SPS, PPS
  for (const auto& nal : parameterSets) {
    const NalKind kind = ClassifyNal(codec, nal);
    if (!kind.parameterSet) continue;
    // H.264 types 7 and 8 land in slots 1 and 2 and leave slot 0 empty; H.265 types 32 to 34 fill
    // slots 0 to 2.
    const int slot = codec == Mp4Codec::kAvc ? kind.type - 6 : kind.type - 32;
    sets[slot] = &nal;
  }
  if (!sets[1] || !sets[2] || (codec == Mp4Codec::kHevc && !sets[0])) return {};
  // Each set is written behind a 16-bit length.
  if (sets[1]->size() > 0xFFFF || sets[2]->size() > 0xFFFF || (sets[0] && sets[0]->size() > 0xFFFF)) return {};
  std::vector<uint8_t> out;
  const auto put16 = [&](size_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
  };
  const auto putSet = [&](const std::vector<uint8_t>& nal) {
    put16(nal.size());
    out.insert(out.end(), nal.begin(), nal.end());
  };
  H26xState state;
  state.codec = codec;
  if (!ReadParameterSet(*sets[1], state)) return {};
  if (codec == Mp4Codec::kAvc) {
    const std::vector<uint8_t>& sps = *sets[1];
    if (sps.size() < 4) return {};
    // 0xFF is six reserved ones and length size 4 stored as 3; 0xE1 is three reserved ones and a
    // count of one SPS.
    out = {1, sps[1], sps[2], sps[3], 0xFF, 0xE1};
    putSet(sps);
    out.push_back(1);
    putSet(*sets[2]);
    return out;
  }
  // H.265: the general profile, tier and level from the SPS.
  const std::vector<uint8_t> sps = NalPayload(std::span<const uint8_t>(*sets[1]).subspan(2), 64);
  if (sps.size() < 13) return {};
  out.push_back(1);
  // Copied from the payload without emulation-prevention bytes, which would otherwise push the
  // level out of its place.
  out.insert(out.end(), sps.begin() + 1, sps.begin() + 13);  // profile..level (12 bytes)
  put16(0xF000);                                             // min_spatial_segmentation_idc
  out.push_back(0xFC);                                       // parallelismType
  out.push_back(0xFD);                                       // chroma 4:2:0
  out.push_back(0xF8);                                       // luma bit depth 8
  out.push_back(0xF8);                                       // chroma bit depth 8
  put16(0);                                                  // avgFrameRate
  // Sub-layer count, nesting flag and 4-byte lengths share this byte: `sps[0]` = 0x01 gives 1 << 3
  // | 1 << 2 | 3 = 0x0F.
  out.push_back(static_cast<uint8_t>(((sps[0] >> 1 & 7) + 1) << 3 | (sps[0] & 1) << 2 | 3));
  out.push_back(3);
  for (int slot = 0; slot < 3; ++slot) {
    // The top bit marks the array as complete, giving 0xA0, 0xA1 and 0xA2.
    out.push_back(static_cast<uint8_t>(0x80 | (32 + slot)));
    put16(1);
    putSet(*sets[slot]);
  }
  return out;
}

int64_t CPocCounter::Next(Mp4Codec codec, const NalKind& kind, const SliceHeader& slice, const H26xState& state) {
  const uint64_t index = pictures_++;
  if (codec == Mp4Codec::kAvc && state.pocType != 0) {
    // The returned index runs on across resets here; only the segment changes.
    if (kind.pocReset && started_) ++segment_;
    started_ = true;
    return static_cast<int64_t>(index);  // output order is decoding order
  }
  if (kind.pocReset || !started_) {
    // The first picture opens segment 0, whether or not it is a reset.
    if (started_) ++segment_;
    started_ = true;
    prevMsb_ = 0;
    prevLsb_ = 0;
    if (kind.pocReset) return 0;
  }
  // Slices carry only the low bits, so a jump of half the range or more is taken as a wrap. With 4
  // bits (max 16), going from 14 to 2 adds 16 and gives 18 from a zero base; going from 1 back to
  // 15 subtracts 16 and gives -1.
  const uint32_t max = 1u << state.log2MaxPocLsb;
  const uint32_t lsb = slice.pocLsb;
  int64_t msb = prevMsb_;
  if (lsb < prevLsb_ && prevLsb_ - lsb >= max / 2) {
    msb += max;
  } else if (lsb > prevLsb_ && lsb - prevLsb_ > max / 2) {
    msb -= max;
  }
  // Other pictures get a count but do not move the base, because later low bits are relative to
  // the last reference picture, in H.265 one of temporal layer 0.
  const bool updates = codec == Mp4Codec::kAvc ? kind.reference : kind.reference && kind.temporalId == 0;
  if (updates) {
    prevMsb_ = msb;
    prevLsb_ = lsb;
  }
  return msb + lsb;
}

}  // namespace zelvo
