// Carving files out of a raw image with no file system, through the deep
// scan coordinator and the carving engine, and copying them back out.
#include <gtest/gtest.h>

#include <map>

#include "engines/carving/carving_engine.h"
#include "engines/deep/deep_coordinator.h"
#include "engines/recovery/recover_naming.h"
#include "engines/deep/saved_scans.h"
#include "engines/carving/signature_catalogue.h"
#include "tests/support/fault_medium.h"
#include "tests/support/media_samples.h"
#include "tests/support/test_support.h"

namespace zelvo {
namespace {

using test::LaySamples;
using test::MediaSamples;
using test::PlacedFile;

// This is a macro because GTEST_SKIP returns from the function it stands in; inside a helper
// function it would leave the helper and the test would run on. The do/while makes it a single
// statement that takes a semicolon.
#define REQUIRE_MEDIA_TOOLS()                                                       \
  do {                                                                              \
    if (const std::string why = test::MediaToolsUnavailable(); !why.empty()) GTEST_SKIP() << why; \
  } while (0)

// The pointers refer into the list that MediaSamples() hands out and own nothing, so they are good
// only as long as that list stays in place.
std::vector<const test::MediaSample*> AllSamples() {
  std::vector<const test::MediaSample*> all;
  for (const test::MediaSample& sample : MediaSamples()) all.push_back(&sample);
  return all;
}

// A raw medium: a zeroed start, every sample twice in two orders with random
// bytes between, and a random tail, so that the sweep spans several chunks.
struct RawMediaImage {
  std::vector<uint8_t> bytes;
  std::vector<PlacedFile> placed;

