// Scans and recoveries over a medium that fails: bad sectors in the file
// system's metadata or in file data, short reads, and a medium that dies
// part-way. Every scan must finish with what it could read and a defined
// result; a file that crosses a bad sector fails alone.
#include <gtest/gtest.h>

#include <optional>
#include <set>

#include "engines/api/engine_factory.h"
#include "engines/recovery/recover_naming.h"
#include "tests/support/fault_medium.h"
#include "tests/support/image_tools.h"
#include "tests/support/test_support.h"

namespace zelvo {
namespace {

namespace fs = std::filesystem;

struct Outcome {
  int32_t scanResult = -1;
  std::vector<FoundFileRecord> found;
  std::vector<int32_t> recoverResults;
};

Outcome ScanAndRecover(MediumPtr medium, ScanKind kind, const fs::path& out) {
  Outcome outcome;
  MediumOrigin origin;
  origin.imagePath = medium->Name();
  auto engine = CreateEngineForMedium(medium, origin, 0, medium->SizeBytes() / 512, 1, kind);
  if (!engine) return outcome;
  engine->SetCallbacks([](const ScanProgress&) { return 0; }, nullptr, kWeightWhole);
  outcome.scanResult = engine->Scan(std::nullopt);
  engine->SearchFiles("*.bin|*.txt|*.jpg|", outcome.found);
  fs::create_directories(out);
  for (const FoundFileRecord& record : outcome.found) {
    outcome.recoverResults.push_back(
        engine->RecoverFile(record, RecoverDestinationPath(out, record.Name()), CountSeparators(out)));
  }
  return outcome;
}

class FaultyMediumScan : public ::testing::Test {
 protected:
  // A FAT16 volume with three deleted files of 40 KiB in a folder.
  void SetUp() override {
    image_ = dir_ / "fat.img";
    ASSERT_TRUE(test::MakeFatImage(image_, {.fatBits = 16, .volumeBytes = 16 << 20, .sectorsPerCluster = 4}));
    const test::FatVolume volume{image_};
    ASSERT_TRUE(test::FatMakeDir(volume, "/Clips"));
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(test::FatWriteFile(volume, "/Clips/part" + std::to_string(i) + ".bin", test::PatternBytes(40960, i)));
    }
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(test::FatDelete(volume, "/Clips/part" + std::to_string(i) + ".bin"));
    ASSERT_EQ(OpenMediumReadOnly(image_, inner_), kSuccess);
    clean_ = ScanAndRecover(inner_, ScanKind::kQuick, dir_ / "clean");
    ASSERT_EQ(clean_.scanResult, 0);
    ASSERT_EQ(clean_.found.size(), 3u);
  }

  Outcome Faulty(const test::FaultPlan& plan, ScanKind kind, const std::string& out) {
    return ScanAndRecover(std::make_shared<test::FaultInjectingMedium>(inner_, plan), kind, dir_ / out);
  }

