// The rescue copy on media in memory that fail where told: zeros and an
// exact map for bad sectors, good areas first, resuming, retries after the
// medium heals, and reads that hang (time limit, cancel).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <set>
#include <mutex>
#include <thread>

#include "storage/error_codes.h"
#include "storage/rescue_copy.h"
#include "storage/rescue_map.h"
#include "storage/timed_reader.h"
#include "tests/support/fault_medium.h"
#include "tests/support/test_support.h"

namespace zelvo {
namespace {
namespace fs = std::filesystem;

constexpr size_t kMediumBytes = 2 << 20;

std::vector<RescueBlock> BadBlocks(const RescueMap& map) {
  std::vector<RescueBlock> out;
  for (const RescueBlock& block : map.blocks()) {
    if (block.status != RescueStatus::kFinished) out.push_back(block);
  }
  return out;
}

std::string Describe(const std::vector<RescueBlock>& blocks) {
  std::string out;
  for (const RescueBlock& b : blocks) {
    out += std::to_string(b.position / 512) + "+" + std::to_string(b.size / 512) + static_cast<char>(b.status) + " ";
  }
  return out;
}

// An image file to copy into, opened for writing.
class ImageFile {
 public:
  ImageFile(const fs::path& path, size_t size, uint8_t fill) : path_(path) {
    test::WriteFileBytes(path, std::vector<uint8_t>(size, fill));
    fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  }
  ~ImageFile() { ::close(fd_); }
  int fd() const { return fd_; }
  std::vector<uint8_t> Bytes() const { return test::ReadFileBytes(path_); }