  static RawMediaImage Make() {
    RawMediaImage image;
    // 64 zeroed sectors are half a chunk of 128, so the first sample does not start at the
    // beginning of the medium.
    image.bytes.assign(64 * 512, 0);
    std::vector<const test::MediaSample*> samples = AllSamples();
    image.placed = LaySamples(image.bytes, 0, samples, 7);
    // In reverse order the samples get other neighbours and other positions within their chunks
    // than in the first pass.
    std::reverse(samples.begin(), samples.end());
    const auto second = LaySamples(image.bytes, image.bytes.size(), samples, 11);
    // `placed` covers both passes, so each sample is looked for at two places.
    image.placed.insert(image.placed.end(), second.begin(), second.end());
    // 200 KiB are 400 sectors, more than three chunks of 128 in which nothing may be carved.
    const std::vector<uint8_t> tail = test::PatternBytes(200 * 1024, 5);
    image.bytes.insert(image.bytes.end(), tail.begin(), tail.end());
    return image;
  }
};

struct ScanOutcome {
  // Starts as a failure, so an outcome that was never filled in cannot pass for a finished scan.
  int32_t result = -1;
  std::vector<FoundFileRecord> root;
  std::vector<ScanProgress> progress;
};

// Scans in an engine of its own that is gone on return. A test that opens the same image again
// therefore sees only what the scan left in the data folder, which is what the resume tests need.
ScanOutcome ScanImageFile(const std::filesystem::path& image, std::function<int32_t(const ScanProgress&)> stop = {}) {
  // Declared before the engine, whose callback holds a reference to it, so that it is destroyed
  // after the engine.
  ScanOutcome outcome;
  CProfessionalRecovery engine;
  EXPECT_EQ(engine.OpenImageFile(image, 'Z'), 0);
  engine.SetCallbacks(
      [&](const ScanProgress& progress) {
        // The report is recorded before `stop` is asked, so the report that triggers a cancel is
        // in the list too.
        outcome.progress.push_back(progress);
        return stop ? stop(progress) : 0;
      },
      nullptr, kWeightWhole);
  // The result is handed back and not checked here, because cancelled scans come through this
  // function as well; their partial list is read in the same way.
  outcome.result = engine.Scan(std::nullopt);
  engine.ListFolder(nullptr, 0, outcome.root);
  return outcome;
}

std::map<uint64_t, FoundFileRecord> ByLocation(const std::vector<FoundFileRecord>& records) {
  std::map<uint64_t, FoundFileRecord> out;
  // emplace refuses a location that is already present, so two records for one sector fail the
  // test instead of one hiding the other. It is EXPECT and not ASSERT because ASSERT needs a
  // function that returns void.
  for (const FoundFileRecord& record : records) EXPECT_TRUE(out.emplace(record.location, record).second);
  return out;
}

TEST(DeepCarving, RawImageFilesAreCarvedNamedAndRecoveredByteIdentical) {
  REQUIRE_MEDIA_TOOLS();
  test::ScopedDataHome home;
  test::TempDir dir;
  const RawMediaImage image = RawMediaImage::Make();
  test::WriteFileBytes(dir / "raw.img", image.bytes);

  CProfessionalRecovery engine;
  ASSERT_EQ(engine.OpenImageFile(dir / "raw.img", 'Z'), 0);
  // Random bytes hold no file system, so there is no quick engine and everything listed below
  // comes from carving.
  EXPECT_EQ(engine.quickEngine(), nullptr);
  std::vector<ScanProgress> progress;
  engine.SetCallbacks([&](const ScanProgress& p) { progress.push_back(p); return 0; }, nullptr, kWeightWhole);
  ASSERT_EQ(engine.Scan(std::nullopt), 0);
  // Without a file system there is no map of free space, so the sweep has to cover every sector of
  // the image.
  EXPECT_FALSE(engine.sweepFacts().freeSpaceMode);
  EXPECT_EQ(engine.sweepFacts().totalSectors, image.bytes.size() / 512);

  std::vector<FoundFileRecord> root;
  ASSERT_EQ(engine.ListFolder(nullptr, 0, root), 0);
  const auto found = ByLocation(root);
  for (const PlacedFile& file : image.placed) {
    SCOPED_TRACE(file.sample->extension + " at sector " + std::to_string(file.sector));
    const auto it = found.find(file.sector);
    // ASSERT, because the iterator is dereferenced on the next line.
    ASSERT_NE(it, found.end());
    const FoundFileRecord& record = it->second;
    // A carved file has no name of its own: it gets its start sector and the extension of its
    // kind, so a JPEG at sector 64 would become "64.jpg".
    EXPECT_EQ(record.Name(), std::to_string(file.sector) + "." + file.sample->extension);
    EXPECT_EQ(record.kind(), EngineKind::kCarved);
    EXPECT_EQ(record.clusterBytes, kCarvedClusterBytes);
    EXPECT_EQ(record.volumeLetter, 'Z');
    EXPECT_EQ(record.state, 1u);
    const std::filesystem::path out = dir / "out" / std::string(record.Name());
    ASSERT_EQ(engine.RecoverFile(record, out, CountSeparators(dir.path())), 0);
    const std::vector<uint8_t> recovered = test::ReadFileBytes(out);
    EXPECT_EQ(recovered.size(), record.size);
    // Kinds whose end can be measured must come back byte for byte. For the others the record may
    // run on past the real end, so only the beginning is compared with the sample.
    if (file.sample->exactLength) {
      EXPECT_EQ(record.size, file.sample->bytes.size());
      EXPECT_TRUE(recovered == file.sample->bytes);
    } else {
      // ASSERT, because std::equal below takes as many bytes from `recovered` as the sample has
      // and would read past its end if it were shorter.
      ASSERT_GE(recovered.size(), file.sample->bytes.size());
      EXPECT_TRUE(std::equal(file.sample->bytes.begin(), file.sample->bytes.end(), recovered.begin()));
    }
  }
  // Nothing is carved where no file starts.
  for (const auto& [sector, record] : found) {
    // This is the other direction of the check above: every record must belong to a placed file,
    // so a false hit in the random bytes or inside a sample fails here.
    EXPECT_TRUE(std::any_of(image.placed.begin(), image.placed.end(),
                            [&](const PlacedFile& f) { return f.sector == sector; }))
        << record.Name();
  }

  // The sweep reports with weight 90 from 10 % on, once per chunk; the
  // scan ends with one report of 100 at weight 100.
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back().percent, 100);
  EXPECT_EQ(progress.back().weight, kWeightWhole);
  // The bound leaves out the last report, which is the closing one with its own weight.
  for (size_t i = 0; i + 1 < progress.size(); ++i) {
    EXPECT_EQ(progress[i].weight, kWeightDeepStage);
    EXPECT_GE(progress[i].percent, 10);
    EXPECT_EQ(progress[i].totalSectors, image.bytes.size() / 512);
  }
  // The last but one report is the sweep's final one, and it must have reached the end of the
  // medium.
  EXPECT_EQ(progress[progress.size() - 2].sectorsDone, image.bytes.size() / 512);
}

TEST(DeepCarving, SkipCoversMeasuredFilesButNotHeaderFieldLengths) {
  struct Case {
    int32_t typeId;
    uint64_t length;
    uint32_t sectorSize;
    uint64_t skip;
  };
  // Measured lengths are rounded up to whole sectors: 1,000,000 / 512 = 1953.1 gives 1954, and
  // 4097 bytes on 4096-byte sectors give 2. A length taken from a header field may be false, so
  // those kinds move on by one sector: trusting the 1 GiB of the wav case would pass over
  // 2,097,152 sectors and the files in them. The result is at least 1, or the sweep would stand
  // still.
  const Case cases[] = {
      {10, 1000000, 512, 1954},  // jpg: the whole file
      {10, 1024, 512, 2},        // exactly two sectors
      {15, 4097, 4096, 2},       // mpeg on 4 KiB sectors
      {21, 1 << 30, 512, 1},     // wav: RIFF size is a header field
      {22, 5000, 512, 1},        // avi
      {29, 5000, 512, 1},        // bmp
      {44, 0, 512, 1},           // a measured length of 0 still moves on
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CarvedSkipSectors(c.typeId, c.length, c.sectorSize), c.skip) << c.typeId << " " << c.length;
  }
}

