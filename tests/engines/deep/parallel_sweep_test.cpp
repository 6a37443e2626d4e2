// The parallel sweep (reading threads that screen the sectors ahead) finds
// exactly what the serial sweep finds: the same logs record for record, the
// same folders, the same saved scan, and the same place after a cancel and
// the same end after its resume, on every kind of deep-scan medium.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>

#include "engines/api/engine_factory.h"
#include "engines/deep/deep_coordinator.h"
#include "engines/deep/saved_scans.h"
#include "tests/engines/exfat/exfat_card_fixture.h"
#include "tests/support/image_tools.h"
#include "tests/support/media_samples.h"
#include "tests/support/ntfs_record_builder.h"
#include "tests/support/partitioned_disk.h"
#include "tests/support/test_support.h"

namespace zelvo {
namespace {

namespace fs = std::filesystem;

#define REQUIRE_MEDIA_TOOLS()                                                                     \
  do {                                                                                            \
    if (const std::string why = test::MediaToolsUnavailable(); !why.empty()) GTEST_SKIP() << why; \
  } while (0)

// Everything a deep scan leaves: every file under the data folder but the
// saved-scan list (by path, byte for byte), and the list's entries with
// the data folder taken out of their paths.
struct ScanTrace {
  int32_t result = -1;
  std::map<std::string, std::vector<uint8_t>> files;
  std::vector<std::string> savedScans;
  uint64_t sectorsScreenedOut = 0;

