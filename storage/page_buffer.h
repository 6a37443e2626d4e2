// A byte buffer that starts on a page boundary. Reads into a buffer that
// starts a few bytes past a page make the kernel copy slowly on many
// processors; the sweep's windows and the imaging buffers use this one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

namespace zelvo {

inline constexpr size_t kPageBytes = 4096;

class PageBuffer {
 public:
  PageBuffer() = default;
  explicit PageBuffer(size_t bytes) { resize(bytes); }
  ~PageBuffer() { Release(); }
  PageBuffer(const PageBuffer&) = delete;
  PageBuffer& operator=(const PageBuffer&) = delete;
  PageBuffer(PageBuffer&& other) noexcept : bytes_(other.bytes_), size_(other.size_), capacity_(other.capacity_) {
    other.bytes_ = nullptr;
    other.size_ = other.capacity_ = 0;
  }
  PageBuffer& operator=(PageBuffer&& other) noexcept {
    if (this != &other) {
      Release();
      bytes_ = other.bytes_;
      size_ = other.size_;
      capacity_ = other.capacity_;
      other.bytes_ = nullptr;
      other.size_ = other.capacity_ = 0;
    }
    return *this;
  }

  // Keeps the bytes when the buffer already holds `bytes`; otherwise a new,
  // uninitialised buffer.
  void resize(size_t bytes) {
    if (bytes > capacity_) {
      Release();
      bytes_ = static_cast<uint8_t*>(::operator new(bytes, std::align_val_t(kPageBytes)));
      capacity_ = bytes;
    }
    size_ = bytes;
  }
  uint8_t* data() { return bytes_; }
  const uint8_t* data() const { return bytes_; }
  size_t size() const { return size_; }

 private:
  void Release() {
    if (bytes_ != nullptr) ::operator delete(bytes_, std::align_val_t(kPageBytes));
    bytes_ = nullptr;
    size_ = capacity_ = 0;
  }
  uint8_t* bytes_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

}  // namespace zelvo
