// The platform layer for media on Linux: every image file and block device is
// opened here, read-only, and read with pread. Nothing in the program opens a
// medium any other way; a block device the user may not open comes read-only
// from the storage service (udisks_open.h).
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/hdreg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "storage/error_codes.h"
#include "storage/medium.h"
#include "storage/platform/udisks_open.h"

namespace zelvo {
namespace {

class PosixMedium final : public IMedium {
 public:
  PosixMedium(int fd, uint64_t size, uint32_t sectorSize, bool device, std::string name)
      : fd_(fd), size_(size), sectorSize_(sectorSize), device_(device), name_(std::move(name)) {}
  ~PosixMedium() override { ::close(fd_); }
  PosixMedium(const PosixMedium&) = delete;
  PosixMedium& operator=(const PosixMedium&) = delete;

  int32_t ReadAt(uint64_t offset, void* buffer, size_t length, size_t& received) override {
    received = 0;
    auto* out = static_cast<uint8_t*>(buffer);
    while (received < length) {
      const ssize_t got = ::pread(fd_, out + received, length - received,
                                  static_cast<off_t>(offset + received));
      if (got < 0) {
        if (errno == EINTR) continue;
        return LastError();
      }
      if (got == 0) break;
      received += static_cast<size_t>(got);
    }
    return kSuccess;
  }
  uint64_t SizeBytes() const override { return size_; }
  uint32_t LogicalSectorSize() const override { return sectorSize_; }
  bool IsBlockDevice() const override { return device_; }
  const std::string& Name() const override { return name_; }

 private:
  int fd_;
  uint64_t size_;
  uint32_t sectorSize_;
  bool device_;
  std::string name_;
};

}  // namespace

namespace {

// Sizes the open descriptor and wraps it; the medium owns `fd` from here on,
// and it is closed on failure.
int32_t MediumFromDescriptor(int fd, const std::filesystem::path& path, MediumPtr& out) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int32_t error = LastError();
    ::close(fd);
    return error;
  }
  uint64_t size = 0;
  uint32_t sectorSize = 512;
  const bool device = S_ISBLK(st.st_mode);
  if (device) {
    if (::ioctl(fd, BLKGETSIZE64, &size) != 0) {
      const int32_t error = LastError();
      ::close(fd);
      return error;
    }
    int logical = 0;
    if (::ioctl(fd, BLKSSZGET, &logical) == 0 && logical > 0) sectorSize = static_cast<uint32_t>(logical);
  } else if (S_ISREG(st.st_mode)) {
    size = static_cast<uint64_t>(st.st_size);
  } else if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return kErrorAccessDenied;
  } else {
    // Character devices and pipes have no size we could trust.
    ::close(fd);
    return kErrorNotSupported;
  }
  out = std::make_shared<PosixMedium>(fd, size, sectorSize, device, path.string());
  return kSuccess;
}

}  // namespace

int32_t OpenMediumReadOnly(const std::filesystem::path& path, MediumPtr& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) return MediumFromDescriptor(fd, path, out);
  const int openErrno = errno;
  const int32_t error = LastError();
  // A block device the user may not open is asked of the storage service,
  // which can grant read access after asking the user. Image files never are.
  struct stat st {};
  if ((openErrno == EACCES || openErrno == EPERM) && ::stat(path.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) {
    int granted = -1;
    if (const int32_t refused = OpenBlockDeviceThroughService(st.st_rdev, granted); refused != kSuccess) {
      return refused;
    }
    return MediumFromDescriptor(granted, path, out);
  }
  return error;
}

int32_t QueryBlockDeviceGeometry(const std::filesystem::path& path, uint32_t& heads, uint32_t& sectorsPerTrack) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return LastError();
  struct hd_geometry geometry {};
  const int status = ::ioctl(fd, HDIO_GETGEO, &geometry);
  const int32_t error = status == 0 ? kSuccess : LastError();
  ::close(fd);
  if (error != kSuccess) return error;
  if (geometry.heads == 0 || geometry.sectors == 0) return kErrorNotSupported;
  heads = geometry.heads;
  sectorsPerTrack = geometry.sectors;
  return kSuccess;
}

}  // namespace zelvo
