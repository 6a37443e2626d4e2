// Timed reads on Linux: the helper process of timed_reader.h, and which
// media need it (devices, files on FUSE and network file systems).
#include <sys/vfs.h>

#include <cstdint>

#include "storage/error_codes.h"
#include "storage/guarded_medium.h"
#include "storage/timed_reader.h"

namespace zelvo {
namespace {

class HelperTimedRead final : public ITimedRead {
 public:
  HelperTimedRead(MediumPtr medium, uint32_t timeoutMs, const std::atomic<bool>* cancel)
      : reader_(std::move(medium), timeoutMs, cancel) {}

  int32_t Read(uint64_t offset, void* buffer, size_t length, size_t& received) override {
    received = 0;
    switch (reader_.Read(offset, buffer, length)) {
      case ReadOutcome::kRead: received = length; return kSuccess;
      case ReadOutcome::kTimedOut: return kErrorReadTimeout;
      case ReadOutcome::kCancelled: return kScanCancelled;
      case ReadOutcome::kFailed: break;
    }
    received = reader_.lastReceived();
    return reader_.lastResult();
  }

 private:
  TimedReader reader_;
};

// statfs magic numbers of file systems whose reads can hang on a server.
constexpr int64_t kHangingFileSystems[] = {
    0x65735546,  // FUSE
    0x6969,      // NFS
    0x517B,      // SMB
    static_cast<int64_t>(0xFF534D42),  // CIFS
    static_cast<int64_t>(0xFE534D42),  // SMB2
    0x01021997,  // 9P
    0x00C36400,  // Ceph
    0x5346414F,  // AFS
    0x73757245,  // Coda
};

}  // namespace

std::unique_ptr<ITimedRead> MakeTimedRead(MediumPtr medium, uint32_t timeoutMs, const std::atomic<bool>* cancel) {
  return std::make_unique<HelperTimedRead>(std::move(medium), timeoutMs, cancel);
}

bool WantsTimedReads(const IMedium& medium) {
  if (medium.IsBlockDevice()) return true;
  struct statfs info {};
  if (::statfs(medium.Name().c_str(), &info) != 0) return false;
  const int64_t type = static_cast<int64_t>(static_cast<uint32_t>(info.f_type));
  for (const int64_t hanging : kHangingFileSystems) {
    if (type == (hanging & 0xFFFFFFFF)) return true;
  }
  return false;
}

}  // namespace zelvo
