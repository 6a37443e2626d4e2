#include "engines/deep/sweep_reader.h"

#include <algorithm>

#include "storage/error_codes.h"

namespace zelvo {
namespace {

// Windows of 16 chunks, four of them read ahead at most.
constexpr uint32_t kChunksPerWindow = 16;
constexpr size_t kWindowsAhead = 4;

}  // namespace

CSweepReader::CSweepReader(CSectorSource& source, uint32_t sectorSize, uint32_t chunkSectors)
    : source_(source),
      sectorSize_(sectorSize),
      chunkSectors_(chunkSectors),
      windowSectors_(chunkSectors * kChunksPerWindow),
      directBytes_(static_cast<size_t>(chunkSectors) * sectorSize) {
  worker_ = std::thread([this] { Run(); });
}

CSweepReader::~CSweepReader() {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  worker_.join();
}

void CSweepReader::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stop_ || (windows_.size() < kWindowsAhead && nextSector_ < endSector_); });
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
    window.count = static_cast<uint32_t>(
        std::min<uint64_t>({windowSectors_ + chunkSectors_, endSector_ - nextSector_, onMedium}));
    window.sectorsRead = 0;
    window.ready = false;
    window.bytes.resize(static_cast<size_t>(windowSectors_ + chunkSectors_) * sectorSize_);
    nextSector_ += windowSectors_;
    windows_.push_back(std::move(window));
    Window& filling = windows_.back();
    busy_ = true;
    lock.unlock();
    if (filling.count > 0) {
      ReadSectors(source_, static_cast<int32_t>(filling.count), filling.firstSector, sectorSize_,
                  filling.bytes.data(), filling.sectorsRead);
    }
    lock.lock();
    filling.ready = true;
    busy_ = false;
    changed_.notify_all();
  }
}

void CSweepReader::StopReading(std::unique_lock<std::mutex>& lock) {
  changed_.wait(lock, [this] { return !busy_; });
  for (Window& window : windows_) spare_.push_back(std::move(window));
  windows_.clear();
}

void CSweepReader::StartRegion(uint64_t firstSector, uint64_t endSector) {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    StopReading(lock);
    nextSector_ = firstSector;
    endSector_ = endSector;
  }
  wake_.notify_all();
}

const uint8_t* CSweepReader::Read(uint64_t firstSector, uint32_t count, uint32_t& sectorsRead, int32_t& error) {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // Windows wholly behind the chunk are done with.
    while (!windows_.empty() && windows_.front().ready &&
           firstSector >= windows_.front().firstSector + windowSectors_) {
      spare_.push_back(std::move(windows_.front()));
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
        if (offset + count <= window.sectorsRead && count <= chunkSectors_) {
          ++hits_;
          sectorsRead = count;
          error = kSuccess;
          return window.bytes.data() + offset * sectorSize_;
        }
      }
    }
  }
  // Behind the read-ahead, past a read error, or nothing read ahead here:
  // the chunk on its own, as the sweep would read it.
  ++direct_;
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
