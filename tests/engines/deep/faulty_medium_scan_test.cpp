// Scans and recoveries over a medium that fails: bad sectors in the file
// system's metadata or in file data, short reads, and a medium that dies
// part-way. Every scan must finish with what it could read and a defined
// result; a file that crosses a bad sector fails alone.
#include <gtest/gtest.h>

#include <optional>
#include <map>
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

// Each found file's name with the result of its recovery, in name order.
std::string Results(const Outcome& outcome) {
  std::map<std::string, std::vector<int32_t>> byName;
  for (size_t i = 0; i < outcome.found.size(); ++i) {
    byName[std::string(outcome.found[i].Name())].push_back(outcome.recoverResults[i]);
  }
  std::string text = "scan " + std::to_string(outcome.scanResult) + ":";
  for (const auto& [name, results] : byName) {
    for (int32_t result : results) text += " " + name + "=" + std::to_string(result);
  }
  return text;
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
    EXPECT_EQ(Results(outcome), "scan 0: !art0.bin=0 !art1.bin=1117 !art2.bin=0") << (kind == ScanKind::kQuick);
  }
}

TEST_F(FaultyMediumScan, UnreadableMetadataOrDyingMediumEndsWithADefinedResult) {
  struct Case {
    const char* what;
    test::FaultPlan plan;
    std::string results;  // for both scan kinds
  };
  test::FaultPlan badFat, badRoot, shortReads, dying;
  badFat.badSectors = {1, 2, 3};  // the first FAT sectors right after the boot sector
  for (uint64_t s = 0; s < 2048; ++s) badRoot.badSectors.insert(s + 1);
  shortReads.maxBytesPerRead = 1000;
  dying.failAfterReads = 4;
  // A first FAT that cannot be read is read from its second copy; with
  // both FATs and the root gone nothing is listed, but the scans still run
  // (and say what they could not read). Short reads lose nothing.
  const Case cases[] = {{"bad FAT", badFat, "scan 0: !art0.bin=0 !art1.bin=0 !art2.bin=0"},
                        {"bad metadata area", badRoot, "scan 0:"},
                        {"short reads", shortReads, "scan 0: !art0.bin=0 !art1.bin=0 !art2.bin=0"},
                        {"dies after four reads", dying, "scan 0:"}};
  for (const Case& c : cases) {
    for (ScanKind kind : {ScanKind::kQuick, ScanKind::kDeep}) {
      SCOPED_TRACE(std::string(c.what) + (kind == ScanKind::kQuick ? " quick" : " deep"));
      EXPECT_EQ(Results(Faulty(c.plan, kind, "out")), c.results);
    }
  }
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
  // A bad MFT sector loses the records it holds, and the quick scan says
  // that a read failed (the deep scan sweeps on past it); short reads lose
  // nothing; a medium that dies after the table was read fails every copy
  // with the device's error.
  std::string allWhole, allFail, withoutBad;
  std::map<std::string, bool> names;
  for (const FoundFileRecord& record : clean.found) {
    names[std::string(record.Name())] = badRecords.badSectors.count(record.location) != 0;
  }
  for (const auto& [name, bad] : names) {
    allWhole += " " + name + "=0";
    allFail += " " + name + "=1117";
    if (!bad) withoutBad += " " + name + "=0";
  }
  const struct {
    const test::FaultPlan* plan;
    std::string quickScan, results;
  } cases[] = {{&badRecords, "scan 1117:", withoutBad},
               {&shortReads, "scan 0:", allWhole},
               {&dying, "scan 0:", allFail}};
  for (const auto& c : cases) {
    for (ScanKind kind : {ScanKind::kQuick, ScanKind::kDeep}) {
      const Outcome outcome =
          ScanAndRecover(std::make_shared<test::FaultInjectingMedium>(inner, *c.plan), kind, dir / "out");
      EXPECT_EQ(Results(outcome), (kind == ScanKind::kQuick ? c.quickScan : "scan 0:") + c.results)
          << (kind == ScanKind::kQuick ? "quick" : "deep");
    }
  }
}

}  // namespace
}  // namespace zelvo
