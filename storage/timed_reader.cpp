#include "storage/timed_reader.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "storage/error_codes.h"

namespace zelvo {
namespace {

struct Request {
  uint64_t offset;
  uint64_t length;
};
struct Answer {
  int32_t result;
  uint64_t received;
};

bool WriteAll(int fd, const void* data, size_t length) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (length > 0) {
    const ssize_t n = ::send(fd, p, length, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

bool ReadAll(int fd, void* data, size_t length) {
  auto* p = static_cast<uint8_t*>(data);
  while (length > 0) {
    const ssize_t n = ::read(fd, p, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

// The helper: answers requests until its socket closes.
[[noreturn]] void Serve(IMedium& medium, int socket) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  ::signal(SIGINT, SIG_IGN);
  // The answer and its bytes go back in one piece.
  std::vector<uint8_t> packet;
  Request request{};
  while (ReadAll(socket, &request, sizeof request)) {
    packet.resize(sizeof(Answer) + request.length);
    size_t received = 0;
    const int32_t result = medium.ReadAt(request.offset, packet.data() + sizeof(Answer), request.length, received);
    const Answer answer{result, received};
    std::memcpy(packet.data(), &answer, sizeof answer);
    if (!WriteAll(socket, packet.data(), sizeof answer + received)) break;
  }
  ::_exit(0);
}

// The open descriptors above the standard three, other than `keep` and
// those open on the medium (by the device or file its name gives).
std::vector<int> DescriptorsNotOfMedium(const IMedium& medium, int keep) {
  struct stat named {};
  const bool haveNamed = ::stat(medium.Name().c_str(), &named) == 0;
  std::vector<int> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const int fd = std::stoi(name);
    if (fd <= 2 || fd == keep) continue;
    struct stat open {};
    if (::fstat(fd, &open) != 0) continue;  // the listing's own descriptor, gone by now
    const bool ofMedium = haveNamed && ((S_ISBLK(named.st_mode) && S_ISBLK(open.st_mode) &&
                                         named.st_rdev == open.st_rdev) ||
                                        (S_ISREG(named.st_mode) && named.st_dev == open.st_dev &&
                                         named.st_ino == open.st_ino));
    if (!ofMedium) out.push_back(fd);
  }
  return out;
}

uint64_t NowMs() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace

TimedReader::TimedReader(MediumPtr medium, uint32_t timeoutMs, const std::atomic<bool>* cancel)
    : medium_(std::move(medium)), timeoutMs_(timeoutMs), cancel_(cancel) {}

TimedReader::~TimedReader() {
  Stop();
  ReapAbandoned();
}

bool TimedReader::Start() {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return false;
  const std::vector<int> inherited = DescriptorsNotOfMedium(*medium_, ends[1]);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The helper keeps its socket and the medium alone: no lock, pipe or
    // file of the program stays open in a process that may outlive it.
    for (const int fd : inherited) ::close(fd);
    Serve(*medium_, ends[1]);
  }
  ::close(ends[1]);
  // Answers are taken as they come; poll() waits only when none is there.
  ::fcntl(ends[0], F_SETFL, ::fcntl(ends[0], F_GETFL) | O_NONBLOCK);
  if (pid < 0) {
    ::close(ends[0]);
    return false;
  }
  pid_ = pid;
  socket_ = ends[0];
  return true;
}

void TimedReader::Stop() {
  if (pid_ < 0) return;
  ::close(socket_);
  // An idle helper ends at once when its socket closes.
  ::waitpid(pid_, nullptr, 0);
  pid_ = socket_ = -1;
}

void TimedReader::Abandon() {
  ::kill(pid_, SIGKILL);
  ::close(socket_);
  // A helper whose read the device lets go of ends within moments; only one
  // that the device holds stays behind.
  for (int i = 0; i < 20; ++i) {
    if (::waitpid(pid_, nullptr, WNOHANG) != 0) {
      pid_ = socket_ = -1;
      ++abandoned_;
      return;
    }
    ::usleep(5000);
  }
  abandonedPids_.push_back(pid_);
  pid_ = socket_ = -1;
  ++abandoned_;
  ReapAbandoned();
}

uint32_t TimedReader::stuck() {
  ReapAbandoned();
  return static_cast<uint32_t>(abandonedPids_.size());
}

void TimedReader::ReapAbandoned() {
  // Helpers the device has let go of are reaped; one still held is left to
  // the system, never waited for.
  std::erase_if(abandonedPids_, [](int pid) { return ::waitpid(pid, nullptr, WNOHANG) != 0; });
}

ReadOutcome TimedReader::Receive(void* out, size_t length, uint64_t deadlineMs) {
  auto* p = static_cast<uint8_t*>(out);
  while (length > 0) {
    const ssize_t n = ::read(socket_, p, length);
    if (n > 0) {
      p += n;
      length -= static_cast<size_t>(n);
      continue;
    }
    if (n == 0 || (errno != EAGAIN && errno != EINTR)) return ReadOutcome::kFailed;  // the helper died
    if (cancel_ != nullptr && cancel_->load()) return ReadOutcome::kCancelled;
    int wait = 50;  // short waits, so that a cancel is seen while a read hangs
    if (deadlineMs != 0) {
      const uint64_t now = NowMs();
      if (now >= deadlineMs) return ReadOutcome::kTimedOut;
      wait = static_cast<int>(std::min<uint64_t>(50, deadlineMs - now));
    }
    pollfd fd{socket_, POLLIN, 0};
    if (::poll(&fd, 1, wait) < 0 && errno != EINTR) return ReadOutcome::kFailed;
  }
  return ReadOutcome::kRead;
}

ReadOutcome TimedReader::Read(uint64_t offset, void* out, size_t length) {
  lastResult_ = kErrorGeneralFailure;
  lastReceived_ = 0;
  if (cancel_ != nullptr && cancel_->load()) return ReadOutcome::kCancelled;
  if (pid_ < 0 && !Start()) return ReadOutcome::kFailed;
  const uint64_t deadline = timeoutMs_ != 0 ? NowMs() + timeoutMs_ : 0;
  const Request request{offset, length};
  // A helper that died is replaced on the next read.
  if (!WriteAll(socket_, &request, sizeof request)) {
    Abandon();
    return ReadOutcome::kFailed;
  }
  Answer answer{};
  ReadOutcome outcome = Receive(&answer, sizeof answer, deadline);
  if (outcome == ReadOutcome::kRead && answer.received > 0) {
    if (answer.received > length) {
      outcome = ReadOutcome::kFailed;
    } else {
      outcome = Receive(out, answer.received, deadline);
    }
  }
  if (outcome != ReadOutcome::kRead) {
    Abandon();
    return outcome;
  }
  lastResult_ = answer.result;
  lastReceived_ = answer.received;
  return answer.result == kSuccess && answer.received == length ? ReadOutcome::kRead : ReadOutcome::kFailed;
}

}  // namespace zelvo
