// A most-significant-bit-first reader over a span, with the Exp-Golomb codes
// of H.264/H.265 headers. Bounded: reading past the end gives zeros and sets
// `overrun`, so a cut header is told from a whole one.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace zelvo {

class CBitReader {
 public:
  explicit CBitReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  uint32_t Bits(unsigned count) {  // count <= 32
    uint32_t value = 0;
    for (unsigned i = 0; i < count; ++i) value = value << 1 | Bit();
    return value;
  }
  uint32_t Bit() {
    if (at_ >= bytes_.size() * 8) {
      overrun = true;
      return 0;
    }
    const uint32_t bit = bytes_[at_ / 8] >> (7 - at_ % 8) & 1;
    ++at_;
    return bit;
  }
  void Skip(size_t count) {
    if (count > bytes_.size() * 8 - std::min(at_, bytes_.size() * 8)) overrun = true;
    at_ += count;
  }
  // ue(v); a code of more than 31 leading zeros is malformed.
  uint32_t Ue() {
    unsigned zeros = 0;
    while (Bit() == 0) {
      if (overrun || ++zeros > 31) {
        overrun = true;
        return 0;
      }
    }
    return zeros == 0 ? 0 : static_cast<uint32_t>((uint64_t{1} << zeros) - 1 + Bits(zeros));
  }
  int32_t Se() {
    const uint32_t code = Ue();
    return code & 1 ? static_cast<int32_t>((code + 1) / 2) : -static_cast<int32_t>(code / 2);
  }
  size_t Position() const { return at_; }
  size_t BitsLeft() const { return at_ >= bytes_.size() * 8 ? 0 : bytes_.size() * 8 - at_; }

  bool overrun = false;

 private:
  std::span<const uint8_t> bytes_;
  size_t at_ = 0;
};

// The payload of a NAL unit without its emulation-prevention bytes
// (00 00 03 -> 00 00), at most `limit` bytes of it.
inline std::vector<uint8_t> NalPayload(std::span<const uint8_t> nal, size_t limit = SIZE_MAX) {
  std::vector<uint8_t> out;
  out.reserve(std::min(nal.size(), limit));
  unsigned zeros = 0;
  for (size_t i = 0; i < nal.size() && out.size() < limit; ++i) {
    if (zeros >= 2 && nal[i] == 3) {
      zeros = 0;
      continue;
    }
    zeros = nal[i] == 0 ? zeros + 1 : 0;
    out.push_back(nal[i]);
  }
  return out;
}

}  // namespace zelvo
