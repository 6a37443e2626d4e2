// The deep scan coordinator with a stand-in quick engine: free-space sweeps,
// the merged search, and how the quick stage takes part in saved scans.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "engines/deep/deep_coordinator.h"
#include "engines/store/result_store.h"
#include "engines/deep/saved_scans.h"
#include "tests/support/fault_medium.h"
#include "tests/support/media_samples.h"
#include "tests/support/test_support.h"

namespace zelvo {
namespace {

// In sectors from the start of the medium; {100, 300} covers sectors 100 to 399.
struct Extent {
  uint64_t start;
  uint64_t length;
};

// A quick engine with a fixed free-space map and fixed search results. Its
// scan writes a "Fast_" log, as the real ones do, and remembers the name it
// was asked to reload.
class StandInQuickEngine final : public IFileRecoveryParse {
 public:
  std::vector<Extent> freeExtents;
  bool hasMap = true;
  int32_t scanResult = 0;
  std::vector<FoundFileRecord> searchResults;
  // Two layers keep three cases apart: empty means Scan was not called, a value holding nullopt
  // means a fresh scan, and a value holding a string is the log to reload.
  std::optional<std::optional<std::string>> scannedWith;
  int32_t weightSeen = -1;

  int32_t SetCallbacks(ProgressCallback, RecoverProgressCallback, int32_t weight) override {
    weightSeen = weight;
    return 0;
  }
  int32_t BuildClusterMap() override { return hasMap ? 0 : 1; }
  // `start` is both the search position and the result: the first listed extent beginning at or
  // after it is returned, so with {100, 300} and {1000, 50} a start of 400 yields 1000 and 50. The
  // list must be ascending, and a caller has to move `start` on, or it gets the same extent again.
  int32_t NextFreeExtent(uint64_t& start, uint64_t& length) override {
    for (const Extent& extent : freeExtents) {
      if (extent.start >= start) {
        start = extent.start;
        length = extent.length;
        return 1;
      }
    }
    return 0;
  }
  int32_t Scan(const std::optional<std::string>& savedLogName) override {
    scannedWith = savedLogName;
    if (!savedLogName) store_.Open(MakeLogName(kFastLogPrefix, 0));
    return scanResult;
  }
  int32_t SearchFiles(std::string_view, std::vector<FoundFileRecord>& out) override {
    out = searchResults;
    return 1;
  }

