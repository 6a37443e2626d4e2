// Writing MP4 boxes: big-endian fields appended to a byte vector, and
// boxes whose size is filled in when they are closed.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace zelvo {

class CBoxBuilder {
 public:
  void U8(uint32_t v) { bytes_.push_back(static_cast<uint8_t>(v)); }
  void U16(uint32_t v) {
    U8(v >> 8);
    U8(v);
  }
  void U32(uint32_t v) {
    U16(v >> 16);
    U16(v);
  }
  void U64(uint64_t v) {
    U32(static_cast<uint32_t>(v >> 32));
    U32(static_cast<uint32_t>(v));
  }
  void Zeros(size_t n) { bytes_.insert(bytes_.end(), n, 0); }
  void Bytes(std::span<const uint8_t> b) { bytes_.insert(bytes_.end(), b.begin(), b.end()); }
  void Type(std::string_view type) { bytes_.insert(bytes_.end(), type.begin(), type.begin() + 4); }
  // Opens a box; `fullBox` adds version and flags.
  void Open(std::string_view type) {
    open_.push_back(bytes_.size());
    U32(0);
    Type(type);
  }
  void OpenFull(std::string_view type, uint8_t version, uint32_t flags) {
    Open(type);
    U32(uint32_t{version} << 24 | (flags & 0xFFFFFF));
  }
  void Close() {
    const size_t at = open_.back();
    open_.pop_back();
    const uint32_t size = static_cast<uint32_t>(bytes_.size() - at);
    for (int i = 0; i < 4; ++i) bytes_[at + i] = static_cast<uint8_t>(size >> (24 - 8 * i));
  }
  // The unity matrix of movie and track headers.
  void Matrix() {
    for (uint32_t v : {0x10000u, 0u, 0u, 0u, 0x10000u, 0u, 0u, 0u, 0x40000000u}) U32(v);
  }
  std::vector<uint8_t>& Result() { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  std::vector<size_t> open_;
};

}  // namespace zelvo
