#include "shell/crash_report.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include "tests/support/test_support.h"

namespace zelvo {
namespace {

namespace fs = std::filesystem;

TEST(CrashReport, NameHasNoLeadingZeros) {
  std::tm time{};
  time.tm_year = 2015 - 1900, time.tm_mon = 6, time.tm_mday = 3;
  time.tm_hour = 9, time.tm_min = 5, time.tm_sec = 7;
  EXPECT_EQ(CrashDumpName(time), "2015-7-3&9-5-7.dmp");
  time.tm_year = 2026 - 1900, time.tm_mon = 11, time.tm_mday = 31;
  time.tm_hour = 23, time.tm_min = 59, time.tm_sec = 59;
  EXPECT_EQ(CrashDumpName(time), "2026-12-31&23-59-59.dmp");
}

enum class Crash { Fault, Abort, Raise };

// Runs a child that installs the handler in `cwd` (removed first when
// `cwdGone`) and crashes; returns the signal that ended it.
int CrashChild(const fs::path& cwd, bool cwdGone, const fs::path& fallback, Crash crash, int signal) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::chdir(cwd.c_str()) != 0) ::_exit(90);
    if (cwdGone && ::rmdir(cwd.c_str()) != 0) ::_exit(91);
    if (!InstallCrashHandler(fallback)) ::_exit(92);
    if (crash == Crash::Fault) {
      // A real fault on a page that cannot be touched.
      void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      *static_cast<volatile int*>(page) = 1;
    } else if (crash == Crash::Abort) {
      std::abort();
    } else {
      ::raise(signal);
    }
    ::_exit(93);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFSIGNALED(status) ? WTERMSIG(status) : -WEXITSTATUS(status);
}

std::vector<fs::path> Dumps(const fs::path& folder) {
  std::vector<fs::path> dumps;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) dumps.push_back(entry.path());
  return dumps;
}

TEST(CrashReport, WritesTheReportThenEndsByTheSignal) {
  struct Case {
    Crash crash;
    int signal;
    const char* name;
    bool cwdGone;
  };
  const Case cases[] = {{Crash::Fault, SIGSEGV, "SIGSEGV", false},
                        {Crash::Abort, SIGABRT, "SIGABRT", false},
                        {Crash::Raise, SIGFPE, "SIGFPE", false},
                        {Crash::Raise, SIGBUS, "SIGBUS", true},
                        {Crash::Raise, SIGILL, "SIGILL", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    fs::create_directories(dir / "cwd");
    const fs::path fallback = dir / "data/ZelvoVideoRecovery";
    const time_t before = std::time(nullptr);
    EXPECT_EQ(CrashChild(dir / "cwd", c.cwdGone, fallback, c.crash, c.signal), c.signal);

    // In the current directory, or in the fallback folder when it is gone.
    const fs::path folder = c.cwdGone ? fallback / "D-Error" : dir / "cwd/D-Error";
    const auto dumps = Dumps(folder);
    ASSERT_EQ(dumps.size(), 1u) << folder;
    const std::string name = dumps[0].filename();
    EXPECT_TRUE(std::regex_match(name, std::regex(R"(\d{4}-\d{1,2}-\d{1,2}&\d{1,2}-\d{1,2}-\d{1,2}\.dmp)"))) << name;
    std::tm local{};
    localtime_r(&before, &local);
    EXPECT_EQ(name.substr(0, name.find('&') + 1), CrashDumpName(local).substr(0, name.find('&') + 1));
    EXPECT_EQ(fs::status(dumps[0]).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    std::ifstream in(dumps[0]);
    std::stringstream text;
    text << in.rdbuf();
    const std::string report = text.str();
    EXPECT_NE(report.find("Signal: " + std::to_string(c.signal) + " (" + c.name + ")"), std::string::npos) << report;
    // A fault names its address; a signal sent by a process names the sender.
    EXPECT_NE(report.find(c.crash == Crash::Fault ? "Address: 0x" : "Sent by process: "), std::string::npos);
    const size_t backtrace = report.find("Backtrace:\n");
    const size_t maps = report.find("Memory map:\n");
    ASSERT_NE(backtrace, std::string::npos);
    ASSERT_NE(maps, std::string::npos);
    EXPECT_GT(maps - backtrace, 40u) << "no stack frames";
    EXPECT_NE(report.find("[stack]", maps), std::string::npos) << "no memory map";
  }
}


// The dump never goes into a D-Error that another user made in a shared
// current directory, nor onto a medium being scanned (the scan turns the
// current directory off): it lands in the fallback folder.
TEST(CrashReport, ADumpGoesToTheFallbackOffAForeignOrScannedCurrentDirectory) {
  struct Case {
    const char* what;
    bool foreign;
  };
  for (const Case& c : {Case{"D-Error of another user", true}, Case{"current directory being scanned", false}}) {
    if (c.foreign && !test::IsRoot()) continue;  // only root can give a folder away
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    fs::create_directories(dir / "cwd/D-Error");
    if (c.foreign) ASSERT_EQ(::chown((dir / "cwd/D-Error").c_str(), 65534, 65534), 0);
    const fs::path fallback = dir / "data";
    const pid_t child = ::fork();
    if (child == 0) {
      if (::chdir((dir / "cwd").c_str()) != 0 || !InstallCrashHandler(dir / "unused")) ::_exit(90);
      SetCrashDumpFolders(fallback, c.foreign);
      ::raise(SIGSEGV);
      ::_exit(93);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV);
    EXPECT_TRUE(Dumps(dir / "cwd/D-Error").empty());
    EXPECT_EQ(Dumps(fallback / "D-Error").size(), 1u);
  }
}

}  // namespace
}  // namespace zelvo
