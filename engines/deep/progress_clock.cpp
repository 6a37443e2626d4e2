/*
 * Measures time on a monotonic clock to pace reports and to extrapolate the seconds left from the
 * share of work done; Start resets both timers and the estimate.
 */
#include "engines/deep/progress_clock.h"

#include <algorithm>

namespace zelvo {

CProgressClock::CProgressClock(std::chrono::milliseconds reportInterval, std::chrono::milliseconds estimateInterval)
    : reportInterval_(reportInterval), estimateInterval_(estimateInterval) {
  Start();
}

void CProgressClock::Start() {
  start_ = lastReport_ = Clock::now();
  lastEstimate_ = start_;
  estimate_ = -1;
}

bool CProgressClock::ReportDue() {
  const Clock::time_point now = Clock::now();
  if (now - lastReport_ < reportInterval_) return false;
  lastReport_ = now;
  return true;
}

int32_t CProgressClock::SecondsLeft(double fractionDone) {
  const Clock::time_point now = Clock::now();
  const double elapsed = std::chrono::duration<double>(now - start_).count();
  if (estimate_ < 0 || now - lastEstimate_ >= estimateInterval_) {
    // Without progress there is nothing to divide by: the previous value, at first -1, is returned
    // and the next call tries again.
    if (fractionDone <= 0.0 || elapsed <= 0.0) return static_cast<int32_t>(estimate_);
    fractionDone = std::min(fractionDone, 1.0);
    // Total time implied by the pace so far, less the time spent, rounded: 30 s at 0.25 gives 120
    // - 30 = 90.
    estimate_ = static_cast<int64_t>(elapsed / fractionDone - elapsed + 0.5);
    lastEstimate_ = now;
    return static_cast<int32_t>(estimate_);
  }
  const int64_t sinceEstimate =
      std::chrono::duration_cast<std::chrono::seconds>(now - lastEstimate_).count();
  return static_cast<int32_t>(std::max<int64_t>(0, estimate_ - sinceEstimate));
}

}  // namespace zelvo
