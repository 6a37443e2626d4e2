/*
 * Puts a checking layer between readers and a medium. ReadAt cuts the request to the size taken at
 * construction, has ReadOnce try it, and decides from the error whether to fail, to stop for good
 * or, while zero filling is on, to read the rest again in sectors. ReadOnce goes through the timed
 * helper when there is one, otherwise straight to the inner medium. timedLock_ protects the
 * helper, logLock_ the zero-filled ranges and stalled units; where both are held, timedLock_ is
 * taken first.
 */
#include "storage/guarded_medium.h"

#include <algorithm>
#include <cstring>

#include "storage/error_codes.h"

namespace zelvo {
namespace {

// Stalled places are remembered in units of this many bytes (a sector).
constexpr uint64_t kStallUnitBytes = 512;

}  // namespace

bool IsMediumGoneError(int32_t error) { return error == kErrorDeviceGone; }

CGuardedMedium::CGuardedMedium(MediumPtr inner, const ReadGuardOptions& options)
    : inner_(std::move(inner)), size_(inner_->SizeBytes()), cancel_(options.cancel), timeoutMs_(options.timeoutMs) {
  if (options.timed) timed_ = MakeTimedRead(inner_, options.timeoutMs, options.cancel);
}

void CGuardedMedium::SetCancel(const std::atomic<bool>* cancel) {
  // Waits for a running timed read, so the helper is not replaced while in use.
  const std::lock_guard<std::mutex> lock(timedLock_);
  if (cancel_.load() == cancel) return;
  cancel_ = cancel;
  // The helper watches the flag it was made with.
  if (timed_) timed_ = MakeTimedRead(inner_, timeoutMs_, cancel);
}

int32_t CGuardedMedium::ReadOnce(uint64_t offset, void* buffer, size_t length, size_t& received) {
  received = 0;
  const std::atomic<bool>* cancel = cancel_.load();
  if (cancel != nullptr && cancel->load()) return kScanCancelled;
  if (timed_) {
    const uint64_t first = offset / kStallUnitBytes;
    // Units touched, end exclusive: 100 bytes at offset 1000 give first 1 and end 3, so units 1
    // and 2.
    const uint64_t end = (offset + length + kStallUnitBytes - 1) / kStallUnitBytes;
    {
      const std::lock_guard<std::mutex> lock(logLock_);
      const auto stalled = stalledUnits_.lower_bound(first);
      if (stalled != stalledUnits_.end() && *stalled < end) return kErrorReadTimeout;
    }
    const std::lock_guard<std::mutex> lock(timedLock_);
    const int32_t result = timed_->Read(offset, buffer, length, received);
    // A longer read does not tell which of its units stalled, so nothing is remembered for it.
    if (result == kErrorReadTimeout && end - first == 1) {
      // A read of one sector that stalls: that sector stalls.
      const std::lock_guard<std::mutex> log(logLock_);
      stalledUnits_.insert(first);
    }
    return result;
  }
  return inner_->ReadAt(offset, buffer, length, received);
}

void CGuardedMedium::NoteStopped(uint64_t offset, int32_t error) {
  int32_t none = 0;
  // The first stop wins: later ones change neither the reason nor the offset.
  if (stoppedError_.compare_exchange_strong(none, error)) stoppedAt_ = offset;
}

void CGuardedMedium::LogZeroFilled(uint64_t offset, uint64_t length, int32_t error) {
  const std::lock_guard<std::mutex> lock(logLock_);
  // Only the newest range can grow: failures of 512 bytes at 1024 and then at 1536 with the same
  // error become one range of 1024 bytes.
  if (!zeroFilled_.empty() && zeroFilled_.back().offset + zeroFilled_.back().length == offset &&
      zeroFilled_.back().error == error) {
    zeroFilled_.back().length += length;
    return;
  }
  zeroFilled_.push_back({offset, length, error});
}

std::vector<UnreadRange> CGuardedMedium::TakeZeroFilled() {
  const std::lock_guard<std::mutex> lock(logLock_);
  std::vector<UnreadRange> taken;
  taken.swap(zeroFilled_);
  return taken;
}

int32_t CGuardedMedium::ReadAt(uint64_t offset, void* buffer, size_t length, size_t& received) {
  received = 0;
  if (stopped()) return stoppedError_;
  // Starting at or past the end is no error but success with 0 bytes; a read crossing the end is
  // shortened below.
  if (offset >= size_) return kSuccess;
  const size_t want = static_cast<size_t>(std::min<uint64_t>(length, size_ - offset));
  int32_t error = ReadOnce(offset, buffer, want, received);
  if (error == kSuccess && received == want) return kSuccess;
  if (error == kSuccess) {
    // The medium ends before its size: it shrank (or was swapped).
    NoteStopped(offset + received, kErrorReadFault);
    return kErrorReadFault;
  }
  if (IsMediumGoneError(error)) {
    NoteStopped(offset + received, error);
    return error;
  }
  if (error == kScanCancelled || !zeroFill_) return error;
  // A copy: the rest again sector by sector, zeros where nothing comes.
  auto* out = static_cast<uint8_t*>(buffer);
  const uint64_t unit = std::max<uint32_t>(inner_->LogicalSectorSize(), 512);
  const uint64_t end = offset + want;
  uint64_t at = offset + received;
  while (at < end) {
    // Ends the first piece on a sector boundary: with 512-byte sectors, offset 1000 gives at most
    // 512 - 488 = 24 bytes, and whole sectors can follow.
    const uint64_t piece = std::min(unit - at % unit, end - at);
    size_t got = 0;
    error = ReadOnce(at, out + (at - offset), static_cast<size_t>(piece), got);
    if (error == kSuccess && got == piece) {
      at += piece;
      continue;
    }
    if (error == kSuccess || IsMediumGoneError(error)) {
      const int32_t why = error == kSuccess ? kErrorReadFault : error;
      NoteStopped(at + got, why);
      // Zeros already filled in count as received, as do the bytes of a piece that came up short.
      received = static_cast<size_t>(at - offset + got);
      return why;
    }
    if (error == kScanCancelled) {
      received = static_cast<size_t>(at - offset);
      return error;
    }
    // The caller gets these zeros as a normal read, so TakeZeroFilled is the way to learn which
    // bytes are not real data.
    std::memset(out + (at - offset), 0, static_cast<size_t>(piece));
    LogZeroFilled(at, piece, error);
    at += piece;
  }
  received = want;
  return kSuccess;
}

std::shared_ptr<CGuardedMedium> GuardMediumReads(MediumPtr medium, ReadGuardOptions options) {
  if (!medium) return nullptr;
  // An existing guard is returned as it is, without applying options, so its recorded stop and
  // stalled sectors carry over.
  if (auto guarded = std::dynamic_pointer_cast<CGuardedMedium>(medium)) return guarded;
  if (!options.timed) options.timed = WantsTimedReads(*medium);
  return std::make_shared<CGuardedMedium>(std::move(medium), options);
}

}  // namespace zelvo
