// Reads of a medium that may hang: each read runs in a helper process and
// the caller waits for it at most a time limit, watching a cancel flag. A
// read that outlives its limit (or a cancel) is abandoned: its helper is
// killed (it ends when the device lets go of it) and the next read gets a
// fresh one. A read stuck in the kernel cannot be interrupted, and a thread
// stuck so would hold the whole program up at exit; a separate process lets
// the program stop and leaves only the helper waiting on the device.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "storage/medium.h"

namespace zelvo {

enum class ReadOutcome { kRead, kFailed, kTimedOut, kCancelled };

class TimedReader {
 public:
  // `timeoutMs` 0: no limit. `cancel` may be null.
  TimedReader(MediumPtr medium, uint32_t timeoutMs, const std::atomic<bool>* cancel);
  ~TimedReader();
  TimedReader(const TimedReader&) = delete;
  TimedReader& operator=(const TimedReader&) = delete;

  // Reads exactly `length` bytes at `offset` into `out`; a short read fails.
  ReadOutcome Read(uint64_t offset, void* out, size_t length);
  // After a kFailed read: the medium's result and the bytes that arrived
  // (put into `out`); kErrorGeneralFailure and 0 when no answer came.
  int32_t lastResult() const { return lastResult_; }
  size_t lastReceived() const { return lastReceived_; }
  // Reads given up on and still running somewhere.
  uint32_t abandoned() const { return abandoned_; }
  // Helpers of abandoned reads that the device still holds.
  uint32_t stuck();

 private:
  bool Start();
  void Abandon();
  void Stop();
  void ReapAbandoned();
  // Reads `length` bytes of the helper's answer, waiting until `deadlineMs`
  // (0: none) and watching the cancel flag.
  ReadOutcome Receive(void* out, size_t length, uint64_t deadlineMs);

  MediumPtr medium_;
  uint32_t timeoutMs_;
  const std::atomic<bool>* cancel_;
  int pid_ = -1;
  int socket_ = -1;  // to the helper and back
  uint32_t abandoned_ = 0;
  int32_t lastResult_ = 0;
  size_t lastReceived_ = 0;
  std::vector<int> abandonedPids_;
};

}  // namespace zelvo
