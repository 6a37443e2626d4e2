/*
 * Copies byte ranges out of memory or a file, and keeps one stretch of the source buffered for
 * callers. A request that is not wholly inside that stretch reloads the buffer from the requested
 * offset, so a forward walk reads in large steps. Callers must be done with a span before asking
 * for another.
 */
#include "engines/repair/byte_window.h"

#include <algorithm>
#include <cstring>

namespace zelvo {

size_t CMemorySource::ReadAt(uint64_t offset, uint8_t* out, size_t length) {
  if (offset >= bytes_.size()) return 0;
  const size_t count = static_cast<size_t>(std::min<uint64_t>(length, bytes_.size() - offset));
  std::memcpy(out, bytes_.data() + offset, count);
  return count;
}

CFileSource::CFileSource(const std::filesystem::path& path) : in_(path, std::ios::binary) {
  std::error_code ec;
  size_ = std::filesystem::file_size(path, ec);
  if (ec) in_.close();
}

size_t CFileSource::ReadAt(uint64_t offset, uint8_t* out, size_t length) {
  if (offset >= size_) return 0;
  // A read that met the end leaves failure flags set, and the seek would fail until they are
  // cleared.
  in_.clear();
  in_.seekg(static_cast<std::streamoff>(offset));
  in_.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(std::min<uint64_t>(length, size_ - offset)));
  return static_cast<size_t>(in_.gcount());
}

std::span<const uint8_t> CByteWindow::Get(uint64_t offset, size_t length) {
  length = std::min(length, kWindowBytes / 2);
  const uint64_t size = source_.Size();
  if (offset >= size) return {};
  const uint64_t want = std::min<uint64_t>(length, size - offset);
  if (offset < start_ || offset + want > start_ + valid_) {
    // Sized once (a small source: to its size), never zero-filled again.
    if (buffer_.empty()) buffer_.resize(static_cast<size_t>(std::min<uint64_t>(kWindowBytes, size)));
    start_ = offset;
    valid_ = source_.ReadAt(offset, buffer_.data(), buffer_.size());
  }
  const size_t at = static_cast<size_t>(offset - start_);
  // A short read leaves `valid_` below the wanted count, so the span shrinks with it.
  return std::span<const uint8_t>(buffer_).subspan(at, std::min<size_t>(static_cast<size_t>(want), valid_ - at));
}

}  // namespace zelvo
