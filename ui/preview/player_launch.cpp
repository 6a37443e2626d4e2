#include "ui/preview/player_launch.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "shell/player_processes.h"

extern char** environ;

namespace zelvo::ui {
namespace {

// How often a running player is looked at: while its first output is
// awaited, and after it has counted as started.
constexpr int kRunningPollMs = 50;
constexpr int kEndPollMs = 250;
// Enough of a player's first output to tell why it did not start.
constexpr size_t kHeadBytes = 16384;

bool ContainsNoCase(std::string_view text, std::string_view part) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  return std::search(text.begin(), text.end(), part.begin(), part.end(),
                     [&](char a, char b) { return lower(a) == lower(b); }) != text.end();
}

}  // namespace

bool SaysNoSoundOutput(std::string_view output) {
  return ContainsNoCase(output, "initialize audio device") || ContainsNoCase(output, "initialize audio driver") ||
         ContainsNoCase(output, "open audio device");
}

SpawnedPlayer SpawnPlayer(const PlayerSettings& settings, const std::filesystem::path& file, const PlayerPlace& place) {
  SpawnedPlayer result;
  if (settings.program.empty()) {
    result.error = ENOENT;
    return result;
  }
  const std::vector<std::string> arguments = PlayerArguments(settings, file, place);
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
    result.error = errno;
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  sigset_t reset;
  sigemptyset(&reset);
  for (const int signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) sigaddset(&reset, signal);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &reset);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  pid_t pid = -1;
  const int error = ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  if (error != 0) {
    ::close(pipeFds[0]);
    result.error = error;
    return result;
  }
  ::fcntl(pipeFds[0], F_SETFL, ::fcntl(pipeFds[0], F_GETFL) | O_NONBLOCK);
  result.pid = pid;
  result.outputFd = pipeFds[0];
  return result;
}

CPlayerWatch::CPlayerWatch(const SpawnedPlayer& player, const PlayerSettings& settings, QObject* parent)
    : QObject(parent),
      pid_(player.pid),
      fd_(player.outputFd),
      settleLeft_(settings.settleRounds),
      roundMs_(settings.roundMs > 0 ? settings.roundMs : 5) {
  if (fd_ >= 0) {
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &CPlayerWatch::ReadOutput);
  }
  connect(&poll_, &QTimer::timeout, this, &CPlayerWatch::CheckProcess);
  poll_.start(kRunningPollMs);
}

CPlayerWatch::~CPlayerWatch() { CloseOutput(); }

void CPlayerWatch::ReadOutput() {
  char bytes[4096];
  for (;;) {
    const ssize_t got = ::read(fd_, bytes, sizeof bytes);
    if (got > 0) {
      if (concluded_) continue;
      head_.append(bytes, std::min(static_cast<size_t>(got), kHeadBytes - std::min(kHeadBytes, head_.size())));
      if (std::memchr(bytes, '%', static_cast<size_t>(got)) != nullptr) Conclude(true);
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) return;
    // End of output (or a broken pipe): nothing more can say it started.
    CloseOutput();
    if (!concluded_) Conclude(false);
    return;
  }
}

void CPlayerWatch::CheckProcess() {
  if (!ended_ && pid_ > 0) {
    siginfo_t info{};
    // Looked at without reaping, so that the id is forgotten before it can be reused.
    const int status = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
    if (status == 0 && info.si_pid == pid_) {
      ForgetPlayerProcess(pid_);
      ::waitpid(pid_, nullptr, 0);
      ended_ = true;
      // Its output is still awaited, in rounds of roundMs.
      if (!concluded_) poll_.setInterval(roundMs_);
      emit Ended();
    } else if (status != 0 && errno == ECHILD) {
      ended_ = true;  // reaped elsewhere (the program is shutting down)
    }
  }
  if (ended_ && fd_ >= 0 && !concluded_) {
    // The player is gone but something may still hold its output open.
    if (--settleLeft_ <= 0) {
      CloseOutput();
      Conclude(false);
    }
  }
  if (ended_ && (concluded_ || fd_ < 0)) {
    if (!concluded_) Conclude(false);
    poll_.stop();
  }
}

void CPlayerWatch::CloseOutput() {
  if (notifier_ != nullptr) {
    notifier_->setEnabled(false);
    delete notifier_;
    notifier_ = nullptr;
  }
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

void CPlayerWatch::Conclude(bool started) {
  if (concluded_) return;
  concluded_ = true;
  // From now on only the end of a long-running player is awaited.
  if (poll_.isActive()) poll_.setInterval(kEndPollMs);
  emit Concluded(started);
}

}  // namespace zelvo::ui
