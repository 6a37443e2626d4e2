#include "cli/console_progress.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "shell/text_format.h"

namespace zelvo::cli {
namespace {

std::atomic<bool> gCancelRequested{false};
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
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
#endif
  return &gCancelRequested;
}

ConsoleProgress::ConsoleProgress() : terminal_(::isatty(STDERR_FILENO) == 1) {}

void ConsoleProgress::Show(const ScanProgress& progress) {
  const int32_t shown = progress.percent * progress.weight / 100;
  const std::string left = progress.secondsLeft < 0 ? "--" : FormatDuration(progress.secondsLeft);
  if (terminal_) {
    constexpr int kWidth = 30;
    const int filled = shown * kWidth / 100;
    std::fprintf(stderr, "\r[%s%s] %3d%%  %llu/%llu sectors  %llu found  left %s   ",
                 std::string(filled, '#').c_str(), std::string(kWidth - filled, ' ').c_str(), shown,
                 static_cast<unsigned long long>(progress.sectorsDone),
                 static_cast<unsigned long long>(progress.totalSectors),
                 static_cast<unsigned long long>(progress.filesFound), left.c_str());
    std::fflush(stderr);
    shown_ = true;
    return;
  }
  // Plain lines: one per change of percent, at most one every 5 seconds in
  // between, and always the first and the last.
  const auto now = std::chrono::steady_clock::now();
  if (shown == lastPercent_ && now - lastLine_ < std::chrono::seconds(5)) return;
  if (shown != 100 && lastPercent_ >= 0 && now - lastLine_ < std::chrono::seconds(1)) return;
  lastPercent_ = shown;
  lastLine_ = now;
  std::fprintf(stderr, "progress %d%% sectors %llu/%llu found %llu left %s\n", shown,
               static_cast<unsigned long long>(progress.sectorsDone),
               static_cast<unsigned long long>(progress.totalSectors),
               static_cast<unsigned long long>(progress.filesFound), left.c_str());
}

void ConsoleProgress::Finish() {
  if (terminal_ && shown_) std::fputc('\n', stderr);
  shown_ = false;
}

}  // namespace zelvo::cli
