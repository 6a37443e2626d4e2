// Helpers shared by the tests: scratch folders, running real tools, and
// skipping what needs root or a missing tool.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zelvo::test {

// A fresh folder under the system temp folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

struct ToolResult {
  int exitCode = -1;
  std::string output;  // stdout and stderr merged
};

// Runs a program with arguments (no shell), waiting for it.
ToolResult RunTool(const std::vector<std::string>& argv);
// Runs and fails the current test when the exit code is not 0.
std::string RunToolOrFail(const std::vector<std::string>& argv);
bool HaveTool(const std::string& name);
#ifdef _WIN32
inline bool IsRoot() { return false; }
#else
inline bool IsRoot() { return ::geteuid() == 0; }
#endif

std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& path);
void WriteFileBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);
// Deterministic pseudo-random bytes.
std::vector<uint8_t> PatternBytes(size_t length, uint32_t seed);

// Points XDG_DATA_HOME at a scratch folder for the life of the object, so
// scan logs of a test never touch the user's data.
class ScopedDataHome {
 public:
  ScopedDataHome();
  ~ScopedDataHome();
  const std::filesystem::path& path() const { return dir_.path(); }

 private:
  TempDir dir_;
  std::string previous_;
  bool hadPrevious_ = false;
};

}  // namespace zelvo::test

#define ZELVO_REQUIRE_ROOT()                                         \
  do {                                                               \
    if (!::zelvo::test::IsRoot()) GTEST_SKIP() << "needs root";      \
  } while (0)

#define ZELVO_REQUIRE_TOOL(name)                                          \
  do {                                                                    \
    if (!::zelvo::test::HaveTool(name)) GTEST_SKIP() << "needs " << name; \
  } while (0)
