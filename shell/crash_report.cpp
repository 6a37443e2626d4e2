#include "shell/crash_report.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace zelvo {
namespace {

// Everything the handler needs is prepared at installation; inside the
// handler only async-signal-safe calls are made and nothing is allocated.
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr size_t kPathBytes = 4096;
constexpr size_t kAltStackBytes = 256 * 1024;
constexpr int kMaxFrames = 128;

// ".../D-Error", absolute: two buffers, so that a scan can move the dumps
// while a handler may be reading the other one.
char gFallbackFolders[2][kPathBytes];
std::atomic<int> gFallbackIndex{0};
// Off while a scan runs whose medium holds the current directory.
std::atomic<bool> gUseCurrentDirectory{true};
long gUtcOffsetSeconds = 0;        // local time minus UTC when installed
std::atomic<bool> gInstalled{false};
std::atomic<bool> gWriting{false};

// Appends to a fixed buffer, keeping it terminated; overflow is cut off.
struct Text {
  char* data;
  size_t capacity;
  size_t length = 0;

  void Add(const char* text) {
    while (*text != '\0' && length + 1 < capacity) data[length++] = *text++;
    data[length] = '\0';
  }
  void AddNumber(unsigned long long value, unsigned base = 10) {
    char digits[32];
    int count = 0;
    do {
      digits[count++] = "0123456789abcdef"[value % base];
      value /= base;
    } while (value != 0);
    char reversed[33];
    for (int i = 0; i < count; ++i) reversed[i] = digits[count - 1 - i];
    reversed[count] = '\0';
    Add(reversed);
  }
};

void WriteAll(int fd, const char* data, size_t length) {
  while (length > 0) {
    const ssize_t written = ::write(fd, data, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    data += written;
    length -= static_cast<size_t>(written);
  }
}

void WriteText(int fd, const char* text) { WriteAll(fd, text, std::strlen(text)); }

const char* SignalName(int signal) {
  switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
  }
}

struct CivilTime {
  long long year;
  unsigned month, day, hour, minute, second;
};

// Civil date from seconds since the epoch (the days-to-civil algorithm of
// the proleptic Gregorian calendar); no library call, so it is signal-safe.
CivilTime ToCivil(long long seconds) {
  long long days = seconds / 86400;
  long long rest = seconds % 86400;
  if (rest < 0) rest += 86400, --days;
  days += 719468;
  const long long era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned dayOfEra = static_cast<unsigned>(days - era * 146097);
  const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const unsigned shiftedMonth = (5 * dayOfYear + 2) / 153;
  CivilTime civil;
  civil.day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
  civil.month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
  civil.year = static_cast<long long>(yearOfEra) + era * 400 + (civil.month <= 2);
  civil.hour = static_cast<unsigned>(rest / 3600);
  civil.minute = static_cast<unsigned>(rest % 3600 / 60);
  civil.second = static_cast<unsigned>(rest % 60);
  return civil;
}

void AddDumpName(Text& text, long long year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                 unsigned second) {
  text.AddNumber(static_cast<unsigned long long>(year));
  text.Add("-");
  text.AddNumber(month);
  text.Add("-");
  text.AddNumber(day);
  text.Add("&");
  text.AddNumber(hour);
  text.Add("-");
  text.AddNumber(minute);
  text.Add("-");
  text.AddNumber(second);
  text.Add(".dmp");
}

// Makes every folder of an absolute path, like mkdir -p.
void MakeFolders(const char* path) {
  char partial[kPathBytes];
  for (size_t i = 1; path[i - 1] != '\0' && i < kPathBytes; ++i) {
    if (path[i] == '/' || path[i] == '\0') {
      std::memcpy(partial, path, i);
      partial[i] = '\0';
      ::mkdir(partial, 0700);
    }
  }
}

// A folder of this user's, not a link: a D-Error left in a shared folder
// (/tmp) by someone else is not written into.
bool OwnFolder(const char* folder) {
  struct stat info {};
  return ::lstat(folder, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid();
}

int OpenDump(const char* folder, const char* name) {
  char path[kPathBytes];
  Text text{path, sizeof path};
  text.Add(folder);
  text.Add("/");
  text.Add(name);
  return ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
}

void WriteReport(int fd, int signal, const siginfo_t* info) {
  char line[256];
  Text text{line, sizeof line};
  text.Add("Signal: ");
  text.AddNumber(static_cast<unsigned>(signal));
  text.Add(" (");
  text.Add(SignalName(signal));
  text.Add(")\nCode: ");
  const int code = info != nullptr ? info->si_code : 0;
  if (code < 0) text.Add("-");
  text.AddNumber(static_cast<unsigned>(code < 0 ? -code : code));
  if (info != nullptr && code <= 0) {
    // Sent by a process (kill, raise, abort): there is no fault address.
    text.Add("\nSent by process: ");
    text.AddNumber(static_cast<unsigned long long>(info->si_pid));
  } else {
    text.Add("\nAddress: 0x");
    text.AddNumber(reinterpret_cast<uintptr_t>(info != nullptr ? info->si_addr : nullptr), 16);
  }
  text.Add("\nProcess: ");
  text.AddNumber(static_cast<unsigned long long>(::getpid()));
  text.Add("\n\nBacktrace:\n");
  WriteText(fd, line);

  void* frames[kMaxFrames];
  const int count = ::backtrace(frames, kMaxFrames);
  ::backtrace_symbols_fd(frames, count, fd);

  WriteText(fd, "\nMemory map:\n");
  const int maps = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (maps >= 0) {
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(maps, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR)) {
      if (got > 0) WriteAll(fd, buffer, static_cast<size_t>(got));
    }
    ::close(maps);
  }
}

void OnCrash(int signal, siginfo_t* info, void*) {
  const int savedErrno = errno;
  // Only the first crashing thread writes; any other waits for the end.
  if (!gWriting.exchange(true)) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const CivilTime local = ToCivil(static_cast<long long>(now.tv_sec) + gUtcOffsetSeconds);
    char name[64];
    Text nameText{name, sizeof name};
    AddDumpName(nameText, local.year, local.month, local.day, local.hour, local.minute, local.second);

    int fd = -1;
    if (gUseCurrentDirectory.load() && (::mkdir("D-Error", 0700) == 0 || errno == EEXIST) &&
        OwnFolder("D-Error")) {
      fd = OpenDump("D-Error", name);
    }
    const char* fallback = gFallbackFolders[gFallbackIndex.load()];
    if (fd < 0 && fallback[0] != '\0') {
      MakeFolders(fallback);
      if (OwnFolder(fallback)) fd = OpenDump(fallback, name);
    }
    if (fd >= 0) {
      WriteReport(fd, signal, info);
      ::close(fd);
    }
  } else {
    for (;;) ::pause();
  }
  errno = savedErrno;
  // The disposition was reset on entry: re-raising ends the process the way
  // the signal would have (a fault that returns re-faults the same way).
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

}  // namespace

