// Timing for the progress reports of a scan: when the next report is due,
// and an estimate of the seconds left that is refreshed every 5 seconds.
#pragma once

#include <chrono>
#include <cstdint>

namespace zelvo {

class CProgressClock {
 public:
  using Clock = std::chrono::steady_clock;

  explicit CProgressClock(std::chrono::milliseconds reportInterval = std::chrono::milliseconds(5000),
                          std::chrono::milliseconds estimateInterval = std::chrono::milliseconds(5000));

  // Restarts the clock (the start of the scan).
  void Start();
  // True once `reportInterval` has passed since Start or the previous true.
  bool ReportDue();
  // Seconds left for `fractionDone` (0..1) of the work done since Start:
  // -1 until the first estimate, then refreshed at most every
  // `estimateInterval`, counting down in between.
  int32_t SecondsLeft(double fractionDone);
  // True once `estimateInterval` has passed since Start or the last
  // estimate: for callers that hold an estimate between refreshes.
  bool EstimateDue() const { return Clock::now() - lastEstimate_ >= estimateInterval_; }

  void SetReportInterval(std::chrono::milliseconds interval) { reportInterval_ = interval; }

 private:
  std::chrono::milliseconds reportInterval_;
  std::chrono::milliseconds estimateInterval_;
  Clock::time_point start_{};
  Clock::time_point lastReport_{};
  Clock::time_point lastEstimate_{};
  int64_t estimate_ = -1;
};

}  // namespace zelvo