// A WAVE header claiming almost 4 GiB on a medium of 64 KiB.
std::vector<uint8_t> MediumWithHugeWave(uint64_t headerSector) {
  std::vector<uint8_t> bytes = test::PatternBytes(64 * 1024, 3);
  // The medium has 128 sectors, so headerSector must stay below 128.
  uint8_t* header = bytes.data() + headerSector * 512;
  // The size field is little-endian, 0xFFFFFFF0. RIFF does not count the first eight bytes in it,
  // so the whole file claims 0xFFFFFFF8 bytes, which still fits 32 bits.
  const uint8_t riff[] = {'R', 'I', 'F', 'F', 0xF0, 0xFF, 0xFF, 0xFF, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' '};
  std::copy(std::begin(riff), std::end(riff), header);
  return bytes;
}

TEST(DeepCarving, RecoveryStopsAtTheEndOfTheMediumAndSaysSo) {
  test::ScopedDataHome home;
  test::TempDir dir;
  const std::vector<uint8_t> bytes = MediumWithHugeWave(4);
  auto medium = std::make_shared<MemoryMedium>(bytes);
  CFileTypeRecovery carver;
  MediumOrigin origin;
  // 64 KiB / 512 = 128 sectors, one chunk, the same count that the CarveSector calls below pass
  // on.
  ASSERT_EQ(carver.OpenMedium(medium, origin, 0, bytes.size() / 512, 'C'), 0);
  std::vector<int32_t> errors;
  carver.SetCallbacks(nullptr, [&](int32_t, int32_t, int32_t error, const std::filesystem::path&) {
    errors.push_back(error);
    return 0;
  }, kWeightWhole);

  CSectorSource source;
  OpenMediumSource(source, medium);
  uint64_t files = 0;
  uint64_t skip = 0;
  // Sector 3 holds random bytes. Even when nothing is recognised, `skip` is set to 1, so a caller
  // that steps by it always moves on.
  EXPECT_EQ(carver.CarveSector(512, source, bytes.data() + 3 * 512, 512, 3, 0, 128, -1, files, skip),
            kNotCarvable);
  EXPECT_EQ(skip, 1u);
  ASSERT_EQ(carver.CarveSector(512, source, bytes.data() + 4 * 512, 512, 4, 0, 128, -1, files, skip), 0);
  EXPECT_EQ(files, 1u);
  // Only one sector, although the record claims almost 4 GiB, because a wav length comes from its
  // header.
  EXPECT_EQ(skip, 1u);

  std::vector<FoundFileRecord> root;
  ASSERT_EQ(carver.ListFolder(nullptr, 0, root), 0);
  ASSERT_EQ(root.size(), 1u);
  // The claimed length is stored as it stands, 0xFFFFFFF0 + 8; it is not cut to the medium.
  // Recovery is where the shortage shows.
  EXPECT_EQ(root[0].size, 0xFFFFFFF8ull);
  EXPECT_EQ(root[0].Name(), "4.wav");

  const std::filesystem::path out = dir / "audio" / "4.wav";
  EXPECT_EQ(carver.RecoverFile(root[0], out, CountSeparators(dir.path())), kErrorReadFault);
  // What the medium held is kept, under a name that says it is short.
  EXPECT_FALSE(std::filesystem::exists(out));
  const std::vector<uint8_t> copied = test::ReadFileBytes(dir / "audio" / "4 (incomplete).wav");
  // From sector 4 to the end are 124 sectors, 63,488 bytes, and all of them must be in the file
  // although the recovery reports an error.
  EXPECT_TRUE(copied == std::vector<uint8_t>(bytes.begin() + 4 * 512, bytes.end()));
  // ASSERT, because back() on an empty vector is undefined.
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors.back(), kErrorReadFault);

  // A preview into a buffer takes no more than the buffer holds.
  FoundFileRecord asText = root[0];
  // Under a text name the preview goes into the caller's buffer, and `temp` stays empty because no
  // file is written.
  asText.SetName("4.txt");
  std::vector<uint8_t> buffer(1000, 0xAA);
  // `size` goes in as the capacity of the buffer and comes back as the number of bytes filled in.
  int32_t size = static_cast<int32_t>(buffer.size());
  std::filesystem::path temp;
  EXPECT_EQ(carver.ExtractPreview(asText, temp, buffer.data(), size, nullptr), 0);
  EXPECT_EQ(size, 1000);
  EXPECT_TRUE(temp.empty());
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), bytes.begin() + 4 * 512));
}

