/*
 * Turns a stream of scan reports into a bar redrawn in place or into separate lines, and turns
 * Ctrl-C into a flag the scan can poll. Show merges each report into the stored state and draws
 * only when enough time has passed. Finish must come last, since it draws what Show held back and
 * ends the bar's line.
 */
#include "cli/console_progress.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "shell/text_format.h"

namespace zelvo::cli {
namespace {

std::atomic<bool> gCancelRequested{false};
// A signal handler may only touch atomics that are lock-free, so a platform without them must fail
// to build.
static_assert(std::atomic<bool>::is_always_lock_free);

void OnInterrupt(int) {
  gCancelRequested.store(true);
  ::signal(SIGINT, SIG_DFL);
}

}  // namespace

const std::atomic<bool>* InstallCancelOnInterrupt() {
#ifdef _WIN32
  ::signal(SIGINT, OnInterrupt);  // the console's Ctrl+C arrives as SIGINT
#else
  // Zeroed flags leave SA_RESTART off, so a blocking call can return early with EINTR on Ctrl-C.
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
#endif
  return &gCancelRequested;
}

ConsoleProgress::ConsoleProgress() : ConsoleProgress(stderr, ::isatty(STDERR_FILENO) == 1) {}

ConsoleProgress::ConsoleProgress(std::FILE* out, bool terminal) : out_(out), terminal_(terminal) {}

void ConsoleProgress::Show(const ScanProgress& progress) {
  // A report of 50 with weight 40 counts as 20; if 35 was already reached, 35 stays.
  percent_ = std::clamp(std::max(percent_, progress.percent * progress.weight / 100), 0, 100);
  // A report without a total leaves both sector counts alone, so they stay a matching pair.
  if (progress.totalSectors != 0) {
    sectorsDone_ = progress.sectorsDone;
    totalSectors_ = progress.totalSectors;
  }
  filesFound_ = std::max(filesFound_, progress.filesFound);
  // Set before the early returns below, so that Finish knows of a state that was never drawn.
  pending_ = true;
  const auto now = Clock::now();
  const auto since = now - lastDraw_;
  if (terminal_) {
    // The first report is drawn at once, as lastDrawnPercent_ is still -1.
    if (lastDrawnPercent_ >= 0 && since < std::chrono::milliseconds(250)) return;
  } else {
    // Plain lines: one per change of percent, at most one a second, and
    // one every 5 seconds while it stays.
    if (lastDrawnPercent_ >= 0 && since < std::chrono::seconds(1)) return;
    if (percent_ == lastDrawnPercent_ && since < std::chrono::seconds(5)) return;
  }
  Draw(now);
}

// What has been read, with the space that follows it: nothing when no stage
// has counted sectors (a finished scan loaded from its saved logs).
std::string ConsoleProgress::SectorsText(bool terminal) const {
  if (structuresOnly_) return terminal ? "file system structures  " : "file system structures ";
  if (totalSectors_ == 0) return {};
  const std::string counts = std::to_string(sectorsDone_) + "/" + std::to_string(totalSectors_);
  return terminal ? counts + " sectors  " : "sectors " + counts + " ";
}

void ConsoleProgress::Draw(Clock::time_point now) {
  const double elapsed = std::chrono::duration<double>(now - started_).count();
  std::string left = "--";
  if (percent_ >= 100) {
    left = FormatDuration(0);
  } else if (percent_ >= 2 && elapsed >= 2) {
    // Assumes a steady pace: 25% after 10 seconds leaves 10 * 75 / 25 = 30 seconds. The lower
    // bound on the percent also keeps the divisor from being zero.
    left = FormatDuration(static_cast<int64_t>(elapsed * (100 - percent_) / percent_ + 0.5));
  }
  if (terminal_) {
    constexpr int kWidth = 30;
    const int filled = percent_ * kWidth / 100;
    const std::string sectors = SectorsText(true);
    // The carriage return overwrites the previous bar, and the trailing spaces cover the end of a
    // slightly longer one.
    std::fprintf(out_, "\r[%s%s] %3d%%  %s%llu found  left %s   ", std::string(filled, '#').c_str(),
                 std::string(kWidth - filled, ' ').c_str(), percent_, sectors.c_str(),
                 static_cast<unsigned long long>(filesFound_), left.c_str());
    shown_ = true;
  } else {
    const std::string sectors = SectorsText(false);
    std::fprintf(out_, "progress %d%% %sfound %llu left %s\n", percent_, sectors.c_str(),
                 static_cast<unsigned long long>(filesFound_), left.c_str());
  }
  std::fflush(out_);
  lastDrawnPercent_ = percent_;
  lastDraw_ = now;
  pending_ = false;
}

void ConsoleProgress::Finish(int64_t filesListed) {
  // The listing's count replaces the running one even when it is lower, unlike in Show.
  if (filesListed >= 0 && static_cast<uint64_t>(filesListed) != filesFound_) {
    filesFound_ = static_cast<uint64_t>(filesListed);
    pending_ = true;
  }
  if (pending_) Draw(Clock::now());
  if (terminal_ && shown_) std::fputc('\n', out_);
  shown_ = false;
}

}  // namespace zelvo::cli
