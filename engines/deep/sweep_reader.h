// Reading ahead for a sector sweep: reading threads fill windows of 1 MiB
// ahead of the sweep, each window on one thread, and screen every sector
// of the window they read (see Screen) while the sweep analyses the chunks
// before. The sweep asks for each chunk by its sector; a chunk that lies in
// a window already read comes from memory with the window's marks, anything
// else (a jump behind or far ahead, a window that hit a read error) is read
// directly, exactly as without the read-ahead, and comes without marks: the
// bytes the sweep sees never depend on it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "storage/page_buffer.h"
#include "storage/sector_source.h"

namespace zelvo {

class CSweepReader {
 public:
  // Marks each of the `sectors` sectors at `bytes`: 1 when the sweep must
  // look at it, 0 when it may pass it over. A window's last sectors see
  // fewer bytes after them than the sweep may: a mark may only be 0 when no
  // number of further bytes would make it 1. Runs on the reading threads,
  // several at once.
  using Screen = std::function<void(const uint8_t* bytes, uint32_t sectors, uint8_t* marks)>;

  // `source` must outlive the reader and allow reads from several threads.
  // `threads` reading threads (at least one); without a screen no marks.
  CSweepReader(CSectorSource& source, uint32_t sectorSize, uint32_t chunkSectors, uint32_t threads = 1,
               Screen screen = {});
  ~CSweepReader();
  CSweepReader(const CSweepReader&) = delete;
  CSweepReader& operator=(const CSweepReader&) = delete;

  // Reads ahead over [firstSector, endSector) from now on (a new region).
  void StartRegion(uint64_t firstSector, uint64_t endSector);
  // The `count` sectors at `firstSector` (at most chunkSectors), as
  // ReadSectors gives them; valid until the next call. `marks`, when given,
  // receives the screen's marks of those sectors, or null when the chunk
  // was read directly (or there is no screen).
  const uint8_t* Read(uint64_t firstSector, uint32_t count, uint32_t& sectorsRead, int32_t& error,
                      const uint8_t** marks = nullptr);

  uint64_t windowHits() const { return hits_; }
  uint64_t directReads() const { return direct_; }

 private:
  struct Window {
    PageBuffer bytes;
    std::vector<uint8_t> marks;
    uint64_t firstSector = 0;
    uint32_t count = 0;        // sectors asked for
    uint32_t sectorsRead = 0;  // sectors that arrived
    bool ready = false;
  };
  void Run();
  void StopReading(std::unique_lock<std::mutex>& lock);

  CSectorSource& source_;
  uint32_t sectorSize_;
  uint32_t chunkSectors_;
  uint32_t windowSectors_;
  size_t windowsAhead_;
  Screen screen_;
  PageBuffer directBytes_;
  std::deque<Window> windows_;   // in sector order; references stay valid while threads fill them
  std::vector<Window> spare_;    // buffers to reuse
  uint64_t nextSector_ = 0;      // where the next window starts
  uint64_t endSector_ = 0;
  uint32_t busy_ = 0;            // windows being filled
  bool paused_ = false;          // a new region is being set up
  bool stop_ = false;
  uint64_t hits_ = 0, direct_ = 0;
  std::mutex mutex_;
  std::condition_variable wake_, changed_;
  std::vector<std::thread> workers_;
};

// Threads for the sweep's read-ahead on this machine: the processors this
// process may run on.
uint32_t SweepThreadsForThisMachine();

}  // namespace zelvo