 private:
  fs::path path_;
  int fd_ = -1;
};

MediumPtr Faulty(const std::vector<uint8_t>& bytes, std::set<uint64_t> bad) {
  return std::make_shared<test::FaultInjectingMedium>(std::make_shared<MemoryMedium>(bytes),
                                                      test::FaultPlan{.badSectors = std::move(bad)});
}

std::set<uint64_t> Sectors(uint64_t first, uint64_t count) {
  std::set<uint64_t> out;
  for (uint64_t s = first; s < first + count; ++s) out.insert(s);
  return out;
}

TEST(RescueCopyTest, BadSectorsBecomeZerosAndTheMapNamesExactlyThem) {
  test::TempDir dir;
  const std::vector<uint8_t> bytes = test::PatternBytes(kMediumBytes, 3);
  std::set<uint64_t> bad = Sectors(2000, 8);
  bad.insert({100, 101, 4095});  // two together, and the very last sector
  // An older file under the image: its bytes must not show through.
  ImageFile image(dir / "a.img", kMediumBytes, 0xEE);
  RescueMap map(kMediumBytes);
  ASSERT_EQ(RunRescuePasses(Faulty(bytes, bad), 0, map, image.fd(), dir / "a.img.map", {}, {}, nullptr), kSuccess);

  EXPECT_EQ(Describe(BadBlocks(map)), "100+2- 2000+8- 4095+1- ");
  std::vector<uint8_t> expected = bytes;
  for (uint64_t s : bad) std::fill_n(expected.begin() + s * 512, 512, 0);
  EXPECT_EQ(image.Bytes(), expected);
  RescueMap saved;
  ASSERT_EQ(ReadRescueMap(dir / "a.img.map", kMediumBytes, saved), kSuccess);
  EXPECT_EQ(Describe(BadBlocks(saved)), Describe(BadBlocks(map)));
  EXPECT_EQ(saved.currentStatus, RescueStatus::kFinished);
}

TEST(RescueCopyTest, ARunOfFailuresIsSkippedAndComeBackToLater) {
  test::TempDir dir;
  const std::vector<uint8_t> bytes = test::PatternBytes(kMediumBytes, 4);
  // 64 KiB chunks of 128 sectors: chunks 2-5 fail.
  ImageFile image(dir / "a.img", kMediumBytes, 0);
  RescueMap map(kMediumBytes);
  std::vector<std::pair<int, uint64_t>> reads;  // pass, position
  const RescueProgressCallback record = [&](const RescueProgress& p) {
    reads.emplace_back(p.pass, p.position);
    return 0;
  };
  ASSERT_EQ(RunRescuePasses(Faulty(bytes, Sectors(256 + 10, 4 * 128 - 20)), 0, map, image.fd(), {}, {}, record,
                            nullptr),
            kSuccess);
  EXPECT_EQ(Describe(BadBlocks(map)), "266+492- ");
  // Pass 1 went on past the bad run, and pass 2 read what pass 1 had skipped.
  uint64_t firstPastRun = 0;
  for (const auto& [pass, position] : reads) {
    if (pass == 1 && position >= 768 * 512) {
      firstPastRun = position;
      break;
    }
  }
  EXPECT_GT(firstPastRun, 0u);
  bool secondPassInSkip = false;
  for (const auto& [pass, position] : reads) secondPassInSkip |= pass == 2 && position < 768 * 512;
  EXPECT_TRUE(secondPassInSkip);
}

// Large reads while the medium answers, chunks and then sectors around an
// error: the map and the image are those of a copy in chunks alone, and a
// healthy stretch takes one read per large read.
TEST(RescueCopyTest, LargeReadsGiveTheMapOfChunkReads) {
  test::TempDir dir;
  const std::vector<uint8_t> bytes = test::PatternBytes(kMediumBytes, 6);
  const std::set<uint64_t> layouts[] = {
      {},                                    // healthy
      {100, 101, 4095},                      // lone sectors, the last one too
      Sectors(2040, 20),                     // across a 1 MiB boundary
      Sectors(256 + 10, 4 * 128 - 20),       // a run that makes pass 1 skip ahead
  };
  for (const std::set<uint64_t>& bad : layouts) {
    SCOPED_TRACE(Describe(BadBlocks([&] {
      RescueMap m(kMediumBytes);
      for (uint64_t s : bad) m.Mark(s * 512, 512, RescueStatus::kBadSector);
      return m;
    }())));
    ImageFile chunked(dir / "chunked.img", kMediumBytes, 0xEE);
    RescueMap chunkedMap(kMediumBytes);
    ASSERT_EQ(RunRescuePasses(Faulty(bytes, bad), 0, chunkedMap, chunked.fd(), {},
                              RescueOptions{.largeReadBytes = 65536}, {}, nullptr),
              kSuccess);
    ImageFile large(dir / "large.img", kMediumBytes, 0xEE);
    RescueMap largeMap(kMediumBytes);
    const MediumPtr medium = Faulty(bytes, bad);
    uint64_t pieces = 0;  // one report per piece read
    const RescueProgressCallback count = [&](const RescueProgress&) { return ++pieces, 0; };
    ASSERT_EQ(RunRescuePasses(medium, 0, largeMap, large.fd(), {}, {}, count, nullptr), kSuccess);
    EXPECT_EQ(Describe(largeMap.blocks()), Describe(chunkedMap.blocks()));
    EXPECT_EQ(large.Bytes(), chunked.Bytes());
    if (bad.empty()) EXPECT_EQ(pieces, kMediumBytes / (1 << 20));
  }
}

TEST(RescueCopyTest, InterruptedCopyResumedFromItsMapEqualsAnUninterruptedOne) {
  test::TempDir dir;
  const std::vector<uint8_t> bytes = test::PatternBytes(kMediumBytes, 5);
  const std::set<uint64_t> bad = Sectors(1500, 40);
  ImageFile whole(dir / "whole.img", kMediumBytes, 0);
  RescueMap wholeMap(kMediumBytes);
  ASSERT_EQ(RunRescuePasses(Faulty(bytes, bad), 0, wholeMap, whole.fd(), {}, {}, {}, nullptr), kSuccess);

  // Stopped in pass 1, and again while trimming.
  ImageFile image(dir / "part.img", kMediumBytes, 0);
  const fs::path mapPath = dir / "part.img.map";
  for (const int stopInPass : {1, 3}) {
    RescueMap map(kMediumBytes);
    if (fs::exists(mapPath)) {
      ASSERT_EQ(ReadRescueMap(mapPath, kMediumBytes, map), kSuccess);
    }
    int calls = 0;
    const RescueProgressCallback stop = [&](const RescueProgress& p) {
      return p.pass == stopInPass && ++calls == 5 ? kScanCancelled : 0;
    };
    ASSERT_EQ(RunRescuePasses(Faulty(bytes, bad), 0, map, image.fd(), mapPath, {}, stop, nullptr), kScanCancelled);
  }
  RescueMap map;
  ASSERT_EQ(ReadRescueMap(mapPath, kMediumBytes, map), kSuccess);
  EXPECT_FALSE(map.Complete());
  EXPECT_GT(map.Totals().remaining(), 0u);
  const RescueMap before = map;
  uint64_t readsInFinished = 0;
  const RescueProgressCallback check = [&](const RescueProgress& p) {
    readsInFinished += before.StatusAt(p.position) == RescueStatus::kFinished;
    return 0;
  };
  ASSERT_EQ(RunRescuePasses(Faulty(bytes, bad), 0, map, image.fd(), mapPath, {}, check, nullptr), kSuccess);
  EXPECT_EQ(image.Bytes(), whole.Bytes());
  EXPECT_EQ(Describe(BadBlocks(map)), Describe(BadBlocks(wholeMap)));
  // Only what the map held open was read again.
  EXPECT_EQ(readsInFinished, 0u);
}

TEST(RescueCopyTest, RetriesAfterTheMediumHealsFillTheHoles) {
  test::TempDir dir;
  const std::vector<uint8_t> bytes = test::PatternBytes(kMediumBytes, 6);
  ImageFile image(dir / "a.img", kMediumBytes, 0);
  RescueMap map(kMediumBytes);
  ASSERT_EQ(RunRescuePasses(Faulty(bytes, Sectors(300, 9)), 0, map, image.fd(), {}, {}, {}, nullptr), kSuccess);
  ASSERT_EQ(map.Totals().bad, 9u * 512);
  const MediumPtr healed = std::make_shared<MemoryMedium>(bytes);
  // Bad sectors are tried again only when asked.
  ASSERT_EQ(RunRescuePasses(healed, 0, map, image.fd(), {}, {}, {}, nullptr), kSuccess);
  EXPECT_EQ(map.Totals().bad, 9u * 512);
  ASSERT_EQ(RunRescuePasses(healed, 0, map, image.fd(), {}, RescueOptions{.retries = 1}, {}, nullptr), kSuccess);
  EXPECT_TRUE(map.Complete());
  EXPECT_EQ(image.Bytes(), bytes);
}

TEST(RescueCopyTest, WindowOfALargerMediumInItsOwnSectorSize) {
  test::TempDir dir;
  const std::vector<uint8_t> bytes = test::PatternBytes(kMediumBytes, 7);
  // 4096-byte sectors: a bad 512-byte piece spoils its whole sector.
  const MediumPtr medium = Faulty(bytes, {8 * 10 + 3});
  ImageFile image(dir / "a.img", 64 * 4096, 0);
  RescueMap map(64 * 4096);
  ASSERT_EQ(RunRescuePasses(medium, 8 * 4096, map, image.fd(), {}, RescueOptions{.sectorSize = 4096}, {}, nullptr),
            kSuccess);
  EXPECT_EQ(Describe(BadBlocks(map)), "16+8- ");
  std::vector<uint8_t> expected(bytes.begin() + 8 * 4096, bytes.begin() + 72 * 4096);
  std::fill_n(expected.begin() + 2 * 4096, 4096, 0);
  EXPECT_EQ(image.Bytes(), expected);
}

// Reads touching [hangFrom, hangTo) wait until the medium is released.
class HangingMedium final : public IMedium {
 public:
  HangingMedium(std::vector<uint8_t> bytes, uint64_t hangFrom, uint64_t hangTo)
      : inner_(std::move(bytes)), from_(hangFrom), to_(hangTo) {}
  ~HangingMedium() override { Release(); }
  int32_t ReadAt(uint64_t offset, void* buffer, size_t length, size_t& received) override {
    if (offset < to_ && from_ < offset + length) {
      std::unique_lock lock(mutex_);
      released_.wait(lock, [&] { return free_; });
    }
    return inner_.ReadAt(offset, buffer, length, received);
  }
  void Release() {
    {
      std::lock_guard lock(mutex_);
      free_ = true;
    }
    released_.notify_all();
  }
  uint64_t SizeBytes() const override { return inner_.SizeBytes(); }
  uint32_t LogicalSectorSize() const override { return 512; }
  bool IsBlockDevice() const override { return false; }
  const std::string& Name() const override { return inner_.Name(); }

