// Bytes of a file (or of memory) read through one sliding window, so a
// walk over a multi-gigabyte mdat holds a few megabytes at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <vector>

namespace zelvo {

class IByteSource {
 public:
  virtual ~IByteSource() = default;
  virtual uint64_t Size() const = 0;
  // Reads up to `length` bytes at `offset`; the count read.
  virtual size_t ReadAt(uint64_t offset, uint8_t* out, size_t length) = 0;
};

class CMemorySource : public IByteSource {
 public:
  explicit CMemorySource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  uint64_t Size() const override { return bytes_.size(); }
  size_t ReadAt(uint64_t offset, uint8_t* out, size_t length) override;

 private:
  std::span<const uint8_t> bytes_;
};

class CFileSource : public IByteSource {
 public:
  explicit CFileSource(const std::filesystem::path& path);
  bool IsOpen() const { return static_cast<bool>(in_); }
  uint64_t Size() const override { return size_; }
  size_t ReadAt(uint64_t offset, uint8_t* out, size_t length) override;

 private:
  std::ifstream in_;
  uint64_t size_ = 0;
};

class CByteWindow {
 public:
  static constexpr size_t kWindowBytes = 4 << 20;
  explicit CByteWindow(IByteSource& source) : source_(source) {}
  uint64_t Size() const { return source_.Size(); }
  // Up to `length` (at most kWindowBytes / 2) bytes at `offset`, fewer at
  // the end of the source; valid until the next call.
  std::span<const uint8_t> Get(uint64_t offset, size_t length);

 private:
  IByteSource& source_;
  std::vector<uint8_t> buffer_;
  uint64_t start_ = 0;
  size_t valid_ = 0;  // bytes of the buffer read from `start_` on
};

}  // namespace zelvo
