// A failing medium served at test time by tests/support/failing_medium.py:
// a FUSE file `disk.img` with the bytes of a backing file, whose reads of
// chosen ranges fail with EIO or are slow. The plan can change while it is
// mounted (a medium that heals). Needs root, /usr/bin/python3 with fusepy
// and fusermount; Unavailable() says why not.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace zelvo::test {

struct FailingRange {
  uint64_t offset = 0;
  uint64_t length = 0;
  double seconds = 0;  // slow ranges only
};

struct FailurePlan {
  std::vector<FailingRange> bad;
  std::vector<FailingRange> slow;
};

class FailingMediumMount {
 public:
  static std::string Unavailable();

  FailingMediumMount(const std::filesystem::path& backing, const FailurePlan& plan);
  ~FailingMediumMount();
  FailingMediumMount(const FailingMediumMount&) = delete;
  FailingMediumMount& operator=(const FailingMediumMount&) = delete;

  bool Mounted() const { return error_.empty(); }
  const std::string& Error() const { return error_; }
  std::filesystem::path File() const { return dir_.path() / "mnt" / "disk.img"; }
  // Takes effect with the next read.
  void SetPlan(const FailurePlan& plan);
  // Kills the server, as a crash would: reads fail with ENOTCONN from then on.
  void KillServer();
  // Whether the server has held a read of a slow range since it started.
  bool HasStalled() const;
  // After KillServer: a new server on the same mount point, with the same
  // file at the same path (the medium plugged in again).
  bool Revive();

 private:
  void StartServer();

  std::filesystem::path backing_;
  TempDir dir_;
  pid_t server_ = -1;
  std::string error_;
};

}  // namespace zelvo::test

// Mounts `backing` into `mount` (a std::optional<FailingMediumMount>): skips
// the test when FUSE cannot be used here, fails it when mounting fails.
#define ZELVO_MOUNT_FAILING_MEDIUM(mount, ...)                                                \
  do {                                                                                        \
    if (const std::string why = ::zelvo::test::FailingMediumMount::Unavailable(); !why.empty()) \
      GTEST_SKIP() << why;                                                                    \
    (mount).emplace(__VA_ARGS__);                                                             \
    ASSERT_TRUE((mount)->Mounted()) << (mount)->Error();                                      \
  } while (0)