 private:
  MemoryMedium inner_;
  uint64_t from_, to_;
  std::mutex mutex_;
  std::condition_variable released_;
  bool free_ = false;
};

TEST(RescueCopyTest, AHungReadTimesOutOrIsCancelledAndTheCopyGoesOn) {
  const std::vector<uint8_t> bytes = test::PatternBytes(1 << 20, 8);
  const auto medium = std::make_shared<HangingMedium>(bytes, 4096, 4096 + 512);
  std::vector<uint8_t> out(512);
  {
    TimedReader reader(medium, 100, nullptr);
    EXPECT_EQ(reader.Read(4096, out.data(), 512), ReadOutcome::kTimedOut);
    // The next read gets a worker of its own.
    ASSERT_EQ(reader.Read(0, out.data(), 512), ReadOutcome::kRead);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), bytes.begin()));
    EXPECT_EQ(reader.abandoned(), 1u);
  }
  {
    std::atomic<bool> cancel{false};
    TimedReader reader(medium, 0, &cancel);
    std::thread stopper([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      cancel = true;
    });
    EXPECT_EQ(reader.Read(4096, out.data(), 512), ReadOutcome::kCancelled);
    stopper.join();
  }
  // A whole copy: the hung sector is bad, everything else is read.
  test::TempDir dir;
  ImageFile image(dir / "a.img", bytes.size(), 0);
  RescueMap map(bytes.size());
  ASSERT_EQ(RunRescuePasses(medium, 0, map, image.fd(), {}, RescueOptions{.readTimeoutMs = 100}, {}, nullptr),
            kSuccess);
  EXPECT_EQ(Describe(BadBlocks(map)), "8+1- ");
  medium->Release();
}


