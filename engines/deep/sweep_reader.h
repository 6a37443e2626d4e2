// Reading ahead for a sector sweep: a second thread reads the region in
// windows of 1 MiB while the sweep analyses the chunks of the window before.
// The sweep asks for each chunk by its sector; a chunk that lies in a window
// already read comes from memory, anything else (a jump behind or far ahead,
// a window that hit a read error) is read directly, exactly as without the
// read-ahead: the bytes the sweep sees never depend on it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "storage/page_buffer.h"
#include "storage/sector_source.h"

namespace zelvo {

class CSweepReader {
 public:
  // `source` must outlive the reader and allow reads from two threads.
  CSweepReader(CSectorSource& source, uint32_t sectorSize, uint32_t chunkSectors);
  ~CSweepReader();
  CSweepReader(const CSweepReader&) = delete;
  CSweepReader& operator=(const CSweepReader&) = delete;

  // Reads ahead over [firstSector, endSector) from now on (a new region).
  void StartRegion(uint64_t firstSector, uint64_t endSector);
  // The `count` sectors at `firstSector` (at most chunkSectors), as
  // ReadSectors gives them; valid until the next call.
  const uint8_t* Read(uint64_t firstSector, uint32_t count, uint32_t& sectorsRead, int32_t& error);

  uint64_t windowHits() const { return hits_; }
  uint64_t directReads() const { return direct_; }

 private:
  struct Window {
    PageBuffer bytes;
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
  PageBuffer directBytes_;
  std::deque<Window> windows_;   // in sector order; the worker fills the last not-ready one
  std::vector<Window> spare_;    // buffers to reuse
  uint64_t nextSector_ = 0;      // where the next window starts
  uint64_t endSector_ = 0;
  bool busy_ = false;
  bool stop_ = false;
  uint64_t hits_ = 0, direct_ = 0;
  std::mutex mutex_;
  std::condition_variable wake_, changed_;
  std::thread worker_;
};

}  // namespace zelvo
