// Deep scans of real FAT and NTFS volumes through the engine factory:
// formatted volumes, partitions of a disk image scanned as windows, and a
// cancelled scan resumed with its quick stage reloaded from its log.
#include <gtest/gtest.h>

#include <map>

#include "engines/api/engine_factory.h"
#include "engines/recovery/file_categories.h"
#include "engines/deep/deep_coordinator.h"
#include "engines/recovery/recover_naming.h"
#include "engines/deep/saved_scans.h"
#include "tests/support/image_tools.h"
#include "tests/support/media_samples.h"
#include "tests/support/ntfs_record_builder.h"
#include "tests/support/test_support.h"

namespace zelvo {
namespace {

namespace fs = std::filesystem;
using test::MediaSample;

#define REQUIRE_FAT_AND_MEDIA_TOOLS()                                                             \
  do {                                                                                            \
    ZELVO_REQUIRE_TOOL("mkfs.fat");                                                               \
    ZELVO_REQUIRE_TOOL("mcopy");                                                                  \
    if (const std::string why = test::MediaToolsUnavailable(); !why.empty()) GTEST_SKIP() << why; \
  } while (0)

// Joined with nothing in between, so each list must end with its own "|", as the pattern "*.mp4|"
// further down does.
const std::string kEveryKind = std::string(kPhotoExtensions) + std::string(kAudioExtensions) +
                               std::string(kVideoExtensions) + std::string(kDocumentExtensions) +
                               std::string(kArchiveExtensions);

const MediaSample& Sample(const std::string& extension) { return test::SampleOf(extension); }

std::string Lower(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char is needed because std::tolower is undefined for negative values
  // other than EOF, and char may be signed.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Null when the engine is not a coordinator, which the tests check before they use it. The pointer
// is borrowed and lives only as long as the engine passed in.
CProfessionalRecovery* AsCoordinator(const std::unique_ptr<IFileRecoveryParse>& engine) {
  return dynamic_cast<CProfessionalRecovery*>(engine.get());
}

using VolumeFile = test::CardFile;
// Folders and media files of a camera card.
const std::vector<VolumeFile>& kCardFiles = test::CardFiles();

void FillCard(const test::FatVolume& volume) {
  // Parents come before their children, since the folders are made one at a time. A failed ASSERT
  // returns only from FillCard, so the calling test is marked failed but carries on.
  for (const char* folder : {"/DCIM", "/DCIM/100MEDIA", "/Videos", "/Videos/Family", "/Music"}) {
    ASSERT_TRUE(test::FatMakeDir(volume, folder));
  }
  for (const VolumeFile& file : kCardFiles) {
    ASSERT_TRUE(test::FatWriteFile(volume, file.path, Sample(file.sample).bytes));
  }
}

// Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path is returned.
std::string BaseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// Formats, fills and formats again with the same options, so the new volume's tables cover the old
// ones while the files' data stays in clusters now marked free. Each card file must then be listed
// exactly once and recover byte for byte.
TEST(DeepScanReal, QuickFormattedFat32GivesEveryOldFileBackOnce) {
  REQUIRE_FAT_AND_MEDIA_TOOLS();
  test::ScopedDataHome home;
  test::TempDir dir;
  const fs::path image = dir / "card.img";
  ASSERT_TRUE(test::MakeFatImage(image, {}));
  FillCard(test::FatVolume{image});
  ASSERT_TRUE(test::MakeFatImage(image, {}));  // the quick format

  auto engine = CreateEngineForImage(image, 'F', ScanKind::kDeep);
  CProfessionalRecovery* deep = AsCoordinator(engine);
  ASSERT_NE(deep, nullptr);
  ASSERT_NE(deep->quickEngine(), nullptr);
  std::vector<ScanProgress> progress;
  deep->SetCallbacks([&](const ScanProgress& p) { progress.push_back(p); return 0; }, nullptr, kWeightWhole);
  ASSERT_EQ(deep->Scan(std::nullopt), 0);

  // The new volume's data area is free but for its root cluster: that is
  // what is swept, not the whole volume.
  const std::vector<uint8_t> boot = test::ReadFileBytes(image);
  const uint32_t reserved = boot[14] | boot[15] << 8;
  // Multi-byte fields of the boot sector are little-endian. The top byte is cast before the shift,
  // because as a promoted int a value of 128 or more would be shifted into the sign bit.
  const uint32_t fatSectors = boot[36] | boot[37] << 8 | boot[38] << 16 | static_cast<uint32_t>(boot[39]) << 24;
  const uint32_t totalSectors = boot[32] | boot[33] << 8 | boot[34] << 16 | static_cast<uint32_t>(boot[35]) << 24;
  const uint32_t spc = boot[13];
  // What remains after the reserved sectors and the FATs, in whole clusters; a partial one at the
  // end is dropped. With 1000 sectors, 32 reserved, two FATs of 4 and 4 sectors per cluster, that
  // is (1000 - 32 - 8) / 4 = 240 clusters, and 239 * 4 = 956 sectors would be swept.
  const uint64_t clusters = (totalSectors - reserved - boot[16] * fatSectors) / spc;
  EXPECT_TRUE(deep->sweepFacts().freeSpaceMode);
  EXPECT_EQ(deep->sweepFacts().totalSectors, (clusters - 1) * spc);
  bool quickStageSeen = false;
  for (const ScanProgress& p : progress) {
    quickStageSeen |= p.weight == kWeightQuickStage;
    if (p.weight == kWeightDeepStage && p.totalSectors != 0) {
      EXPECT_EQ(p.totalSectors, (clusters - 1) * spc);
    }
  }
  EXPECT_TRUE(quickStageSeen);

  std::vector<FoundFileRecord> found;
  ASSERT_EQ(deep->SearchFiles(kEveryKind, found), 1);
  std::map<std::string, std::vector<FoundFileRecord>> byName;
  std::map<uint64_t, int> startsListed;
  for (const FoundFileRecord& record : found) {
    byName[Lower(record.Name())].push_back(record);
    uint64_t sector = 0;
    // Counts by first data sector, so a file listed both as carved and by a file system shows up
    // as 2 even though the names differ. Carved records hold that sector in `location`; for the
    // others it is worked out, and records without a known one are skipped.
    if (record.kind() == EngineKind::kCarved) {
      sector = record.location;
    } else if (!FoundFileFirstSector(record, 512, deep->deepNtfs(), sector)) {
      continue;
    }
    ++startsListed[sector];
  }
  for (const auto& [sector, times] : startsListed) EXPECT_EQ(times, 1) << "listed twice from sector " << sector;

  const fs::path out = dir / "out";
  for (const VolumeFile& file : kCardFiles) {
    SCOPED_TRACE(file.path);
    const auto it = byName.find(Lower(BaseName(file.path)));
    ASSERT_NE(it, byName.end());
    ASSERT_EQ(it->second.size(), 1u);
    const FoundFileRecord& record = it->second.front();
    // The newly formatted root no longer leads to these files, so they have to come from the deep
    // FAT engine, not the quick one.
    EXPECT_EQ(record.kind(), EngineKind::kDeepFat);
    const fs::path target = RecoverDestinationPath(out, record.Name());
    ASSERT_EQ(deep->RecoverFile(record, target, CountSeparators(out)), 0);
    // Compared inside EXPECT_TRUE so that a mismatch does not print media bytes.
    EXPECT_TRUE(test::ReadFileBytes(target) == Sample(file.sample).bytes);
  }
}

// The names and sizes of a search result, in listing order.
std::vector<std::string> Summary(const std::vector<FoundFileRecord>& records) {
  // Listing order is kept, so comparing two summaries also compares the order and number of the
  // records. Each entry reads "kind:name:size@location".
  std::vector<std::string> out;
  for (const FoundFileRecord& record : records) {
    out.push_back(std::to_string(record.engineKind) + ":" + std::string(record.Name()) + ":" +
                  std::to_string(record.size) + "@" + std::to_string(record.location));
  }
  return out;
}

std::vector<fs::path> LogsIn(const fs::path& folder, const std::string& prefix) {
  std::vector<fs::path> logs;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    // The second search begins after the prefix, so a name needs a further underscore to count,
    // and the _Relation and _DirInfo files are left out. Directory order is unspecified, so an
    // index into the result means something only when there is a single log.
    if (name.rfind(prefix, 0) == 0 && name.find('_', prefix.size()) != std::string::npos &&
        name.find("_Relation") == std::string::npos && name.find("_DirInfo") == std::string::npos) {
      logs.push_back(entry.path());
    }
  }
  return logs;
}

// An uninterrupted scan gives the reference; a second one is cancelled and a third finishes it.
// The resumed result must match the reference entry by entry, in the same order.
TEST(DeepScanReal, CancelledFatScanResumesWithTheQuickResultsReloaded) {
  REQUIRE_FAT_AND_MEDIA_TOOLS();
  test::TempDir dir;
  const fs::path image = dir / "card.img";
  ASSERT_TRUE(test::MakeFatImage(image, {}));
  const test::FatVolume volume{image};
  FillCard(volume);
  // Deleted files: the quick stage lists them, and their clusters are free.
  ASSERT_TRUE(test::FatDelete(volume, "/DCIM/100MEDIA/IMG_0001.JPG"));
  ASSERT_TRUE(test::FatDelete(volume, "/Videos/trailer.mkv"));
  ASSERT_TRUE(test::FatDelete(volume, "/Music/song.mp3"));

  std::vector<std::string> whole;
  {
    // The reference scan gets a data home of its own, so that the scans below can't pick up its
    // saved scan. The engine is declared after the home and so is destroyed before it.
    test::ScopedDataHome home;
    auto engine = CreateEngineForImage(image, 'F', ScanKind::kDeep);
    ASSERT_NE(AsCoordinator(engine), nullptr);
    ASSERT_EQ(engine->Scan(std::nullopt), 0);
    std::vector<FoundFileRecord> found;
    engine->SearchFiles(kEveryKind, found);
    whole = Summary(found);
    ASSERT_FALSE(whole.empty());
  }

  test::ScopedDataHome home;
  {
    // The block destroys the cancelled engine before its logs are counted and measured.
    auto engine = CreateEngineForImage(image, 'F', ScanKind::kDeep);
    int reports = 0;
    engine->SetCallbacks(
        [&](const ScanProgress& p) { return p.weight == kWeightDeepStage && ++reports == 40 ? kScanCancelled : 0; },
        nullptr, kWeightWhole);
    ASSERT_EQ(engine->Scan(std::nullopt), kScanCancelled);
  }
  ASSERT_EQ(GetSavedScanList().entries().size(), 1u);
  const fs::path folder = GetSavedScanList().entries()[0].folder;
  const std::vector<fs::path> fastLogs = LogsIn(folder, kFastLogPrefix);
  ASSERT_EQ(fastLogs.size(), 1u);
  const uint64_t fastBytes = fs::file_size(fastLogs[0]);
  // With an empty log, the size comparison after the resumed scan would prove nothing.
  ASSERT_GT(fastBytes, 0u);

  auto engine = CreateEngineForImage(image, 'F', ScanKind::kDeep);
  CProfessionalRecovery* deep = AsCoordinator(engine);
  ASSERT_NE(deep, nullptr);
  ASSERT_TRUE(deep->resumable());
  // Copied before the scan, because it is compared with the progress afterwards and the entry may
  // have moved on by then.
  const SavedScanEntry saved = deep->resumeEntry();
  EXPECT_GT(saved.sectorsDone, 0u);
  std::vector<ScanProgress> progress;
  deep->SetCallbacks([&](const ScanProgress& p) { progress.push_back(p); return 0; }, nullptr, kWeightWhole);
  ASSERT_EQ(deep->Scan(std::nullopt), 0);
  // The quick stage reloaded its log instead of scanning again into a new one.
  EXPECT_EQ(LogsIn(folder, kFastLogPrefix).size(), 1u);
  EXPECT_EQ(fs::file_size(fastLogs[0]), fastBytes);
  // The sweep went on from the saved place.
  const auto firstSweep = std::find_if(progress.begin(), progress.end(),
                                       [](const ScanProgress& p) { return p.weight == kWeightDeepStage; });
  ASSERT_NE(firstSweep, progress.end());
  EXPECT_GT(firstSweep->sectorsDone, saved.sectorsDone);
  EXPECT_EQ(deep->sweepFacts().sectorsDone, deep->sweepFacts().totalSectors);

  std::vector<FoundFileRecord> found;
  deep->SearchFiles(kEveryKind, found);
  EXPECT_EQ(Summary(found), whole);
}

TEST(DeepScanReal, PartitionsOfADiskAreScannedAsWindows) {
  REQUIRE_FAT_AND_MEDIA_TOOLS();
  ZELVO_REQUIRE_TOOL("sfdisk");
  ZELVO_REQUIRE_TOOL("mkntfs");
  test::ScopedDataHome home;
  test::TempDir dir;
  // In sectors: 34 MiB is 69,632, so the NTFS partition starts at 2048 + 69,632 = 71,680, and its
  // 16,384 sectors end before 88,064.
  const uint64_t fatStart = 2048, fatSectors = (34u << 20) / 512;
  const uint64_t ntfsStart = fatStart + fatSectors, ntfsSectors = (8u << 20) / 512;
  const fs::path disk = dir / "disk.img";

  // The NTFS volume is built on its own and copied into its partition, with
  // a JPEG written into it and deleted again when it can be mounted.
  const fs::path ntfsImage = dir / "ntfs.img";
  ASSERT_TRUE(test::MakeNtfsImage(ntfsImage, {}));
  // Without a mount the NTFS partition would hold nothing to find.
  if (const std::string why = test::NtfsMount::Unavailable(); !why.empty()) GTEST_SKIP() << why;
  bool ntfsHoldsJpeg = false;
  {
    test::NtfsMount mount(ntfsImage, dir / "mnt");
    ASSERT_TRUE(mount.Mounted()) << mount.Error();
    fs::copy_file(Sample("jpg").path, mount.Dir() / "photo.jpg");
    ASSERT_TRUE(mount.Unmount());
    // Writing and deleting take two mounts: the unmount in between gets the JPEG's data onto the
    // image, which a delete in the same mount could forestall.
    test::NtfsMount again(ntfsImage, dir / "mnt");
    ASSERT_TRUE(again.Mounted()) << again.Error();
    fs::remove(again.Dir() / "photo.jpg");
    ASSERT_TRUE(again.Unmount());
    ntfsHoldsJpeg = true;
  }
  test::FatImageOptions fatOptions;
  fatOptions.offsetBytes = fatStart * 512;
  ASSERT_TRUE(test::MakeFatImage(disk, fatOptions));
  {
    std::vector<uint8_t> bytes = test::ReadFileBytes(disk);
    const std::vector<uint8_t> ntfs = test::ReadFileBytes(ntfsImage);
    // The resize must come before the copy, which writes into the vector without growing it. It
    // leaves 2048 zero sectors after the NTFS partition.
    bytes.resize((ntfsStart + ntfsSectors + 2048) * 512, 0);
    std::copy(ntfs.begin(), ntfs.end(), bytes.begin() + static_cast<std::ptrdiff_t>(ntfsStart * 512));
    test::WriteFileBytes(disk, bytes);
  }
  ASSERT_TRUE(test::WritePartitionTable(disk, {{fatStart, fatSectors, "c"}, {ntfsStart, ntfsSectors, "7"}}));
  const test::FatVolume fat{disk, fatStart * 512};
  ASSERT_TRUE(test::FatWriteFile(fat, "/KEEP.PNG", Sample("png").bytes));
  ASSERT_TRUE(test::FatWriteFile(fat, "/GONE.JPG", Sample("jpg").bytes));
  ASSERT_TRUE(test::FatDelete(fat, "/GONE.JPG"));

  MediumPtr medium;
  ASSERT_EQ(OpenMediumReadOnly(disk, medium), kSuccess);
  MediumOrigin origin;
  origin.imagePath = disk;
  struct Window {
    uint64_t start, count;
  };
  // Sectors in the results are absolute on the disk, not relative to the window, so each start
  // must lie from start up to but not including start + count.
  for (const Window& window : {Window{fatStart, fatSectors}, Window{ntfsStart, ntfsSectors}}) {
    SCOPED_TRACE("partition at " + std::to_string(window.start));
    auto engine = CreateEngineForMedium(medium, origin, window.start, window.count, 'P', ScanKind::kDeep);
    CProfessionalRecovery* deep = AsCoordinator(engine);
    ASSERT_NE(deep, nullptr);
    ASSERT_EQ(deep->Scan(std::nullopt), 0);
    std::vector<FoundFileRecord> found;
    deep->SearchFiles(kEveryKind, found);
    // The carver's own list, as it is before the merge drops copies.
    std::vector<FoundFileRecord> carved;
    deep->carver().SearchFiles(kEveryKind, carved);
    bool deletedJpegListed = false;
    for (const FoundFileRecord& record : found) {
      EXPECT_EQ(record.partitionStart, window.start) << record.Name();
      if (Lower(record.Name()).ends_with(".jpg")) deletedJpegListed = true;
      uint64_t sector = record.location;
      if (record.kind() != EngineKind::kCarved) FoundFileFirstSector(record, 512, deep->deepNtfs(), sector);
      EXPECT_GE(sector, window.start) << record.Name();
      EXPECT_LT(sector, window.start + window.count) << record.Name();
    }
    for (const FoundFileRecord& record : carved) {
      EXPECT_EQ(record.partitionStart, window.start) << record.Name();
      EXPECT_GE(record.location, window.start);
      EXPECT_LT(record.location, window.start + window.count);
    }
    if (window.start == fatStart) {
      // The deleted JPEG is listed once, under its own name; its carved copy is dropped.
      EXPECT_EQ(std::count_if(found.begin(), found.end(),
                              [](const FoundFileRecord& r) { return Lower(r.Name()).ends_with(".jpg"); }),
                1);
      ASSERT_TRUE(deletedJpegListed);
      ASSERT_NE(deep->quickEngine(), nullptr);
    } else if (ntfsHoldsJpeg) {
      EXPECT_TRUE(deletedJpegListed);
      // Listed once: by the file system when it still knows the file, else carved.
      EXPECT_EQ(std::count_if(found.begin(), found.end(),
                              [](const FoundFileRecord& r) { return Lower(r.Name()).ends_with(".jpg"); }),
                1);
      // Looked up in the carver's own list, because the merged one may hold the JPEG only as a
      // file system find.
      const auto jpeg = std::find_if(carved.begin(), carved.end(),
                                     [](const FoundFileRecord& r) { return Lower(r.Name()).ends_with(".jpg"); });
      ASSERT_NE(jpeg, carved.end());
      const fs::path target = dir / "out" / std::string(jpeg->Name());
      ASSERT_EQ(deep->RecoverFile(*jpeg, target, CountSeparators(dir / "out")), 0);
      EXPECT_TRUE(test::ReadFileBytes(target) == Sample("jpg").bytes);
    }
  }
}

// Names and folder paths must outlast a second format of the same size. Each card file has to come
// from the deep NTFS engine, and no start sector may be listed twice.
TEST(DeepScanReal, ReformattedNtfsGivesItsFilesBackWithNamesAndFolders) {
  ZELVO_REQUIRE_TOOL("mkntfs");
  if (const std::string why = test::MediaToolsUnavailable(); !why.empty()) GTEST_SKIP() << why;
  test::ScopedDataHome home;
  test::TempDir dir;
  const fs::path image = dir / "ntfs.img";
  ASSERT_TRUE(test::MakeNtfsImage(image, {.volumeBytes = 16 << 20}));
  {
    std::optional<test::NtfsMount> mount;
    ZELVO_MOUNT_NTFS(mount, image, dir / "mnt");
    test::WriteCardFilesUnder(mount->Dir());
    ASSERT_TRUE(mount->Unmount());
  }
  ASSERT_TRUE(test::MakeNtfsImage(image, {.volumeBytes = 16 << 20}));  // mkntfs -Q over it

  auto engine = CreateEngineForImage(image, 'N', ScanKind::kDeep);
  CProfessionalRecovery* deep = AsCoordinator(engine);
  ASSERT_NE(deep, nullptr);
  ASSERT_EQ(deep->Scan(std::nullopt), 0);
  std::vector<FoundFileRecord> found;
  ASSERT_EQ(deep->SearchFiles(kEveryKind, found), 1);
  std::map<uint64_t, int> starts;
  for (const FoundFileRecord& record : found) {
    uint64_t sector = record.location;
    // For a carved record && stops early and `location` stands; for the others the start is worked
    // out, and a record without a known one is skipped.
    if (record.kind() != EngineKind::kCarved && !FoundFileFirstSector(record, 512, deep->deepNtfs(), sector)) continue;
    EXPECT_EQ(++starts[sector], 1) << record.Name() << " listed twice from sector " << sector;
  }
  const fs::path out = dir / "out";
  for (const VolumeFile& file : kCardFiles) {
    SCOPED_TRACE(file.path);
    const auto it = std::find_if(found.begin(), found.end(), [&](const FoundFileRecord& r) {
      // Names are compared in their exact case here, whereas the FAT test lower-cases both sides
      // first.
      return r.kind() == EngineKind::kDeepNtfs && r.Name() == BaseName(file.path);
    });
    ASSERT_NE(it, found.end());
    std::string folder;
    EXPECT_EQ(deep->GetFolderPath(*it, folder), 0);
    // The returned folder has no leading slash but ends in one, as in "DCIM/100MEDIA/", so a "/"
    // in front is enough to rebuild the path.
    EXPECT_EQ("/" + folder + std::string(it->Name()), file.path);
    const fs::path target = RecoverDestinationPath(out, it->Name());
    ASSERT_EQ(deep->RecoverFile(*it, target, CountSeparators(out)), 0);
    EXPECT_TRUE(test::ReadFileBytes(target) == Sample(file.sample).bytes);
  }
}

// File records that end past a chunk are read again whole from their sector.
TEST(DeepScanReal, MftRecordsCrossingAChunkEndAreReadWhole) {
  test::ScopedDataHome home;
  std::vector<uint8_t> bytes(1024 * 512, 0);
  // Writes a 1024-byte file record, two sectors long, with a file name as its one attribute.
  const auto put = [&](uint64_t sector, uint32_t number, uint16_t flags, const std::u16string& name) {
    const std::vector<uint8_t> record =
        test::RecordBuilder(1024, number, flags).Resident(kAttrFileName, test::FileNameContent(5, name)).Build(512);
    std::copy(record.begin(), record.end(), bytes.begin() + static_cast<std::ptrdiff_t>(sector * 512));
  };
  // The record takes sectors 127 and 128, so a first chunk of 128 sectors holds only half of it.
  put(127, 40, kRecordInUse, u"crossing.mp4");  // the last sector of the first chunk
  put(300, 41, kRecordInUse, u"inside.mp4");
  put(600, 42, kRecordInUse | kRecordDirectory, u"Folder");
  put(1023 - 1, 43, kRecordInUse, u"at the end.mp4");  // its 8 KiB window is cut by the medium's end
  auto medium = std::make_shared<MemoryMedium>(bytes);
  CProfessionalRecovery engine;
  ASSERT_EQ(engine.OpenMedium(medium, MediumOrigin(), 0, 1024, 'M'), 0);
  ASSERT_EQ(engine.Scan(std::nullopt), 0);
  std::vector<FoundFileRecord> found;
  // The deep NTFS engine is asked directly, so the merged search has no part in the result.
  engine.deepNtfs().SearchFiles("*.mp4|", found);
  std::map<std::string, uint64_t> where;
  // For these records `location` is the sector of the file record itself, not of file data, which
  // is why the tests above work out first sectors with FoundFileFirstSector.
  for (const FoundFileRecord& record : found) where[std::string(record.Name())] = record.location;
  EXPECT_EQ(where, (std::map<std::string, uint64_t>{{"crossing.mp4", 127}, {"inside.mp4", 300},
                                                    {"at the end.mp4", 1022}}));
}

}  // namespace
}  // namespace zelvo