std::string CrashDumpName(const std::tm& localTime) {
  char name[64];
  Text text{name, sizeof name};
  AddDumpName(text, localTime.tm_year + 1900LL, static_cast<unsigned>(localTime.tm_mon + 1),
              static_cast<unsigned>(localTime.tm_mday), static_cast<unsigned>(localTime.tm_hour),
              static_cast<unsigned>(localTime.tm_min), static_cast<unsigned>(localTime.tm_sec));
  return name;
}

void SetCrashDumpFolders(const std::filesystem::path& fallbackFolder, bool useCurrentDirectory) {
  const std::string folder = (fallbackFolder / "D-Error").string();
  if (folder.size() < kPathBytes && !folder.empty() && folder[0] == '/') {
    const int next = 1 - gFallbackIndex.load();
    std::memcpy(gFallbackFolders[next], folder.c_str(), folder.size() + 1);
    gFallbackIndex.store(next);
  }
  gUseCurrentDirectory.store(useCurrentDirectory);
}

bool InstallCrashHandler(const std::filesystem::path& fallbackFolder) {
  if (gInstalled.exchange(true)) return true;
  SetCrashDumpFolders(fallbackFolder, true);
  const time_t now = std::time(nullptr);
  std::tm local{};
  if (::localtime_r(&now, &local) != nullptr) gUtcOffsetSeconds = local.tm_gmtoff;

  // backtrace() loads libgcc on its first call, which must not happen inside the handler.
  void* frames[4];
  ::backtrace(frames, 4);

  static char* altStack = new char[kAltStackBytes];
  stack_t stack{};
  stack.ss_sp = altStack;
  stack.ss_size = kAltStackBytes;
  if (::sigaltstack(&stack, nullptr) != 0) return false;

  struct sigaction action {};
  action.sa_sigaction = OnCrash;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  bool ok = true;
  for (const int signal : kSignals) ok = ::sigaction(signal, &action, nullptr) == 0 && ok;
  return ok;
}

}  // namespace zelvo