 private:
  CScanResultStore store_;
};

// The engine owns the quick engine and `quick` only points at it, so it is good no longer than
// `engine` is. The callbacks set by OpenRig hold a reference to the rig, which must stay in place.
struct Rig {
  StandInQuickEngine* quick = nullptr;
  std::unique_ptr<CProfessionalRecovery> engine;
  std::vector<ScanProgress> progress;
};

// Opens a coordinator on `medium` whose quick engine `setUp` prepares.
void OpenRig(Rig& rig, MediumPtr medium, std::function<void(StandInQuickEngine&)> setUp) {
  rig.engine = std::make_unique<CProfessionalRecovery>(
      [&rig, setUp](MediumPtr, const MediumOrigin&, uint64_t, uint64_t, VolumeLetter) {
        // setUp runs before the coordinator gets the engine, and the raw pointer is taken before
        // the move leaves the local one null.
        auto quick = std::make_unique<StandInQuickEngine>();
        setUp(*quick);
        rig.quick = quick.get();
        return std::unique_ptr<IFileRecoveryParse>(std::move(quick));
      });
  // Rigs opened on one medium present the same origin, range and letter, and the resume tests
  // expect the second rig to find the first one's saved scan.
  MediumOrigin origin;
  origin.imagePath = "/stand-in/medium.img";
  EXPECT_EQ(rig.engine->OpenMedium(medium, origin, 0, medium->SizeBytes() / 512, 'Q'), 0);
  rig.engine->SetCallbacks([&rig](const ScanProgress& p) { rig.progress.push_back(p); return 0; }, nullptr,
                           kWeightWhole);
}

// A medium of random bytes with a JPEG laid at each of `sectors`.
std::vector<uint8_t> MediumWithJpegsAt(const std::vector<uint64_t>& sectors, uint64_t totalSectors,
                                       const test::MediaSample& jpeg) {
  std::vector<uint8_t> bytes = test::PatternBytes(totalSectors * 512, 9);
  for (const uint64_t sector : sectors) {
    std::copy(jpeg.bytes.begin(), jpeg.bytes.end(), bytes.begin() + static_cast<std::ptrdiff_t>(sector * 512));
    // Rounds the JPEG's end up to a sector boundary and zeroes the rest of that sector. A
    // 1000-byte JPEG at sector 0 gives (1000 + 511) / 512 * 512 = 1024, so bytes 1000 to 1023 are
    // cleared. Callers must leave room for it before the next listed sector and the medium's end.
    const size_t end = (sector * 512 + jpeg.bytes.size() + 511) / 512 * 512;
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(sector * 512 + jpeg.bytes.size()),
              bytes.begin() + static_cast<std::ptrdiff_t>(end), 0);
  }
  return bytes;
}

const test::MediaSample& Jpeg() {
  for (const test::MediaSample& sample : test::MediaSamples()) {
    if (sample.extension == "jpg") return sample;
  }
  static test::MediaSample none;
  // A fatal assertion can't be used in a function that returns a value, so the test is marked
  // failed but runs on with an empty sample.
  ADD_FAILURE() << "no jpg sample";
  return none;
}

// This has to be a macro: GTEST_SKIP returns from the function it stands in, so from a helper the
// test body would carry on.
#define REQUIRE_MEDIA_TOOLS()                                                                    \
  do {                                                                                           \
    if (const std::string why = test::MediaToolsUnavailable(); !why.empty()) GTEST_SKIP() << why; \
  } while (0)

// The JPEGs in allocated space are as intact as those in the free regions, so their absence from
// the listing proves that the sweep never went there.
TEST(DeepCoordinator, FreeSpaceModeSweepsOnlyTheFreeRegions) {
  REQUIRE_MEDIA_TOOLS();
  test::ScopedDataHome home;
  // JPEGs inside the free regions and in allocated space between them.
  const std::vector<Extent> free = {{100, 300}, {1000, 50}, {1500, 700}};
  const std::vector<uint64_t> inFree = {100, 1020, 1600};
  const std::vector<uint64_t> allocated = {20, 500, 1200};
  std::vector<uint64_t> all = inFree;
  all.insert(all.end(), allocated.begin(), allocated.end());
  auto medium = std::make_shared<MemoryMedium>(MediumWithJpegsAt(all, 2400, Jpeg()));

  Rig rig;
  OpenRig(rig, medium, [&](StandInQuickEngine& quick) { quick.freeExtents = free; });
  ASSERT_EQ(rig.engine->Scan(std::nullopt), 0);
  EXPECT_EQ(rig.quick->weightSeen, kWeightQuickStage);
  EXPECT_TRUE(rig.engine->sweepFacts().freeSpaceMode);
  EXPECT_EQ(rig.engine->sweepFacts().totalSectors, 1050u);
  EXPECT_EQ(rig.engine->sweepFacts().sectorsDone, 1050u);
  // The last report is not held to this total. Writing i + 1 < size() also keeps the loop from
  // running when there are no reports, where size() - 1 would wrap.
  for (size_t i = 0; i + 1 < rig.progress.size(); ++i) EXPECT_EQ(rig.progress[i].totalSectors, 1050u);

  std::vector<FoundFileRecord> root;
  rig.engine->ListFolder(nullptr, 0, root);
  std::vector<uint64_t> locations;
  for (const FoundFileRecord& record : root) locations.push_back(record.location);
  std::sort(locations.begin(), locations.end());
  EXPECT_EQ(locations, inFree);
}

// An empty free-space map and a map that can't be built must lead to the same fallback, a sweep of
// all 1000 sectors.
TEST(DeepCoordinator, AQuickEngineWithoutFreeRegionsMeansTheWholeRange) {
  REQUIRE_MEDIA_TOOLS();
  test::ScopedDataHome home;
  auto medium = std::make_shared<MemoryMedium>(MediumWithJpegsAt({30, 700}, 1000, Jpeg()));
  for (const bool hasMap : {true, false}) {
    Rig rig;
  OpenRig(rig, medium, [&](StandInQuickEngine& quick) { quick.hasMap = hasMap; });
    ASSERT_EQ(rig.engine->Scan(std::nullopt), 0);
    EXPECT_FALSE(rig.engine->sweepFacts().freeSpaceMode);
    EXPECT_EQ(rig.engine->sweepFacts().totalSectors, 1000u);
    std::vector<FoundFileRecord> root;
    rig.engine->ListFolder(nullptr, 0, root);
    EXPECT_EQ(root.size(), 2u);
  }
}

// A quick FAT record whose first cluster starts at absolute `sector`.
FoundFileRecord FatFileAt(uint64_t sector, const std::string& name, uint64_t partitionStart = 0) {
  FoundFileRecord record = EmptyRecord();
  record.engineKind = static_cast<uint32_t>(EngineKind::kQuickFat);
  record.state = 1;
  record.clusterBytes = 4 * 512;
  record.dataStart = 40;
  record.partitionStart = partitionStart;
  // `sector` must be at least partitionStart + 40 and lie on a 4-sector cluster boundary, or the
  // subtraction wraps or the division rounds down. Clusters are numbered from 2 at the start of
  // the data area: sector 200 with partitionStart 0 gives relative 160 and cluster 160 / 4 + 2 =
  // 42.
  const uint64_t relative = sector - partitionStart - record.dataStart;
  record.firstCluster = static_cast<uint32_t>(relative / 4 + 2);
  record.SetName(name);
  return record;
}

// The same JPEG is planted at each sector, so whether its carved copy is listed depends on the
// quick find given for that sector. Sectors 400, 440 and 480 are 40 apart, so the sample has to
// fit in 20,480 bytes.
TEST(DeepCoordinator, MergedSearchDropsCarvedCopiesOfFilesTheFileSystemFound) {
  REQUIRE_MEDIA_TOOLS();
  test::ScopedDataHome home;
  // Carved JPEGs at cluster starts (40 + 4k); the quick engine knows files there.
  struct Case {
    uint64_t sector;
    const char* quickName;  // null: nothing else starts there
    uint32_t quickState;
    VolumeLetter quickVolume;
    bool carvedListed;
  };
  const Case cases[] = {
      {40, "HOLIDAY.JPG", kStateGood, 'Q', false},   // same extension, any case
      {200, "thumb.thm", kStateGood, 'Q', false},    // a camera thumbnail is the JPEG itself
      {400, "clip.mov", kStateDamaged, 'Q', true},   // its header is not there: other data, both stay
      {440, "MOVIE.MPG", kStateGood, 'Q', false},    // whatever kind the carver took it for
      {480, "HOLIDAY.JPG", kStateGood, 'R', true},   // a find on another volume
      {600, nullptr, kStateGood, 'Q', true},         // only carved
  };
  std::vector<uint64_t> sectors;
  std::vector<FoundFileRecord> quickFinds;
  for (const Case& c : cases) {
    sectors.push_back(c.sector);
    // The sector is already pushed, so the JPEG is planted even when no quick find goes with it.
    if (!c.quickName) continue;
    quickFinds.push_back(FatFileAt(c.sector, c.quickName));
    quickFinds.back().state = c.quickState;
    quickFinds.back().volumeLetter = c.quickVolume;
  }
  auto medium = std::make_shared<MemoryMedium>(MediumWithJpegsAt(sectors, 1000, Jpeg()));
  Rig rig;
  OpenRig(rig, medium, [&](StandInQuickEngine& quick) {
    quick.hasMap = false;
    quick.searchResults = quickFinds;
  });
  ASSERT_EQ(rig.engine->Scan(std::nullopt), 0);

  std::vector<FoundFileRecord> found;
  ASSERT_EQ(rig.engine->SearchFiles("*.jpg|*.thm|*.mov|*.mpg|", found), 1);
  std::map<std::string, int> names;
  for (const FoundFileRecord& record : found) ++names[std::string(record.Name())];
  for (const Case& c : cases) {
    // Carved files are named after their first sector, as in "40.jpg". Looking up a name that was
    // not counted inserts it with 0, which is the count expected for a dropped copy.
    const std::string carvedName = std::to_string(c.sector) + ".jpg";
    EXPECT_EQ(names[carvedName], c.carvedListed ? 1 : 0) << carvedName;
    if (c.quickName) {
      // At least one rather than exactly one, because HOLIDAY.JPG serves two cases and is counted
      // twice.
      EXPECT_GE(names[c.quickName], 1) << c.quickName;
    }
  }
  // Files before folders, names without regard to case.
  EXPECT_TRUE(std::is_sorted(found.begin(), found.end(), RecordOrderLess));
}

TEST(DeepCoordinator, FirstSectorOfFileSystemFinds) {
  // The sector passed here has no effect, because the cluster worked out from it is overwritten on
  // the next line.
  FoundFileRecord root = FatFileAt(40, "A.JPG", 2048);
  root.firstCluster = 0;  // the FAT12/16 root area, 32 sectors before cluster 2
  const std::vector<std::pair<FoundFileRecord, std::optional<uint64_t>>> cases = {
      {FatFileAt(2048 + 40 + 8, "B.JPG", 2048), 2048 + 40 + 8},
      {root, 2048 + 40 - 32},
      {[] {
         FoundFileRecord carved = EmptyRecord();
         carved.engineKind = static_cast<uint32_t>(EngineKind::kCarved);
         return carved;
       }(),
       std::nullopt},
  };
  // None of the records is an NTFS one, so an engine that was never opened will do here.
  CProfessionalNtfsRecovery ntfs;
  for (const auto& [record, expected] : cases) {
    uint64_t sector = 0;
    const bool known = FoundFileFirstSector(record, 512, ntfs, sector);
    EXPECT_EQ(known, expected.has_value()) << record.Name();
    if (expected) {
      EXPECT_EQ(sector, *expected) << record.Name();
    }
  }
  EXPECT_TRUE(CarvedDuplicates("jpg", "JPG"));
  EXPECT_TRUE(CarvedDuplicates("jpg", "THM"));
  EXPECT_FALSE(CarvedDuplicates("avi", "mov"));
  // The order of the arguments matters, carved extension first: a carved jpg counts as a copy of a
  // found thm, but a carved thm does not count as a copy of a found jpg.
  EXPECT_FALSE(CarvedDuplicates("thm", "jpg"));
}

// A cancel in the quick stage ends the scan before the sweep, so no number is used up, no entry
// saved and nothing carved.
TEST(DeepCoordinator, AQuickStageThatStopsTheScanGivesTheScanNumberBack) {
  test::ScopedDataHome home;
  auto medium = std::make_shared<MemoryMedium>(test::PatternBytes(256 * 512, 1));
  Rig rig;
  OpenRig(rig, medium, [](StandInQuickEngine& quick) { quick.scanResult = kScanCancelled; });
  EXPECT_EQ(rig.engine->Scan(std::nullopt), kScanCancelled);
  EXPECT_EQ(GetSavedScanList().lastScanNumber(), 0u);
  EXPECT_TRUE(GetSavedScanList().entries().empty());
  EXPECT_EQ(rig.engine->carver().GetFoundCount(), 0u);

  // The next scan takes number 1 and records it.
  Rig again;
  OpenRig(again, medium, [](StandInQuickEngine&) {});
  ASSERT_EQ(again.engine->Scan(std::nullopt), 0);
  EXPECT_EQ(GetSavedScanList().lastScanNumber(), 1u);
  ASSERT_EQ(GetSavedScanList().entries().size(), 1u);
}

TEST(DeepCoordinator, AResumedScanHandsTheQuickEngineItsFastLog) {
  test::ScopedDataHome home;
  auto medium = std::make_shared<MemoryMedium>(test::PatternBytes(2048 * 512, 1));
  int reports = 0;
  Rig first;
  OpenRig(first, medium, [](StandInQuickEngine& quick) { quick.hasMap = false; });
  // Replaces the callback from OpenRig. The weight is tested first, so && counts deep-stage
  // reports only, and the fourth of them cancels the scan.
  first.engine->SetCallbacks([&](const ScanProgress& p) { return p.weight == kWeightDeepStage && ++reports == 4 ? kScanCancelled : 0; },
                             nullptr, kWeightWhole);
  ASSERT_EQ(first.engine->Scan(std::nullopt), kScanCancelled);
  ASSERT_TRUE(first.quick->scannedWith.has_value());
  EXPECT_FALSE(first.quick->scannedWith->has_value());

  Rig second;
  OpenRig(second, medium, [](StandInQuickEngine& quick) { quick.hasMap = false; });
  ASSERT_TRUE(second.engine->resumable());
  EXPECT_EQ(second.engine->resumeEntry().sectorsDone, 4u * 128);
  // The caller passes nullopt for a resumed scan too; the log name that reaches the quick engine
  // comes from the coordinator.
  ASSERT_EQ(second.engine->Scan(std::nullopt), 0);
  ASSERT_TRUE(second.quick->scannedWith.has_value() && second.quick->scannedWith->has_value());
  EXPECT_EQ(second.quick->scannedWith->value().rfind(kFastLogPrefix, 0), 0u);
  EXPECT_EQ(second.engine->sweepFacts().sectorsDone, 2048u);
  EXPECT_EQ(second.progress.front().sectorsDone, 5u * 128);
}


// A medium that stops answering from byte `cutoff` on (unplugged), until it
// is plugged in again.
class VanishingMedium final : public IMedium {
 public:
  VanishingMedium(std::vector<uint8_t> bytes, uint64_t cutoff) : inner_(std::move(bytes)), cutoff_(cutoff) {}
  int32_t ReadAt(uint64_t offset, void* buffer, size_t length, size_t& received) override {
    received = 0;
    // A read fails as a whole when any part of it lies past the cutoff. With the cutoff at sector
    // 1024, a 128-sector read at 896 ends exactly on it and succeeds, while the next one, at 1024,
    // fails.
    if (!present && offset + length > cutoff_) return kErrorDeviceGone;
    return inner_.ReadAt(offset, buffer, length, received);
  }
  uint64_t SizeBytes() const override { return inner_.SizeBytes(); }
  uint32_t LogicalSectorSize() const override { return 512; }
  bool IsBlockDevice() const override { return false; }
  const std::string& Name() const override { return inner_.Name(); }
  bool present = false;