  test::TempDir dir_;
  test::ScopedDataHome dataHome_;
  fs::path image_;
  MediumPtr inner_;
  Outcome clean_;
};

TEST_F(FaultyMediumScan, BadDataSectorFailsOnlyTheFileItHits) {
  // The first data sector of the second file, from its record.
  const FoundFileRecord& victim = clean_.found[1];
  const uint64_t sector = victim.partitionStart + victim.dataStart +
                          uint64_t{victim.firstCluster - 2} * (victim.clusterBytes / 512);
  test::FaultPlan plan;
  plan.badSectors = {sector + 3};
  for (ScanKind kind : {ScanKind::kQuick, ScanKind::kDeep}) {
    const Outcome outcome = Faulty(plan, kind, kind == ScanKind::kQuick ? "quick" : "deep");
    EXPECT_EQ(outcome.scanResult, 0);
    size_t failed = 0;
    size_t recovered = 0;
    for (int32_t result : outcome.recoverResults) (result == 0 ? recovered : failed)++;
    EXPECT_GE(failed, 1u);
    EXPECT_GE(recovered, 2u);
  }
}

TEST_F(FaultyMediumScan, UnreadableMetadataOrDyingMediumEndsWithADefinedResult) {
  struct Case {
    const char* what;
    test::FaultPlan plan;
  };
  test::FaultPlan badFat, badRoot, shortReads, dying;
  badFat.badSectors = {1, 2, 3};  // the first FAT sectors right after the boot sector
  for (uint64_t s = 0; s < 2048; ++s) badRoot.badSectors.insert(s + 1);
  shortReads.maxBytesPerRead = 1000;
  dying.failAfterReads = 4;
  const Case cases[] = {{"bad FAT", badFat}, {"bad metadata area", badRoot},
                        {"short reads", shortReads}, {"dies after four reads", dying}};
  for (const Case& c : cases) {
    for (ScanKind kind : {ScanKind::kQuick, ScanKind::kDeep}) {
      SCOPED_TRACE(std::string(c.what) + (kind == ScanKind::kQuick ? " quick" : " deep"));
      const Outcome outcome = Faulty(c.plan, kind, "out");
      // Either no engine (the head was unreadable) or a scan that returned.
      EXPECT_TRUE(outcome.scanResult == -1 || outcome.scanResult >= 0) << outcome.scanResult;
      EXPECT_LE(outcome.found.size(), 6u);
    }
  }
  // Short reads lose nothing: the same files come back.
  test::FaultPlan onlyShort;
  onlyShort.maxBytesPerRead = 1000;
  const Outcome outcome = Faulty(onlyShort, ScanKind::kQuick, "short");
  EXPECT_EQ(outcome.found.size(), clean_.found.size());
  for (int32_t result : outcome.recoverResults) EXPECT_EQ(result, 0);
}

TEST(FaultyNtfsScan, BadMftSectorsShortReadsAndADyingMediumEndWithADefinedResult) {
  test::TempDir dir;
  test::ScopedDataHome dataHome;
  const fs::path image = dir / "ntfs.img";
  ASSERT_TRUE(test::MakeNtfsImage(image, {.volumeBytes = 16 << 20}));
  {
    std::optional<test::NtfsMount> mount;
    fs::create_directories(dir / "mnt");
    ZELVO_MOUNT_NTFS(mount, image, dir / "mnt");
    for (int i = 0; i < 40; ++i) {
      test::WriteFileBytes(dir / "mnt" / ("f" + std::to_string(i) + ".bin"), test::PatternBytes(5000, i));
    }
    for (int i = 0; i < 40; i += 2) fs::remove(dir / "mnt" / ("f" + std::to_string(i) + ".bin"));
    ASSERT_TRUE(mount->Unmount());
  }
  MediumPtr inner;
  ASSERT_EQ(OpenMediumReadOnly(image, inner), kSuccess);
  const Outcome clean = ScanAndRecover(inner, ScanKind::kQuick, dir / "clean");
  ASSERT_EQ(clean.scanResult, 0);
  ASSERT_EQ(clean.found.size(), 20u);
  // The MFT's sectors, from where the scan says the records are.
  std::set<uint64_t> mftSectors;
  for (const FoundFileRecord& record : clean.found) mftSectors.insert(record.location);
  test::FaultPlan badRecords, shortReads, dying;
  badRecords.badSectors = {*mftSectors.begin(), *mftSectors.rbegin()};
  shortReads.maxBytesPerRead = 1000;
  dying.failAfterReads = 10;
  for (const test::FaultPlan* plan : {&badRecords, &shortReads, &dying}) {
    for (ScanKind kind : {ScanKind::kQuick, ScanKind::kDeep}) {
      const Outcome outcome =
          ScanAndRecover(std::make_shared<test::FaultInjectingMedium>(inner, *plan), kind, dir / "out");
      EXPECT_TRUE(outcome.scanResult == -1 || outcome.scanResult >= 0) << outcome.scanResult;
      if (plan == &shortReads) {
        EXPECT_GE(outcome.found.size(), 20u);
      }
    }
  }
}

}  // namespace
}  // namespace zelvo
