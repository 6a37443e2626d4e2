// The guard every scan and copy of a target reads through: causes told
// apart, a medium that stopped answering remembered, zeros for bad sectors
// in copies, stalled reads timed out and cancelled.
#include "storage/guarded_medium.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <set>
#include <thread>

#include "storage/error_codes.h"
#include "tests/support/test_support.h"

namespace zelvo {
namespace {

// Bytes in memory that fail as told: sectors with EIO, a device gone, data
// that ends before the size it claims (a medium that shrank), slow sectors.
class ScriptedMedium final : public IMedium {
 public:
  explicit ScriptedMedium(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)), claimed_(bytes_.size()) {}
  int32_t ReadAt(uint64_t offset, void* buffer, size_t length, size_t& received) override {
    ++reads;
    received = 0;
    if (gone) return kErrorDeviceGone;
    for (uint64_t at = offset; at < offset + length; at += 512 - at % 512) {
      if (slow.count(at / 512)) ::usleep(2'000'000);
      if (bad.count(at / 512)) return kErrorIoDevice;
      if (at >= bytes_.size()) return kSuccess;  // the end came early
      const size_t piece = std::min<size_t>({512 - at % 512, offset + length - at, bytes_.size() - at});
      std::memcpy(static_cast<uint8_t*>(buffer) + (at - offset), bytes_.data() + at, piece);
      received += piece;
    }
    return kSuccess;
  }
  uint64_t SizeBytes() const override { return claimed_; }
  uint32_t LogicalSectorSize() const override { return 512; }
  bool IsBlockDevice() const override { return false; }
  const std::string& Name() const override { return name_; }

  std::vector<uint8_t> bytes_;
  uint64_t claimed_;
  std::set<uint64_t> bad, slow;
  bool gone = false;
  uint64_t reads = 0;
  std::string name_ = "scripted";
};

constexpr size_t kBytes = 64 * 512;

TEST(GuardedMedium, ErrorsPassByCauseAndCopiesGetZerosForBadSectorsOnly) {
  const auto bytes = test::PatternBytes(kBytes, 5);
  auto inner = std::make_shared<ScriptedMedium>(bytes);
  inner->bad = {9, 10, 40};
  CGuardedMedium guard(inner, {});
  std::vector<uint8_t> out(kBytes);
  size_t received = 0;
  // A scan hears the device's own error, with the bytes before it.
  EXPECT_EQ(guard.ReadAt(0, out.data(), kBytes, received), kErrorIoDevice);
  EXPECT_EQ(received, 9u * 512);
  EXPECT_FALSE(guard.stopped());
  // A copy gets every sector that can be read and zeros for the others.
  guard.SetZeroFill(true);
  ASSERT_EQ(guard.ReadAt(100, out.data(), kBytes - 100, received), kSuccess);
  EXPECT_EQ(received, kBytes - 100);
  std::vector<uint8_t> expected(bytes.begin() + 100, bytes.end());
  for (uint64_t sector : inner->bad) std::fill_n(expected.begin() + (sector * 512 - 100), 512, 0);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin()));
  const std::vector<UnreadRange> zeros = guard.TakeZeroFilled();
  ASSERT_EQ(zeros.size(), 2u);  // neighbours merge
  EXPECT_EQ(zeros[0].offset, 9u * 512);
  EXPECT_EQ(zeros[0].length, 1024u);
  EXPECT_EQ(zeros[0].error, kErrorIoDevice);
  EXPECT_EQ(zeros[1].offset, 40u * 512);
  EXPECT_TRUE(guard.TakeZeroFilled().empty());
}

TEST(GuardedMedium, AMediumThatStopsAnsweringIsRememberedAndNotAskedAgain) {
  struct Case {
    const char* what;
    bool gone;
    uint64_t realBytes;  // what the medium still holds
    int32_t error;
    uint64_t stoppedAt;
  };
  const Case cases[] = {
      {"unplugged / server gone", true, kBytes, kErrorDeviceGone, 0},
      {"shrank to half", false, kBytes / 2, kErrorReadFault, kBytes / 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto inner = std::make_shared<ScriptedMedium>(test::PatternBytes(c.realBytes, 1));
    inner->claimed_ = kBytes;
    inner->gone = c.gone;
    CGuardedMedium guard(inner, {});
    guard.SetZeroFill(true);  // even a copy does not fill a vanished medium with zeros
    std::vector<uint8_t> out(kBytes);
    size_t received = 0;
    EXPECT_EQ(guard.ReadAt(0, out.data(), kBytes, received), c.error);
    EXPECT_EQ(received, c.stoppedAt);
    EXPECT_TRUE(guard.stopped());
    EXPECT_EQ(guard.stoppedAt(), c.stoppedAt);
    EXPECT_TRUE(guard.TakeZeroFilled().empty());
    const uint64_t reads = inner->reads;
    EXPECT_EQ(guard.ReadAt(0, out.data(), 512, received), c.error);
    EXPECT_EQ(inner->reads, reads);
  }
}

TEST(GuardedMedium, StalledReadsTimeOutOrEndAtACancel) {
  auto inner = std::make_shared<ScriptedMedium>(test::PatternBytes(kBytes, 2));
  inner->slow = {16};
  std::atomic<bool> cancel{false};
  ReadGuardOptions options;
  options.timed = true;
  options.timeoutMs = 200;
  options.cancel = &cancel;
  CGuardedMedium guard(inner, options);
  if (!guard.timed()) GTEST_SKIP() << "no timed reads on this platform";
  std::vector<uint8_t> out(kBytes);
  size_t received = 0;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(guard.ReadAt(0, out.data(), kBytes, received), kErrorReadTimeout);
  // A copy skips the stalled sector like a bad one and goes on; a second
  // copy does not wait for it again.
  guard.SetZeroFill(true);
  for (int copy = 0; copy < 2; ++copy) {
    ASSERT_EQ(guard.ReadAt(0, out.data(), kBytes, received), kSuccess);
    const std::vector<UnreadRange> zeros = guard.TakeZeroFilled();
    ASSERT_EQ(zeros.size(), 1u);
    EXPECT_EQ(zeros[0].offset, 16u * 512);
    EXPECT_EQ(zeros[0].length, 512u);
    EXPECT_EQ(zeros[0].error, kErrorReadTimeout);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
  // A cancel ends a stalled read at once, whatever the limit.
  guard.SetZeroFill(false);
  std::thread press([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cancel = true;
  });
  ReadGuardOptions patient = options;
  patient.timeoutMs = 0;
  CGuardedMedium waiting(inner, patient);
  EXPECT_EQ(waiting.ReadAt(16 * 512, out.data(), 512, received), kScanCancelled);
  press.join();
}

}  // namespace
}  // namespace zelvo
