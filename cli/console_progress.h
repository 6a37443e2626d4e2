// The scan's progress on stderr (a bar on a terminal, plain lines
// otherwise) and Ctrl-C as a cancel request.
#pragma once

#include <atomic>
#include <chrono>

#include "engines/api/recovery_engine.h"

namespace zelvo::cli {

// Installs a SIGINT handler that sets the returned flag; a second Ctrl-C
// ends the program as usual.
const std::atomic<bool>* InstallCancelOnInterrupt();

class ConsoleProgress {
 public:
  ConsoleProgress();
  void Show(const ScanProgress& progress);
  // Ends the bar's line.
  void Finish();

 private:
  bool terminal_;
  bool shown_ = false;
  int32_t lastPercent_ = -1;
  std::chrono::steady_clock::time_point lastLine_{};
};

}  // namespace zelvo::cli
