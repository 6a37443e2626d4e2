/*
 * Reads image files and block devices on Linux past the page cache, while keeping an ordinary
 * buffered descriptor as a way back. OpenMediumUnbuffered checks and measures the path through the
 * buffered descriptor, then hands both descriptors to an UnbufferedMedium, which owns and closes
 * them. Its ReadAt clips each request to the size found at opening, tries the direct descriptor
 * first and falls back to the buffered one. A refusal is remembered in an atomic flag, so later
 * reads skip the direct attempt.
 */
#include "storage/unbuffered_medium.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <memory>

#include "storage/error_codes.h"

namespace zelvo {
namespace {

constexpr size_t kBufferAlignment = 4096;

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

class UnbufferedMedium final : public IMedium {
 public:
  UnbufferedMedium(int directFd, int bufferedFd, uint64_t size, uint32_t sectorSize, bool device, std::string name)
      : directFd_(directFd), bufferedFd_(bufferedFd), size_(size), sectorSize_(sectorSize), device_(device),
        name_(std::move(name)) {}
  ~UnbufferedMedium() override {
    if (directFd_ >= 0) ::close(directFd_);
    ::close(bufferedFd_);
  }
  UnbufferedMedium(const UnbufferedMedium&) = delete;
  UnbufferedMedium& operator=(const UnbufferedMedium&) = delete;

  int32_t ReadAt(uint64_t offset, void* buffer, size_t length, size_t& received) override {
    received = 0;
    // Reading at or past the end is a success with zero bytes; leaving here also keeps size_ -
    // offset below from wrapping.
    if (offset >= size_) return kSuccess;
    length = static_cast<size_t>(std::min<uint64_t>(length, size_ - offset));
    const uint64_t unit = std::max<uint32_t>(sectorSize_, 512);
    if (directFd_ >= 0 && directOk_.load()) {
      // Whole aligned units through an aligned buffer.
      const uint64_t start = offset / unit * unit;
      // The end is rounded up as the start is rounded down. With unit 512, offset 1000 and length
      // 100, the read runs from 512 to 1536 and the wanted bytes begin 488 into the buffer.
      const uint64_t end = (offset + length + unit - 1) / unit * unit;
      void* raw = nullptr;
      if (::posix_memalign(&raw, kBufferAlignment, end - start) != 0) return kErrorNotEnoughMemory;
      const std::unique_ptr<void, FreeDeleter> aligned(raw);
      size_t got = 0;
      const int32_t result = ReadLoop(directFd_, static_cast<uint8_t*>(raw), end - start, start, got);
      // The buffered read takes over only if the direct one was refused as invalid before any byte
      // arrived.
      if (result != kErrorInvalidParameter || got != 0) {
        const uint64_t skip = offset - start;
        // Bytes before the requested offset do not count: with skip 488, a read that got 512 bytes
        // yields 24.
        received = got > skip ? std::min<size_t>(got - skip, length) : 0;
        std::memcpy(buffer, static_cast<uint8_t*>(raw) + skip, received);
        return result;
      }
      // The file system turned unbuffered reads down after all.
      directOk_ = false;
    }
    return ReadLoop(bufferedFd_, static_cast<uint8_t*>(buffer), length, offset, received);
  }
  uint64_t SizeBytes() const override { return size_; }
  uint32_t LogicalSectorSize() const override { return sectorSize_; }
  bool IsBlockDevice() const override { return device_; }
  const std::string& Name() const override { return name_; }

 private:
  static int32_t ReadLoop(int fd, uint8_t* out, size_t length, uint64_t offset, size_t& received) {
    received = 0;
    while (received < length) {
      const ssize_t got = ::pread(fd, out + received, length - received, static_cast<off_t>(offset + received));
      if (got < 0) {
        if (errno == EINTR) continue;
        return LastError();
      }
      // End of file is a success with a short count, so callers must compare received with what
      // they asked for.
      if (got == 0) break;
      received += static_cast<size_t>(got);
    }
    return kSuccess;
  }

  int directFd_;
  int bufferedFd_;
  uint64_t size_;
  uint32_t sectorSize_;
  bool device_;
  std::string name_;
  std::atomic<bool> directOk_{true};
};

}  // namespace

int32_t OpenMediumUnbuffered(const std::filesystem::path& path, MediumPtr& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // What the user may not open directly is opened the usual way (buffered).
  if (fd < 0) return OpenMediumReadOnly(path, out);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))) {
    const int32_t error = S_ISDIR(st.st_mode) ? kErrorAccessDenied : kErrorNotSupported;
    ::close(fd);
    return error;
  }
  uint64_t size = static_cast<uint64_t>(st.st_size);
  uint32_t sectorSize = 512;
  const bool device = S_ISBLK(st.st_mode);
  if (device) {
    // st_size is zero for a block device, so the length must come from the kernel.
    if (::ioctl(fd, BLKGETSIZE64, &size) != 0) {
      const int32_t error = LastError();
      ::close(fd);
      return error;
    }
    int logical = 0;
    if (::ioctl(fd, BLKSSZGET, &logical) == 0 && logical > 0) sectorSize = static_cast<uint32_t>(logical);
  }
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
  // This may be -1 where O_DIRECT is not supported; the medium accepts that and reads buffered.
  const int direct = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECT);
  out = std::make_shared<UnbufferedMedium>(direct, fd, size, sectorSize, device, path.string());
  return kSuccess;
}

}  // namespace zelvo