TEST(DeepCarving, EachOpenStartsANewStore) {
  test::ScopedDataHome home;
  const std::vector<uint8_t> bytes = MediumWithHugeWave(0);
  auto medium = std::make_shared<MemoryMedium>(bytes);
  CFileTypeRecovery carver;
  CSectorSource source;
  OpenMediumSource(source, medium);
  uint64_t files = 0;
  uint64_t skip = 0;
  // The carver has to be opened before CarveSector, since opening is what sets up the store that
  // records go into.
  ASSERT_EQ(carver.OpenMedium(medium, MediumOrigin(), 0, 128, 'C'), 0);
  ASSERT_EQ(carver.CarveSector(512, source, bytes.data(), 512, 0, 0, 128, -1, files, skip), 0);
  EXPECT_EQ(carver.GetFoundCount(), 1u);
  // The same medium again, so the count of 0 below comes from the opening alone and not from a
  // change of medium.
  ASSERT_EQ(carver.OpenMedium(medium, MediumOrigin(), 0, 128, 'C'), 0);
  EXPECT_EQ(carver.GetFoundCount(), 0u);
}

TEST(DeepCarving, UnreadableChunksAndFailingAnalysisArePassedOver) {
  REQUIRE_MEDIA_TOOLS();
  test::ScopedDataHome home;
  const RawMediaImage image = RawMediaImage::Make();
  ASSERT_GE(image.placed.size(), 6u);
  // One chunk cannot be read at all; another one's analysis throws.
  const uint64_t badChunk = image.placed[2].sector / 128;
  // Dividing by 128 gives the chunk: sector 300 lies in chunk 2, which covers sectors 256 to 383.
  const uint64_t throwingChunk = image.placed.back().sector / 128;
  // Were both faults in one chunk, the two counters below could not each be 1.
  ASSERT_NE(badChunk, throwingChunk);
  test::FaultPlan plan;
  // One bad sector at the start of the chunk is enough to lose the files that start anywhere in
  // it.
  plan.badSectors.insert(badChunk * 128);
  auto medium = std::make_shared<test::FaultInjectingMedium>(std::make_shared<MemoryMedium>(image.bytes), plan);

  CProfessionalRecovery engine;
  ASSERT_EQ(engine.OpenMedium(medium, MediumOrigin(), 0, image.bytes.size() / 512, 'Z'), 0);
  // The hook is given a sector, not a chunk number, hence the division. The exception must cost
  // this one chunk and must not leave Scan.
  engine.SetChunkHook([&](uint64_t sector) {
    if (sector / 128 == throwingChunk) throw std::runtime_error("analysis failed");
  });
  ASSERT_EQ(engine.Scan(std::nullopt), 0);
  EXPECT_EQ(engine.sweepFacts().chunksPassedOver, 1u);
  EXPECT_EQ(engine.sweepFacts().chunksAbandoned, 1u);
  // Lost chunks count as done, so the sweep still arrives at the full total.
  EXPECT_EQ(engine.sweepFacts().sectorsDone, image.bytes.size() / 512);

  std::vector<FoundFileRecord> root;
  engine.ListFolder(nullptr, 0, root);
  const auto found = ByLocation(root);
  for (const PlacedFile& file : image.placed) {
    const uint64_t chunk = file.sector / 128;
    const bool lost = chunk == badChunk || chunk == throwingChunk;
    // Checked both ways: a file is missing exactly when it starts in one of the two chunks. One
    // that starts elsewhere must be found even if its body reaches into them.
    EXPECT_EQ(found.count(file.sector) == 0, lost) << file.sample->extension << " at " << file.sector;
  }
}