  bool operator==(const ScanTrace& other) const {
    return result == other.result && files == other.files && savedScans == other.savedScans;
  }
};

std::string Relative(const std::string& path, const fs::path& home) {
  const std::string prefix = home.string();
  return path.rfind(prefix, 0) == 0 ? path.substr(prefix.size()) : path;
}

void Collect(const fs::path& home, ScanTrace& trace) {
  for (const auto& entry : fs::recursive_directory_iterator(home)) {
    if (!entry.is_regular_file()) continue;
    // Log names carry the minute they were made in.
    static const std::regex kMinute("_([0-9]+)_[0-9 ]{6,}");
    const std::string name =
        std::regex_replace(fs::relative(entry.path(), home).generic_string(), kMinute, "_$1_<time>");
    if (entry.path().filename() == "config") {
      uint64_t last = 0;
      std::vector<SavedScanEntry> entries;
      EXPECT_TRUE(DecodeSavedScanList(test::ReadFileBytes(entry.path()), last, entries));
      trace.savedScans.push_back("last " + std::to_string(last));
      for (const SavedScanEntry& e : entries) {
        trace.savedScans.push_back(std::to_string(e.startSector) + "+" + std::to_string(e.sectorCount) + " region " +
                                   std::to_string(e.regionStart) + "+" + std::to_string(e.regionLength) + " at " +
                                   std::to_string(e.position) + " done " + std::to_string(e.sectorsDone) +
                                   " found " + std::to_string(e.filesFound) + " in " + Relative(e.folder, home));
      }
      continue;
    }
    trace.files[name] = test::ReadFileBytes(entry.path());
  }
}

int32_t ScanOnce(const fs::path& image, uint32_t threads, int cancelAtReport, uint64_t& screenedOut) {
  auto engine = CreateEngineForImage(image, 'Z', ScanKind::kDeep);
  auto* deep = dynamic_cast<CProfessionalRecovery*>(engine.get());
  EXPECT_NE(deep, nullptr);
  if (deep == nullptr) return -1;
  deep->SetSweepThreads(threads);
  int reports = 0;
  deep->SetCallbacks(
      [&](const ScanProgress& p) {
        return cancelAtReport > 0 && p.weight == kWeightDeepStage && ++reports == cancelAtReport ? kScanCancelled
                                                                                                : 0;
      },
      nullptr, kWeightWhole);
  const int32_t result = deep->Scan(std::nullopt);
  // The listing reads the logs back: the same records in the same order.
  std::vector<FoundFileRecord> root;
  deep->ListFolder(nullptr, 0, root);
  screenedOut += deep->sweepFacts().sectorsScreenedOut;
  return result;
}

// A scan in a data folder of its own; with `cancelAtReport`, cancelled at
// that progress report of the sweep and then resumed to its end.
ScanTrace Scan(const fs::path& image, uint32_t threads, int cancelAtReport) {
  test::ScopedDataHome home;
  ScanTrace trace;
  trace.result = ScanOnce(image, threads, cancelAtReport, trace.sectorsScreenedOut);
  if (cancelAtReport > 0) {
    Collect(home.path(), trace);
    trace.files.clear();  // the logs at the cancel are compared after the resume
    trace.result = ScanOnce(image, threads, 0, trace.sectorsScreenedOut);
  }
  Collect(home.path(), trace);
  return trace;
}

// The serial sweep against reading threads of several counts, a whole scan
// and one cancelled at `cancelAtReport` and resumed.
void ExpectParallelEqualsSerial(const fs::path& image, int cancelAtReport) {
  for (const int cancel : {0, cancelAtReport}) {
    SCOPED_TRACE(cancel == 0 ? "whole scan" : "cancelled at report " + std::to_string(cancel) + ", resumed");
    const ScanTrace serial = Scan(image, 0, cancel);
    ASSERT_EQ(serial.result, 0);
    ASSERT_FALSE(serial.files.empty());
    EXPECT_EQ(serial.sectorsScreenedOut, 0u);
    for (const uint32_t threads : {1u, 3u, 8u}) {
      SCOPED_TRACE(std::to_string(threads) + " reading threads");
      const ScanTrace parallel = Scan(image, threads, cancel);
      // The screen did pass sectors over: the comparison is not of two serial sweeps.
      EXPECT_GT(parallel.sectorsScreenedOut, 0u);
      EXPECT_EQ(parallel.savedScans, serial.savedScans);
      EXPECT_EQ(parallel.result, serial.result);
      ASSERT_EQ(parallel.files.size(), serial.files.size());
      for (const auto& [name, bytes] : serial.files) {
        const auto same = parallel.files.find(name);
        ASSERT_NE(same, parallel.files.end()) << name;
        EXPECT_TRUE(same->second == bytes) << name << " differs";
      }
    }
    if (cancelAtReport == 0) break;
  }
}

const test::MediaSample& Sample(const std::string& extension) { return test::SampleOf(extension); }

// No file system: every sample twice with random bytes between, file
// records and directory blocks across chunk and read-ahead window ends, a
// transport stream right after another file, and random bytes to the end.
TEST(ParallelSweep, RawMediumOfEveryKind) {
  REQUIRE_MEDIA_TOOLS();
  test::TempDir dir;
  std::vector<uint8_t> bytes(64 * 512, 0);
  std::vector<const test::MediaSample*> samples;
  for (const test::MediaSample& sample : test::MediaSamples()) samples.push_back(&sample);
  test::LaySamples(bytes, 0, samples, 3);
  std::reverse(samples.begin(), samples.end());
  test::LaySamples(bytes, bytes.size(), samples, 9, 3);
  const std::vector<uint8_t> noise = test::PatternBytes(3 << 20, 17);
  bytes.insert(bytes.end(), noise.begin(), noise.end());
  const auto put = [&](uint64_t sector, const std::vector<uint8_t>& what) {
    std::copy(what.begin(), what.end(), bytes.begin() + static_cast<std::ptrdiff_t>(sector * 512));
  };
  const uint64_t noiseStart = (bytes.size() - noise.size()) / 512;
  const uint64_t window = noiseStart / 2048 * 2048 + 2048;  // the sweep's windows are 2048 sectors
  uint32_t number = 40;
  for (const uint64_t sector : {window - 1, window + 127, window + 2048 - 1, window + 3000}) {
    put(sector, test::RecordBuilder(1024, number, kRecordInUse)
                    .Resident(kAttrFileName, test::FileNameContent(5, u"clip" + std::u16string(1, u'0' + number % 10) +
                                                                          u".mp4"))
                    .Build(512));
    ++number;
  }
  put(window + 4095, Sample("jpg").bytes);
  test::WriteFileBytes(dir / "raw.img", bytes);
  ExpectParallelEqualsSerial(dir / "raw.img", 5);
}

// A quick-formatted FAT32 card: the old folders and files come from the
// deep FAT engine, the rest is carved.
TEST(ParallelSweep, QuickFormattedFatCard) {
  REQUIRE_MEDIA_TOOLS();
  ZELVO_REQUIRE_TOOL("mkfs.fat");
  ZELVO_REQUIRE_TOOL("mcopy");
  test::TempDir dir;
  const fs::path image = dir / "card.img";
  ASSERT_TRUE(test::MakeFatImage(image, {}));
  const test::FatVolume volume{image};
  for (const char* folder : {"/DCIM", "/DCIM/100MEDIA", "/Videos", "/Videos/Family", "/Music"}) {
    ASSERT_TRUE(test::FatMakeDir(volume, folder));
  }
  for (const test::CardFile& file : test::CardFiles()) {
    ASSERT_TRUE(test::FatWriteFile(volume, file.path, Sample(file.sample).bytes));
  }
  // A folder of long names fills sectors of entries that start no cluster.
  ASSERT_TRUE(test::FatMakeDir(volume, "/Notes"));
  for (int i = 0; i < 24; ++i) {
    ASSERT_TRUE(test::FatWriteFile(volume, "/Notes/a rather long note name " + std::to_string(i) + ".txt",
                                   test::PatternBytes(700, static_cast<uint32_t>(i))));
  }
  ASSERT_TRUE(test::FatDelete(volume, "/Videos/trailer.mkv"));
  ASSERT_TRUE(test::MakeFatImage(image, {}));
  ExpectParallelEqualsSerial(image, 20);
}

// A reformatted NTFS volume: file records found by the sweep.
TEST(ParallelSweep, ReformattedNtfsVolume) {
  REQUIRE_MEDIA_TOOLS();
  ZELVO_REQUIRE_TOOL("mkntfs");
  test::TempDir dir;
  const fs::path image = dir / "ntfs.img";
  ASSERT_TRUE(test::MakeNtfsImage(image, {.volumeBytes = 16 << 20}));
  {
    std::optional<test::NtfsMount> mount;
    ZELVO_MOUNT_NTFS(mount, image, dir / "mnt");
    test::WriteCardFilesUnder(mount->Dir());
    ASSERT_TRUE(mount->Unmount());
  }
  ASSERT_TRUE(test::MakeNtfsImage(image, {.volumeBytes = 16 << 20}));
  ExpectParallelEqualsSerial(image, 10);
}

// An exFAT card formatted over its files: entry sets found by the sweep.
TEST(ParallelSweep, ReformattedExfatCard) {
  REQUIRE_MEDIA_TOOLS();
  test::TempDir dir;
  const fs::path image = dir / "exfat.img";
  {
    std::optional<test::ExfatCard> card;
    const test::ExfatCardOptions options{64 << 20, 512, 32768, true};
    ZELVO_MAKE_EXFAT_CARD(card, image, options, dir / "mnt");
    test::WriteCameraCard(card->Dir(), options.clusterBytes);
    ASSERT_TRUE(card->Reformat());
    card->Detach();
  }
  ExpectParallelEqualsSerial(image, 10);
}

}  // namespace
}  // namespace zelvo
