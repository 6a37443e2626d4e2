/*
 * Worker threads claim consecutive windows under one mutex, then read and screen them with the
 * lock released, so several fill at once. Read retires windows the sweep has passed, which frees
 * places for the workers, and serves a chunk from the front window or falls back to a direct read.
 * StartRegion must come first to give the workers a range. One condition variable wakes workers,
 * the other tells waiting callers that a window was finished.
 */
#include "engines/deep/sweep_reader.h"

#include <algorithm>

#if defined(__linux__)
#include <sched.h>
#endif

#include "storage/error_codes.h"

namespace zelvo {
namespace {

// Windows of 16 chunks; at least four read ahead, two for each thread.
constexpr uint32_t kChunksPerWindow = 16;
constexpr size_t kWindowsAhead = 4;
constexpr uint32_t kMostSweepThreads = 64;

}  // namespace

uint32_t SweepThreadsForThisMachine() {
  uint32_t count = std::thread::hardware_concurrency();
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  // The affinity mask replaces the processor count, which may include processors this process
  // cannot use. The clamp also covers a count of 0, given when the number is unknown.
  if (sched_getaffinity(0, sizeof set, &set) == 0) count = static_cast<uint32_t>(CPU_COUNT(&set));
#endif
  return std::clamp<uint32_t>(count, 1, kMostSweepThreads);
}

CSweepReader::CSweepReader(CSectorSource& source, uint32_t sectorSize, uint32_t chunkSectors, uint32_t threads,
                           Screen screen)
    : source_(source),
      sectorSize_(sectorSize),
      chunkSectors_(chunkSectors),
      windowSectors_(chunkSectors * kChunksPerWindow),
      windowsAhead_(std::max<size_t>(kWindowsAhead, 2 * static_cast<size_t>(std::max<uint32_t>(threads, 1)))),
      screen_(std::move(screen)),
      directBytes_(static_cast<size_t>(chunkSectors) * sectorSize) {
  // The threads sleep at first, as both sector bounds are 0 until StartRegion. The vector of
  // threads is the last member, so everything Run uses is already constructed.
  for (uint32_t i = 0; i < std::max<uint32_t>(threads, 1); ++i) workers_.emplace_back([this] { Run(); });
}

CSweepReader::~CSweepReader() {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // Set under the mutex so that a worker between its test and its wait cannot miss it. A worker
    // that is filling a window finishes it before it can be joined.
    stop_ = true;
  }
  wake_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

void CSweepReader::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] {
      return stop_ || (!paused_ && windows_.size() < windowsAhead_ && nextSector_ < endSector_);
    });
    if (stop_) return;
    Window window;
    if (!spare_.empty()) {
      window = std::move(spare_.back());
      spare_.pop_back();
    }
    // Each window reaches one chunk into the next, so that a chunk starting
    // anywhere in it is whole.
    const uint64_t onMedium = source_.totalSectors > nextSector_ ? source_.totalSectors - nextSector_ : 0;
    window.firstSector = nextSector_;
    // With chunks of 128 sectors a window advances 2048 but asks for 2176, less at the end of the
    // region or medium.
    window.count = static_cast<uint32_t>(
        std::min<uint64_t>({windowSectors_ + chunkSectors_, endSector_ - nextSector_, onMedium}));
    window.sectorsRead = 0;
    window.ready = false;
    window.bytes.resize(static_cast<size_t>(windowSectors_ + chunkSectors_) * sectorSize_);
    nextSector_ += windowSectors_;
    windows_.push_back(std::move(window));
    // The reference outlives the unlock because a window is removed only once it is ready or no
    // worker is busy.
    Window& filling = windows_.back();
    ++busy_;
    lock.unlock();
    if (filling.count > 0) {
      ReadSectors(source_, static_cast<int32_t>(filling.count), filling.firstSector, sectorSize_,
                  filling.bytes.data(), filling.sectorsRead);
    }
    if (screen_ && filling.sectorsRead > 0) {
      filling.marks.resize(filling.sectorsRead);
      screen_(filling.bytes.data(), filling.sectorsRead, filling.marks.data());
    }
    lock.lock();
    filling.ready = true;
    --busy_;
    changed_.notify_all();
    // A thread that waits for a free place may take the one this made.
    wake_.notify_all();
  }
}

void CSweepReader::StopReading(std::unique_lock<std::mutex>& lock) {
  // Pausing comes first, or workers could keep claiming windows and the busy count might not reach
  // 0. The caller must lift the pause.
  paused_ = true;
  changed_.wait(lock, [this] { return busy_ == 0; });
  for (Window& window : windows_) spare_.push_back(std::move(window));
  windows_.clear();
}

void CSweepReader::StartRegion(uint64_t firstSector, uint64_t endSector) {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    StopReading(lock);
    nextSector_ = firstSector;
    endSector_ = endSector;
    paused_ = false;
  }
  wake_.notify_all();
}

const uint8_t* CSweepReader::Read(uint64_t firstSector, uint32_t count, uint32_t& sectorsRead, int32_t& error,
                                  const uint8_t** marks) {
  if (marks != nullptr) *marks = nullptr;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // Windows wholly behind the chunk are done with (once their thread is).
    while (!windows_.empty() && firstSector >= windows_.front().firstSector + windowSectors_) {
      Window& front = windows_.front();
      changed_.wait(lock, [&] { return front.ready; });
      // The buffer may be refilled from here on, which is why a pointer from the previous call
      // expires now.
      spare_.push_back(std::move(front));
      windows_.pop_front();
    }
    if (windows_.empty() && firstSector >= nextSector_ && firstSector < endSector_) {
      // A jump past everything read ahead: read ahead from here on.
      nextSector_ = firstSector;
    }
    wake_.notify_all();
    if (!windows_.empty() || nextSector_ <= firstSector) {
      changed_.wait(lock, [&] { return !windows_.empty() || nextSector_ > firstSector || endSector_ <= firstSector; });
    }
    if (!windows_.empty()) {
      Window& window = windows_.front();
      const bool inWindow = firstSector >= window.firstSector && firstSector < window.firstSector + windowSectors_;
      if (inWindow) {
        changed_.wait(lock, [&] { return window.ready; });
        const uint64_t offset = firstSector - window.firstSector;
        // A chunk at offset 2000 ends at 2128, within the 2176 sectors of a full window. If the
        // window's read stopped short of that, the direct read below reports the error itself.
        if (offset + count <= window.sectorsRead && count <= chunkSectors_) {
          ++hits_;
          sectorsRead = count;
          error = kSuccess;
          if (marks != nullptr && screen_) *marks = window.marks.data() + offset;
          return window.bytes.data() + offset * sectorSize_;
        }
      }
    }
  }
  // Behind the read-ahead, past a read error, or nothing read ahead here:
  // the chunk on its own, as the sweep would read it.
  ++direct_;
  // Larger requests than a chunk also end up here and are refused, as they would overrun the
  // buffer; the product is taken in 64 bits so it cannot wrap.
  if (static_cast<uint64_t>(count) * sectorSize_ > directBytes_.size()) {
    sectorsRead = 0;
    error = kErrorInvalidParameter;
    return directBytes_.data();
  }
  error = ReadSectors(source_, static_cast<int32_t>(count), firstSector, sectorSize_, directBytes_.data(),
                      sectorsRead);
  return directBytes_.data();
}

}  // namespace zelvo
