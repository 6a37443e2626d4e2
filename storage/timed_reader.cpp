#include "storage/timed_reader.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "storage/error_codes.h"

namespace zelvo {

// State shared by the caller and one worker thread; the thread keeps it
// alive after the caller has let go.
struct TimedReader::Worker {
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable finished;
  bool pending = false;  // a job waits for the worker
  bool done = false;     // the job's result is ready
  bool quit = false;
  uint64_t offset = 0;
  size_t length = 0;
  std::vector<uint8_t> buffer;
  int32_t result = kSuccess;
  size_t received = 0;
  std::thread thread;

  static void Run(std::shared_ptr<Worker> self, MediumPtr medium) {
    std::unique_lock lock(self->mutex);
    for (;;) {
      self->wake.wait(lock, [&] { return self->pending || self->quit; });
      if (self->quit) return;
      self->pending = false;
      const uint64_t offset = self->offset;
      const size_t length = self->length;
      std::vector<uint8_t> buffer(length);
      lock.unlock();
      size_t received = 0;
      const int32_t result = medium->ReadAt(offset, buffer.data(), length, received);
      lock.lock();
      if (self->quit) return;
      self->buffer = std::move(buffer);
      self->result = result;
      self->received = received;
      self->done = true;
      self->finished.notify_all();
    }
  }
};

TimedReader::TimedReader(MediumPtr medium, uint32_t timeoutMs, const std::atomic<bool>* cancel)
    : medium_(std::move(medium)), timeoutMs_(timeoutMs), cancel_(cancel) {}

TimedReader::~TimedReader() {
  if (!worker_) return;
  {
    std::lock_guard lock(worker_->mutex);
    worker_->quit = true;
  }
  worker_->wake.notify_all();
  worker_->thread.join();  // idle: every unfinished read was abandoned
}

void TimedReader::Abandon() {
  {
    std::lock_guard lock(worker_->mutex);
    worker_->quit = true;
  }
  worker_->wake.notify_all();
  worker_->thread.detach();
  worker_.reset();
  ++abandoned_;
}

ReadOutcome TimedReader::Read(uint64_t offset, void* out, size_t length) {
  if (cancel_ != nullptr && cancel_->load()) return ReadOutcome::kCancelled;
  if (!worker_) {
    worker_ = std::make_shared<Worker>();
    worker_->thread = std::thread(&Worker::Run, worker_, medium_);
  }
  std::unique_lock lock(worker_->mutex);
  worker_->offset = offset;
  worker_->length = length;
  worker_->done = false;
  worker_->pending = true;
  worker_->wake.notify_all();
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs_);
  // Short waits, so that a cancel is seen while a read hangs.
  constexpr auto kSlice = std::chrono::milliseconds(50);
  while (!worker_->done) {
    if (cancel_ != nullptr && cancel_->load()) {
      lock.unlock();
      Abandon();
      return ReadOutcome::kCancelled;
    }
    if (timeoutMs_ != 0 && Clock::now() >= deadline) {
      lock.unlock();
      Abandon();
      return ReadOutcome::kTimedOut;
    }
    auto until = Clock::now() + kSlice;
    if (timeoutMs_ != 0 && deadline < until) until = deadline;
    worker_->finished.wait_until(lock, until);
  }
  if (worker_->result != kSuccess || worker_->received != length) return ReadOutcome::kFailed;
  std::memcpy(out, worker_->buffer.data(), length);
  return ReadOutcome::kRead;
}

}  // namespace zelvo
