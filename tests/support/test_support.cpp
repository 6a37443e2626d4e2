/*
 * Provides scratch folders, runs of external tools, file and pattern bytes, and a temporary data
 * folder set through the environment. RunTool captures a child's output and exit code, and
 * RunToolOrFail turns a nonzero code into a test failure. TempDir and ScopedDataHome set things up
 * in their constructors and undo them in their destructors, so their scope decides how long the
 * effect lasts.
 */
#include "tests/support/test_support.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/wait.h>
#endif

#include <cstdlib>
#include <fstream>
#include <random>

namespace zelvo::test {
namespace fs = std::filesystem;

#ifdef _WIN32
// On Windows no Linux tool runs: tests that need one skip.
TempDir::TempDir() {
  std::random_device seed;
  for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
    const fs::path candidate = fs::temp_directory_path() / ("zelvo-test-" + std::to_string(seed()));
    // create_directory returns false for a folder that already exists, so a name collision leads
    // to another try instead of sharing the folder.
    if (fs::create_directory(candidate)) path_ = candidate;
  }
  if (path_.empty()) throw std::runtime_error("no scratch folder");
}

ToolResult RunTool(const std::vector<std::string>&) { return {}; }

bool HaveTool(const std::string&) { return false; }
#else
TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "zelvo-test-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so the string holds the real folder name
  // afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

#endif

TempDir::~TempDir() {
  // The overload with an error code does not throw on a failed removal; an exception leaving a
  // destructor would end the program.
  std::error_code ec;
  fs::remove_all(path_, ec);
}
#ifndef _WIN32

ToolResult RunTool(const std::vector<std::string>& argv) {
  ToolResult result;
  int pipeFds[2];
  // The pipe ends close on exec, but the copies dup2 makes as stdout and stderr stay open in the
  // tool.
  if (argv.empty() || ::pipe2(pipeFds, O_CLOEXEC) != 0) return result;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipeFds[1], 1);
    ::dup2(pipeFds[1], 2);
    // With an empty stdin, a tool that asks for input sees end of file instead of waiting.
    const int devNull = ::open("/dev/null", O_RDONLY);
    if (devNull >= 0) ::dup2(devNull, 0);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  // The parent's write end had to be closed first, or read would never report end of file. Reading
  // comes before waitpid because a child facing a full pipe would block and not exit.
  char chunk[4096];
  ssize_t got;
  while ((got = ::read(pipeFds[0], chunk, sizeof chunk)) > 0) result.output.append(chunk, got);
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Death by signal maps to 128 plus its number, so signal 9 gives 137. A program that could not
  // be started gives 127.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}
#endif

std::string RunToolOrFail(const std::vector<std::string>& argv) {
  const ToolResult result = RunTool(argv);
  std::string line;
  for (const std::string& arg : argv) line += arg + " ";
  // EXPECT does not stop the test, so the caller still receives the output after a failure.
  EXPECT_EQ(result.exitCode, 0) << line << "\n" << result.output;
  return result.output;
}

#ifndef _WIN32
bool HaveTool(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  dirs += ":/usr/sbin:/sbin";
  size_t start = 0;
  // Walks the colon-separated list and skips empty parts: "/usr/bin::/bin" checks two folders.
  while (start <= dirs.size()) {
    const size_t end = dirs.find(':', start);
    const std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!dir.empty() && ::access((fs::path(dir) / name).c_str(), X_OK) == 0) return true;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return false;
}
#endif

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<uint8_t> ReadFileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteFileBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The same seed gives the same bytes on every platform, and a shorter length gives a prefix of a
// longer one.
std::vector<uint8_t> PatternBytes(size_t length, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(length);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

#ifdef _WIN32
// The data folder is %APPDATA% on Windows.
ScopedDataHome::ScopedDataHome() {
  if (const char* old = std::getenv("APPDATA")) {
    // Copied into a string because the pointer from getenv may not survive the change of the
    // variable.
    previous_ = old;
    hadPrevious_ = true;
  }
  ::_wputenv_s(L"APPDATA", dir_.path().c_str());
}

// Setting an empty value removes the variable on Windows, which restores the unset state.
ScopedDataHome::~ScopedDataHome() { ::_putenv_s("APPDATA", hadPrevious_ ? previous_.c_str() : ""); }
#else
ScopedDataHome::ScopedDataHome() {
  if (const char* old = std::getenv("XDG_DATA_HOME")) {
    previous_ = old;
    hadPrevious_ = true;
  }
  ::setenv("XDG_DATA_HOME", dir_.path().c_str(), 1);
}

ScopedDataHome::~ScopedDataHome() {
  // An unset variable and an empty one are told apart, so each returns to what it was.
  if (hadPrevious_) {
    ::setenv("XDG_DATA_HOME", previous_.c_str(), 1);
  } else {
    ::unsetenv("XDG_DATA_HOME");
  }
}
#endif

}  // namespace zelvo::test