struct CancelCase {
  const char* what;
  // Where in the deep stage's reports of a whole scan the cancel comes:
  // 0 is the first report, 1 the last but one.
  double at;
};

class DeepCarvingResume : public testing::TestWithParam<CancelCase> {};

TEST_P(DeepCarvingResume, CancelledScanResumesToTheSameList) {
  REQUIRE_MEDIA_TOOLS();
  test::ScopedDataHome home;
  test::TempDir dir;
  // Files far apart (up to 300 KiB of random bytes after each), so that a
  // cancel between two progress reports falls between files.
  RawMediaImage image;
  image.bytes.assign(64 * 512, 0);
  // The 600 is in sectors: 600 * 512 bytes are the 300 KiB named above.
  image.placed = LaySamples(image.bytes, 0, AllSamples(), 7, 600);
  test::WriteFileBytes(dir / "raw.img", image.bytes);

  const ScanOutcome whole = ScanImageFile(dir / "raw.img");
  ASSERT_EQ(whole.result, 0);
  const auto deepReports = static_cast<int>(std::count_if(whole.progress.begin(), whole.progress.end(),
                                                          [](const ScanProgress& p) { return p.weight == kWeightDeepStage; }));
  // With three reports or more, deepReports - 2 is at least 1 and the stop always falls before the
  // last deep report.
  ASSERT_GE(deepReports, 3);
  // With 11 deep reports, 0.0 stops at report 1, 0.5 at 1 + 4 = 5 (4.5 is cut) and 0.75 at 1 + 6 =
  // 7.
  const int stopAt = 1 + static_cast<int>(GetParam().at * (deepReports - 2));
  // A fresh data folder, so that the uninterrupted scan leaves nothing to resume.
  test::ScopedDataHome second;

  int reports = 0;
  const ScanOutcome cancelled = ScanImageFile(dir / "raw.img", [&](const ScanProgress& progress) {
    // Reports of other weights are not counted, since stopAt was worked out from the deep stage's
    // reports alone.
    if (progress.weight != kWeightDeepStage) return 0;
    return ++reports == stopAt ? kScanCancelled : 0;
  });
  ASSERT_EQ(cancelled.result, kScanCancelled);
  // If the cancel came after the last file was found, the lists would agree without any resuming,
  // so the test insists on a shorter one.
  ASSERT_LT(cancelled.root.size(), whole.root.size());

  CProfessionalRecovery engine;
  ASSERT_EQ(engine.OpenImageFile(dir / "raw.img", 'Z'), 0);
  ASSERT_TRUE(engine.resumable());
  // A copy, because the scan below ends the resumable state and the saved counts are still
  // compared afterwards.
  const SavedScanEntry entry = engine.resumeEntry();
  EXPECT_LT(entry.sectorsDone, image.bytes.size() / 512);
  // The saved entry has to agree with the list at the moment of the cancel; a file missing from
  // the store could not reappear after the resume.
  EXPECT_EQ(entry.filesFound, cancelled.root.size());
  std::vector<ScanProgress> progress;
  engine.SetCallbacks([&](const ScanProgress& p) { progress.push_back(p); return 0; }, nullptr, kWeightWhole);
  ASSERT_EQ(engine.Scan(std::nullopt), 0);
  // A finished scan leaves nothing to resume.
  EXPECT_FALSE(engine.resumable());
  ASSERT_GE(progress.size(), 2u);
  // The sweep goes on from the saved count, not from zero.
  EXPECT_GT(progress.front().sectorsDone, entry.sectorsDone);
  EXPECT_EQ(progress[progress.size() - 2].sectorsDone, image.bytes.size() / 512);

  std::vector<FoundFileRecord> root;
  engine.ListFolder(nullptr, 0, root);
  // ASSERT, because the loop indexes both lists. It compares them position by position, so the
  // order must match as well as the content: a file found twice or out of turn shows up here.
  ASSERT_EQ(root.size(), whole.root.size());
  for (size_t i = 0; i < root.size(); ++i) {
    EXPECT_EQ(root[i].Name(), whole.root[i].Name());
    EXPECT_EQ(root[i].size, whole.root[i].size);
    EXPECT_EQ(root[i].location, whole.root[i].location);
  }
  // The resumed scan used the same saved scan and no new number.
  EXPECT_EQ(GetSavedScanList().lastScanNumber(), 1u);
  EXPECT_EQ(GetSavedScanList().entries().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Stops, DeepCarvingResume,
                         testing::Values(CancelCase{"first chunk", 0.0}, CancelCase{"middle", 0.5},
                                         CancelCase{"late", 0.75}),
                         [](const testing::TestParamInfo<CancelCase>& info) {
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, so "first chunk" becomes "first_chunk".
                           std::string name = info.param.what;
                           std::replace(name.begin(), name.end(), ' ', '_');
                           return name;
                         });

TEST(DeepCarving, DecliningTheResumeRemovesTheSavedScan) {
  REQUIRE_MEDIA_TOOLS();
  test::ScopedDataHome home;
  test::TempDir dir;
  const RawMediaImage image = RawMediaImage::Make();
  test::WriteFileBytes(dir / "raw.img", image.bytes);
  int reports = 0;
  // Cancels at the second report of whatever weight; where exactly does not matter, as long as a
  // saved scan is left behind.
  ASSERT_EQ(ScanImageFile(dir / "raw.img", [&](const ScanProgress&) { return ++reports == 2 ? kScanCancelled : 0; })
                .result,
            kScanCancelled);
  ASSERT_EQ(GetSavedScanList().entries().size(), 1u);
  // Copied as a string, because DeclineResume removes the entry it comes from.
  const std::string folder = GetSavedScanList().entries()[0].folder;
  // The folder must exist now, or its absence after the decline would prove nothing.
  ASSERT_TRUE(std::filesystem::exists(folder));

  CProfessionalRecovery engine;
  ASSERT_EQ(engine.OpenImageFile(dir / "raw.img", 'Z'), 0);
  ASSERT_TRUE(engine.resumable());
  engine.DeclineResume();
  EXPECT_FALSE(engine.resumable());
  EXPECT_TRUE(GetSavedScanList().entries().empty());
  EXPECT_FALSE(std::filesystem::exists(folder));
  // With the saved scan gone the engine is still usable, and the new sweep covers the whole image.
  ASSERT_EQ(engine.Scan(std::nullopt), 0);
  EXPECT_EQ(engine.sweepFacts().sectorsDone, image.bytes.size() / 512);
}

}  // namespace
}  // namespace zelvo