// The read helper keeps the medium and its socket and nothing else of the
// program's: a lock left open in it would outlive the program.
TEST(RescueCopyTest, TheReadHelperHoldsOnlyTheMediumOpen) {
  test::TempDir dir;
  const std::vector<uint8_t> bytes = test::PatternBytes(64 * 1024, 9);
  test::WriteFileBytes(dir / "card.img", bytes);
  MediumPtr medium;
  ASSERT_EQ(OpenMediumReadOnly(dir / "card.img", medium), kSuccess);
  const int lock = ::open((dir / "lock").c_str(), O_RDWR | O_CREAT, 0600);  // inheritable, as a lock file is
  ASSERT_GE(lock, 0);
  TimedReader reader(medium, 0, nullptr);
  std::vector<uint8_t> out(512);
  ASSERT_EQ(reader.Read(512, out.data(), 512), ReadOutcome::kRead);
  EXPECT_TRUE(std::equal(out.begin(), out.end(), bytes.begin() + 512));
  std::ifstream children("/proc/self/task/" + std::to_string(::gettid()) + "/children");
  pid_t helper = 0;
  ASSERT_TRUE(children >> helper);
  std::set<std::string> held;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(helper) + "/fd")) {
    std::error_code ec;
    held.insert(fs::read_symlink(fd.path(), ec).string());
  }
  EXPECT_EQ(held.count((dir / "lock").string()), 0u);
  EXPECT_EQ(held.count(fs::canonical(dir / "card.img").string()), 1u);
  ::close(lock);
}

TEST(RescueCopyTest, ARunOfStalledSectorsIsSkippedLikeBadOnesToTheEnd) {
  // More stalled reads than helpers may be left stuck: the helpers end when
  // killed, so the copy goes on to the end and the map names the stall.
  const std::vector<uint8_t> bytes = test::PatternBytes(256 * 1024, 9);
  const auto medium = std::make_shared<HangingMedium>(bytes, 8192, 8192 + 16 * 512);
  test::TempDir dir;
  ImageFile image(dir / "a.img", bytes.size(), 0);
  RescueMap map(bytes.size());
  const RescueOptions options{.readTimeoutMs = 50, .maxAbandonedReads = 2};
  ASSERT_EQ(RunRescuePasses(medium, 0, map, image.fd(), {}, options, {}, nullptr), kSuccess);
  EXPECT_EQ(Describe(BadBlocks(map)), "16+16- ");
  medium->Release();
}

}  // namespace
}  // namespace zelvo