 private:
  MemoryMedium inner_;
  uint64_t cutoff_;
};

TEST(DeepCoordinator, AMediumThatStopsAnsweringEndsTheSweepWhereItStoppedAndResumesThere) {
  REQUIRE_MEDIA_TOOLS();
  test::ScopedDataHome home;
  // JPEGs before and after the place where the medium goes away.
  auto medium = std::make_shared<VanishingMedium>(MediumWithJpegsAt({100, 1500}, 2048, Jpeg()), 1024 * 512);
  Rig first;
  OpenRig(first, medium, [](StandInQuickEngine& quick) { quick.hasMap = false; });
  EXPECT_EQ(first.engine->Scan(std::nullopt), kErrorDeviceGone);
  const auto& facts = first.engine->sweepFacts();
  EXPECT_EQ(facts.stopError, kErrorDeviceGone);
  EXPECT_EQ(facts.stoppedAtSector, 1024u);
  EXPECT_EQ(facts.sectorsNotRead, 1024u);
  EXPECT_EQ(first.engine->carver().GetFoundCount(), 1u);
  std::vector<ScanNotice> notices;
  first.engine->CollectScanNotices(notices);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].offset, 1024u * 512);
  EXPECT_TRUE(notices[0].filesMissing);
  // Plugged in again: the next scan goes on from there, not from the start.
  medium->present = true;
  Rig second;
  OpenRig(second, medium, [](StandInQuickEngine& quick) { quick.hasMap = false; });
  ASSERT_TRUE(second.engine->resumable());
  EXPECT_EQ(second.engine->resumeEntry().sectorsDone, 1024u);
  ASSERT_EQ(second.engine->Scan(std::nullopt), 0);
  EXPECT_EQ(second.progress.front().sectorsDone, 1024u + 128);
  std::vector<FoundFileRecord> carved;
  // The resumed sweep starts past sector 100, so finding the JPEG there as well shows that the
  // first scan's results were reloaded from the saved scan.
  second.engine->SearchFiles("*.jpg|", carved);
  std::set<uint64_t> starts;
  for (const FoundFileRecord& record : carved) starts.insert(record.location);
  EXPECT_EQ(starts, (std::set<uint64_t>{100, 1500}));
}

