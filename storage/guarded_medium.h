// Reading a medium that may be failing: the medium every scan and copy of a
// target reads through. It
// - tells the causes apart: a bad sector (input/output error), a device
//   that stopped answering (unplugged, its FUSE or network server gone), a
//   read that stalled past the read timeout, and a medium that ends before
//   its size (it shrank: a short read);
// - remembers where the medium stopped answering, so that a scan can say so
//   and stop instead of sweeping on through nothing;
// - runs reads of devices and of files on FUSE and network file systems in
//   a helper process with a time limit (timed_reader.h), so that a stalled
//   device never holds the program: a cancel ends the wait at once;
// - while a copy asks for it, reads a failing piece again sector by sector,
//   gives zeros for the sectors that cannot be read and logs them, so that
//   one bad sector costs a file those bytes and not its whole rest.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "storage/medium.h"

namespace zelvo {

inline constexpr uint32_t kDefaultReadTimeoutMs = 30000;

// Bytes of a medium that could not be read.
struct UnreadRange {
  uint64_t offset = 0;
  uint64_t length = 0;
  int32_t error = 0;
};

struct ReadGuardOptions {
  uint32_t timeoutMs = kDefaultReadTimeoutMs;  // 0: no limit
  const std::atomic<bool>* cancel = nullptr;   // a set flag fails reads with kScanCancelled
  // Reads go through the timed helper; by default for devices and for files
  // on FUSE and network file systems (WantsTimedReads).
  bool timed = false;
};

// One read in a helper process with a time limit; the platform supplies it.
class ITimedRead {
 public:
  virtual ~ITimedRead() = default;
  // Like IMedium::ReadAt; a read that outlives the limit is kErrorReadTimeout,
  // a cancel kScanCancelled.
  virtual int32_t Read(uint64_t offset, void* buffer, size_t length, size_t& received) = 0;
};
std::unique_ptr<ITimedRead> MakeTimedRead(MediumPtr medium, uint32_t timeoutMs, const std::atomic<bool>* cancel);

// Whether reads of `medium` may hang for long: a block device, or a file on
// a FUSE or network file system.
bool WantsTimedReads(const IMedium& medium);

class CGuardedMedium final : public IMedium {
 public:
  CGuardedMedium(MediumPtr inner, const ReadGuardOptions& options);

  int32_t ReadAt(uint64_t offset, void* buffer, size_t length, size_t& received) override;
  uint64_t SizeBytes() const override { return size_; }
  uint32_t LogicalSectorSize() const override { return inner_->LogicalSectorSize(); }
  bool IsBlockDevice() const override { return inner_->IsBlockDevice(); }
  const std::string& Name() const override { return inner_->Name(); }

  bool timed() const { return timed_ != nullptr; }
  // The flag that fails reads with kScanCancelled from now on (a stalled
  // read ends at once when it is set); null: none.
  void SetCancel(const std::atomic<bool>* cancel);
  // Zeros for unreadable sectors from now on (a copy), or errors again.
  void SetZeroFill(bool on) { zeroFill_ = on; }
  // The sectors given as zeros since the last call, merged and in order.
  std::vector<UnreadRange> TakeZeroFilled();

  // The medium stopped answering (gone, or it ended before its size): the
  // first byte that could not be read then, and why. Every read after that
  // fails at once with the same reason.
  bool stopped() const { return stoppedError_.load() != 0; }
  uint64_t stoppedAt() const { return stoppedAt_.load(); }
  int32_t stoppedError() const { return stoppedError_.load(); }

 private:
  // One read as the medium gives it, the cause told apart.
  int32_t ReadOnce(uint64_t offset, void* buffer, size_t length, size_t& received);
  void NoteStopped(uint64_t offset, int32_t error);
  void LogZeroFilled(uint64_t offset, uint64_t length, int32_t error);

  MediumPtr inner_;
  uint64_t size_;
  std::atomic<const std::atomic<bool>*> cancel_;
  uint32_t timeoutMs_;
  std::unique_ptr<ITimedRead> timed_;
  std::mutex timedLock_;  // one helper, reads from the sweep's two threads
  std::atomic<bool> zeroFill_{false};
  std::mutex logLock_;
  std::vector<UnreadRange> zeroFilled_;
  // Sectors whose read outlived the limit: later reads that touch one fail
  // at once instead of waiting for the device again.
  std::set<uint64_t> stalledUnits_;
  std::atomic<uint64_t> stoppedAt_{0};
  std::atomic<int32_t> stoppedError_{0};
};

// Wraps `medium` in a guard with `options` (timed reads as WantsTimedReads
// says unless options.timed is already set).
std::shared_ptr<CGuardedMedium> GuardMediumReads(MediumPtr medium, ReadGuardOptions options);

// Whether an error says that the medium as a whole stopped answering, as
// against one bad place on it.
bool IsMediumGoneError(int32_t error);

}  // namespace zelvo
