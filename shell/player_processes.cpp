#include "shell/player_processes.h"

#include <signal.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace zelvo {
namespace {

std::mutex gLock;
std::vector<pid_t> gPlayers;

// Waits up to `ms` for the child to end; true once it has been reaped.
bool Reap(pid_t pid, int ms) {
  for (int waited = 0;; waited += 10) {
    const pid_t done = ::waitpid(pid, nullptr, WNOHANG);
    if (done == pid || done < 0) return true;  // ended, or no longer our child
    if (waited >= ms) return false;
    const timespec pause{0, 10'000'000};
    ::nanosleep(&pause, nullptr);
  }
}

}  // namespace

void RegisterPlayerProcess(pid_t pid) {
  if (pid <= 0) return;
  const std::lock_guard lock(gLock);
  gPlayers.push_back(pid);
}

void ForgetPlayerProcess(pid_t pid) {
  const std::lock_guard lock(gLock);
  gPlayers.erase(std::remove(gPlayers.begin(), gPlayers.end(), pid), gPlayers.end());
}

int EndPlayerProcesses(int graceMs) {
  std::vector<pid_t> players;
  {
    const std::lock_guard lock(gLock);
    players.swap(gPlayers);
  }
  int ended = 0;
  for (const pid_t pid : players) {
    // A child that was not reaped yet keeps its id, so the signal cannot reach
    // a stranger; one that already ended (or was reaped elsewhere) is skipped.
    if (Reap(pid, 0)) continue;
    ::kill(pid, SIGTERM);
    if (!Reap(pid, graceMs)) {
      ::kill(pid, SIGKILL);
      Reap(pid, 5000);
    }
    ++ended;
  }
  return ended;
}

}  // namespace zelvo