// Unlike a cancel, a read error in the quick stage does not end the scan: all 256 sectors are
// swept, and the error is kept in the sweep facts.
TEST(DeepCoordinator, AQuickStageThatFailsToReadStillSweeps) {
  test::ScopedDataHome home;
  auto medium = std::make_shared<MemoryMedium>(test::PatternBytes(256 * 512, 1));
  Rig rig;
  OpenRig(rig, medium, [](StandInQuickEngine& quick) {
    quick.scanResult = kErrorIoDevice;
    quick.hasMap = false;
  });
  EXPECT_EQ(rig.engine->Scan(std::nullopt), kSuccess);
  EXPECT_EQ(rig.engine->sweepFacts().sectorsDone, 256u);
  EXPECT_EQ(rig.engine->sweepFacts().quickStageError, kErrorIoDevice);
}


TEST(DeepCoordinator, ABadSectorCostsTheSweepThatSectorNotItsChunk) {
  REQUIRE_MEDIA_TOOLS();
  test::ScopedDataHome home;
  auto inner = std::make_shared<MemoryMedium>(MediumWithJpegsAt({100}, 2048, Jpeg()));
  test::FaultPlan plan;
  plan.badSectors = {50};  // in the JPEG's 64 KiB chunk, before it
  auto medium = GuardMediumReads(std::make_shared<test::FaultInjectingMedium>(inner, plan), {});
  Rig rig;
  OpenRig(rig, medium, [](StandInQuickEngine& quick) { quick.hasMap = false; });
  ASSERT_EQ(rig.engine->Scan(std::nullopt), kSuccess);
  // Sector 100 shares the chunk of sectors 0 to 127 with the bad one, so this find proves the rest
  // of the chunk was read.
  EXPECT_EQ(rig.engine->carver().GetFoundCount(), 1u);
  std::vector<ScanNotice> notices;
  rig.engine->CollectScanNotices(notices);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].offset, 50u * 512);
  EXPECT_EQ(notices[0].error, kErrorIoDevice);
}

}  // namespace
}  // namespace zelvo
