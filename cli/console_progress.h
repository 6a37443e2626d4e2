// The scan's progress on stderr (a bar on a terminal, plain lines
// otherwise) and Ctrl-C as a cancel request.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>

#include "engines/api/recovery_engine.h"

namespace zelvo::cli {

// Installs a SIGINT handler that sets the returned flag; a second Ctrl-C
// ends the program as usual.
const std::atomic<bool>* InstallCancelOnInterrupt();

// Shows a scan's reports. The percent never goes back (stages of a deep scan
// report on scales of their own), a terminal is redrawn at most four times a
// second, the time left is estimated from the time spent so far, and the
// last line shows the last real totals (a stage that ends with empty
// counters does not wipe them).
class ConsoleProgress {
 public:
  ConsoleProgress();
  ConsoleProgress(std::FILE* out, bool terminal);
  void Show(const ScanProgress& progress);
  // A quick scan reads the file system's structures, not every sector: its
  // lines say so instead of counting sectors.
  void ReadsStructuresOnly() { structuresOnly_ = true; }
  // Draws the last state when it was held back and ends the bar's line;
  // with `filesListed` (the listing's count of files, as the summary gives
  // it) the last line shows that count.
  void Finish(int64_t filesListed = -1);

 private:
  using Clock = std::chrono::steady_clock;
  void Draw(Clock::time_point now);
  std::string SectorsText(bool terminal) const;

  std::FILE* out_;
  bool terminal_;
  bool shown_ = false;
  bool pending_ = false;  // a state newer than the last drawn one
  bool structuresOnly_ = false;
  int32_t percent_ = 0;
  uint64_t sectorsDone_ = 0;
  uint64_t totalSectors_ = 0;
  uint64_t filesFound_ = 0;
  int32_t lastDrawnPercent_ = -1;
  Clock::time_point started_ = Clock::now();
  Clock::time_point lastDraw_{};
};

}  // namespace zelvo::cli
