// Reads of a medium that may hang: each read runs on a worker thread and
// the caller waits for it at most a time limit, watching a cancel flag. A
// read that outlives its limit (or a cancel) is abandoned to its worker,
// which ends when the read finally returns; the next read gets a fresh
// worker. A failing device can then slow a copy but never stop it for good.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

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
  // Reads given up on and still running somewhere.
  uint32_t abandoned() const { return abandoned_; }

 private:
  struct Worker;
  void Abandon();

  MediumPtr medium_;
  uint32_t timeoutMs_;
  const std::atomic<bool>* cancel_;
  std::shared_ptr<Worker> worker_;
  uint32_t abandoned_ = 0;
};

}  // namespace zelvo
