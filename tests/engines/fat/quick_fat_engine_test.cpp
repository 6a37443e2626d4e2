// The quick FAT engine on real FAT12, FAT16 and FAT32 volumes written by
// mkfs.fat and mtools: what it finds, the folder chains, the names, and the
// bytes it recovers.
#include <algorithm>
#include <cstring>
#include <map>
#include <sstream>
#include <set>

#include "engines/fat/quick_fat_engine.h"
#include "engines/api/found_listing.h"
#include "engines/recovery/recover_naming.h"
#include "tests/support/image_tools.h"
#include "tests/support/signature_fixtures.h"
#include "tests/support/test_support.h"

namespace zelvo {
namespace {
namespace fs = std::filesystem;
using test::FatVolume;
using test::PatternBytes;

// The header overwrites the start of the pattern instead of being put before it, so the file stays
// exactly `length` bytes long. `length` must be at least the header's size, as the copy does not
// grow the vector.
std::vector<uint8_t> WithHeader(std::string_view header, size_t length, uint32_t seed) {
  std::vector<uint8_t> bytes = PatternBytes(length, seed);
  std::copy(header.begin(), header.end(), bytes.begin());
  return bytes;
}
// The lengths are given because a string built from a bare literal would end at its first zero
// byte, here after the fourth byte of the JPEG header. They must follow any change to the
// literals.
const std::string kJpeg("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 20);
// The literal is split after \x18 because a hex escape takes every hex digit that follows, and the
// f of ftyp is one. The leading box size 0x18 is 24, the length of the whole string.
const std::string kMp4("\x00\x00\x00\x18" "ftypisom\x00\x00\x02\x00isomiso2", 24);
const std::string kPdf("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n", 15);

// The label becomes the suffix of the test's name, so it may hold only letters, digits and
// underscores and must be unique among the layouts.
struct Layout {
  const char* label;
  test::FatImageOptions options;
};

// Writes the volume and returns the deleted files a scan must find, by
// "folder path + name" as listed, with their bytes.
std::map<std::string, std::vector<uint8_t>> BuildScenario(const FatVolume& volume) {
  // The keys have no leading slash, unlike the paths given to the tools, because the scan lists
  // folder path and name that way. Folders are not entered here; the test checks them on their
  // own.
  std::map<std::string, std::vector<uint8_t>> deleted;
  // EXPECT and not ASSERT, since a gtest ASSERT can only return from a void function. A failed
  // write therefore does not stop the scenario, and callers look at HasFailure() before they go
  // on.
  const auto write = [&](const std::string& path, const std::vector<uint8_t>& bytes) {
    EXPECT_TRUE(test::FatWriteFile(volume, path, bytes));
  };
  write("/keep.txt", PatternBytes(300, 1));
  EXPECT_TRUE(test::FatMakeDir(volume, "/Photos"));
  write("/Photos/live.jpg", WithHeader(kJpeg, 2000, 2));
  const auto holiday = WithHeader(kJpeg, 3000, 3);
  write("/Photos/Holiday Picture.jpg", holiday);
  const auto shortJpeg = WithHeader(kJpeg, 1500, 4);
  write("/Photos/SHORT.JPG", shortJpeg);
  const auto clip = WithHeader(kMp4, 9000, 5);
  write("/Root Clip.mp4", clip);
  // A folder of several clusters; the last files sit in its later clusters.
  EXPECT_TRUE(test::FatMakeDir(volume, "/Big"));
  std::map<std::string, std::vector<uint8_t>> big;
  // Each name takes two long-name entries and one short one. With the two dot entries, number 60
  // starts at entry 2 + 60 * 3 = 182, byte 5824: the twelfth 512-byte cluster, and still the
  // second one when clusters have 4096 bytes. Fewer or shorter names could leave the deleted files
  // in the first cluster, and the folder's chain would go untested.
  for (int i = 0; i < 70; ++i) {
    const std::string name = "entry number " + std::to_string(i) + ".bin";
    big[name] = PatternBytes(100 + i, 100 + i);
    write("/Big/" + name, big[name]);
  }
  // A deleted tree.
  EXPECT_TRUE(test::FatMakeDir(volume, "/Gone"));
  EXPECT_TRUE(test::FatMakeDir(volume, "/Gone/Inner Folder"));
  const auto report = WithHeader(kPdf, 2500, 6);
  write("/Gone/Year Report.pdf", report);
  const auto inner = PatternBytes(777, 7);
  write("/Gone/Inner Folder/inner data.bin", inner);

  // Deletions start only after the last write. A write after a deletion could take the freed
  // clusters or directory slots, and the deleted file's bytes or name would no longer be there to
  // find.
  EXPECT_TRUE(test::FatDelete(volume, "/Photos/Holiday Picture.jpg"));
  EXPECT_TRUE(test::FatDelete(volume, "/Photos/SHORT.JPG"));
  EXPECT_TRUE(test::FatDelete(volume, "/Root Clip.mp4"));
  for (int i = 60; i < 70; ++i) {
    const std::string name = "entry number " + std::to_string(i) + ".bin";
    EXPECT_TRUE(test::FatDelete(volume, "/Big/" + name));
    // The bytes come from `big`, which keeps what was written under each name. Sizes run from 160
    // to 169 here, so a record that is paired with a neighbour's entry shows in the size check as
    // well.
    deleted["Big/" + name] = big[name];
  }
  EXPECT_TRUE(test::FatDeleteTree(volume, "/Gone"));
  deleted["Photos/Holiday Picture.jpg"] = holiday;
  deleted["Photos/!HORT.JPG"] = shortJpeg;  // a short name, upper case as stored; its first letter is gone
  deleted["Root Clip.mp4"] = clip;
  deleted["Gone/Year Report.pdf"] = report;
  deleted["Gone/Inner Folder/inner data.bin"] = inner;
  return deleted;
}

// Opens the engine on the volume's window of the image, as for a partition.
int32_t OpenVolume(IFileRecoveryParse& engine, const FatVolume& volume) {
  MediumPtr medium;
  if (const int32_t error = OpenMediumReadOnly(volume.image, medium); error != 0) return error;
  MediumOrigin origin;
  origin.imagePath = volume.image;
  // Both numbers count units of kImageSectorBytes, not the volume's own sectors, which have 4096
  // bytes in one layout. The window runs from the volume's offset to the end of the image, so
  // nothing else may follow the volume there.
  const uint64_t first = volume.offsetBytes / kImageSectorBytes;
  const uint64_t count = medium->SizeBytes() / kImageSectorBytes - first;
  return engine.OpenMedium(medium, origin, first, count, 'F');
}

// Runs once for each Layout. gtest builds a new fixture for each run, so images, recovered files
// and the data home are not shared between layouts.
class FastFatScan : public testing::TestWithParam<Layout> {
 protected:
  void SetUp() override {
    ZELVO_REQUIRE_TOOL("mkfs.fat");
    ZELVO_REQUIRE_TOOL("mcopy");
  }
  test::ScopedDataHome home_;
  test::TempDir dir_;
};

TEST_P(FastFatScan, FindsDeletedFilesWithTheirFoldersAndRecoversThemByteIdentical) {
  const FatVolume volume{dir_ / "fat.img", GetParam().options.offsetBytes};
  ASSERT_TRUE(test::MakeFatImage(volume.image, GetParam().options));
  const auto expected = BuildScenario(volume);
  // BuildScenario reports a failed write or deletion without stopping, so the test ends here
  // rather than compare a scan with a volume that was only partly built.
  if (HasFailure()) return;

  CFastFatRecovery engine;
  ASSERT_EQ(OpenVolume(engine, volume), 0);
  std::vector<int32_t> percents;
  engine.SetCallbacks(
      [&](const ScanProgress& progress) {
        // Returning 0 lets the scan go on; a callback that returns kScanCancelled ends it, as the
        // cancel test below does.
        percents.push_back(progress.percent);
        return 0;
      },
      nullptr, kWeightWhole);
  ASSERT_EQ(engine.Scan(std::nullopt), 0);
  // Must be an ASSERT, because front() and back() on an empty vector are undefined.
  ASSERT_FALSE(percents.empty());
  EXPECT_EQ(percents.front(), 1);
  EXPECT_EQ(percents.back(), 100);

  std::vector<FoundEntry> found;
  ASSERT_EQ(CollectFoundFiles(engine, found), 0);
  std::map<std::string, FoundFileRecord> files;
  std::map<std::string, FoundFileRecord> folders;
  // Files and folders go into separate maps, both keyed by the full listed path. The folder path
  // already ends in a slash, so the two parts are simply joined, and files of the same name in
  // different folders stay apart.
  for (const FoundEntry& entry : found) {
    (entry.record.folder() ? folders : files)[entry.folderPath + std::string(entry.record.Name())] = entry.record;
  }
  // Comparing sets of names catches missing and extra files alike, and a mismatch prints names
  // instead of file contents.
  std::set<std::string> expectedNames, foundNames;
  for (const auto& [name, bytes] : expected) expectedNames.insert(name);
  for (const auto& [name, record] : files) foundNames.insert(name);
  EXPECT_EQ(foundNames, expectedNames);  // live files in live folders are not recorded
  ASSERT_TRUE(folders.count("Gone"));
  EXPECT_EQ(folders["Gone"].folderDeleted, 1u);
  ASSERT_TRUE(folders.count("Gone/Inner Folder"));
  EXPECT_EQ(folders["Gone/Inner Folder"].folderDeleted, 1u);
  // A live folder is listed too when deleted files lie in it, and folderDeleted is what tells it
  // from a deleted one.
  ASSERT_TRUE(folders.count("Photos"));
  EXPECT_EQ(folders["Photos"].folderDeleted, 0u);

  const fs::path out = dir_ / "out";
  const uint32_t offset = CountSeparators(out);
  for (const auto& [name, record] : files) {
    EXPECT_EQ(record.state, 1u) << name;
    EXPECT_EQ(record.size, expected.at(name).size()) << name;
    const fs::path destination = RecoverDestinationPath(out, record.Name());
    ASSERT_EQ(engine.RecoverFile(record, destination, offset), 0) << name;
    EXPECT_EQ(test::ReadFileBytes(destination), expected.at(name)) << name;
  }
  // The deleted tree as a whole, breadth first.
  const fs::path tree = out / "others/Gone";
  // For a folder the destination is the folder's own path, and the engine creates the files and
  // subfolders beneath it. The one call must bring back both the direct child and the file one
  // level deeper.
  ASSERT_EQ(engine.RecoverFile(folders["Gone"], tree, offset), 0);
  EXPECT_EQ(test::ReadFileBytes(tree / "Year Report.pdf"), expected.at("Gone/Year Report.pdf"));
  EXPECT_EQ(test::ReadFileBytes(tree / "Inner Folder/inner data.bin"),
            expected.at("Gone/Inner Folder/inner data.bin"));

  // Previews: a photo through the temporary file, a document into a buffer.
  fs::path temp;
  // With no buffer given, the photo's preview comes back as a file whose path is put in `temp`.
  int32_t size = 0;
  ASSERT_EQ(engine.ExtractPreview(files.at("Photos/Holiday Picture.jpg"), temp, nullptr, size, nullptr), 0);
  EXPECT_EQ(temp.filename(), "tmp.jpg");
  EXPECT_EQ(test::ReadFileBytes(temp), expected.at("Photos/Holiday Picture.jpg"));
  std::vector<uint8_t> buffer(1000);
  // The size goes in as the buffer's capacity and comes back as the number of bytes filled. The
  // report has 2500 bytes, so the 1000-byte buffer is filled to the end with the start of the
  // file.
  size = static_cast<int32_t>(buffer.size());
  fs::path none;
  ASSERT_EQ(engine.ExtractPreview(files.at("Gone/Year Report.pdf"), none, buffer.data(), size, nullptr), 0);
  EXPECT_EQ(size, 1000);
  const auto& report = expected.at("Gone/Year Report.pdf");
  EXPECT_EQ(buffer, std::vector<uint8_t>(report.begin(), report.begin() + 1000));

  // The saved log shows the same scan again without scanning.
  CFastFatRecovery reloaded;
  // The volume has to be opened here as well: the log replaces the scan, not the medium. Giving
  // Scan a log name instead of nullopt is what selects the saved result.
  ASSERT_EQ(OpenVolume(reloaded, volume), 0);
  ASSERT_EQ(reloaded.Scan(engine.logName()), 0);
  std::vector<FoundEntry> again;
  ASSERT_EQ(CollectFoundFiles(reloaded, again), 0);
  EXPECT_EQ(again.size(), found.size());
  EXPECT_EQ(reloaded.GetFoundCount(), engine.GetFoundCount());
}

// Sizes and cluster sizes must fit the FAT type, which follows from the cluster count: below 4085
// is FAT12, below 65525 FAT16, anything above FAT32. 8 MiB in 512-byte clusters gives about
// 16,000, 40 MiB in 4096-byte clusters about 10,000, and 34 MiB in 512-byte clusters about 68,500,
// not far above the FAT32 limit.
INSTANTIATE_TEST_SUITE_P(
    Layouts, FastFatScan,
    testing::Values(Layout{"Fat12Floppy", {.fatBits = 12, .volumeBytes = 1440 << 10, .sectorsPerCluster = 1}},
                    Layout{"Fat16", {.fatBits = 16, .volumeBytes = 8 << 20, .sectorsPerCluster = 1}},
                    Layout{"Fat16Sectors4096",
                           {.fatBits = 16, .volumeBytes = 40 << 20, .sectorSize = 4096, .sectorsPerCluster = 1}},
                    Layout{"Fat32", {.fatBits = 32, .volumeBytes = 34 << 20, .sectorsPerCluster = 1}},
                    Layout{"Fat32InPartition",
                           {.fatBits = 32, .volumeBytes = 34 << 20, .sectorsPerCluster = 1, .offsetBytes = 1 << 20}}),
    [](const testing::TestParamInfo<Layout>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace zelvo

namespace zelvo {
namespace {

// "ATE.JPG" for the 8.3 form "LATE    JPG", without its first letter.
std::string ListedShortName(const std::string& shortName) {
  // Expects the full 11 characters with their padding: "LATE    JPG" gives "ATE    ", trimmed to
  // "ATE", then the dot and "JPG". The caller puts the "!" in front that the scan lists for the
  // missing letter.
  std::string base = shortName.substr(1, 7);
  while (!base.empty() && base.back() == ' ') base.pop_back();
  return base + "." + shortName.substr(8);
}

class FastFatVolume : public testing::Test {
 protected:
  void SetUp() override {
    ZELVO_REQUIRE_TOOL("mkfs.fat");
    ZELVO_REQUIRE_TOOL("mcopy");
  }
  // Byte offset of the first occurrence of `needle` in the image.
  size_t Find(const std::vector<uint8_t>& image, const std::string& needle) {
    // The needle is copied to unsigned bytes because std::search compares values. Where char is
    // signed, 0xE5 in a string is -27 and would never equal the image's 229.
    const std::vector<uint8_t> bytes(needle.begin(), needle.end());
    const auto at = std::search(image.begin(), image.end(), bytes.begin(), bytes.end());
    EXPECT_NE(at, image.end()) << "not in the image: " << needle;
    return static_cast<size_t>(at - image.begin());
  }
  test::ScopedDataHome home_;
  test::TempDir dir_;
};

TEST_F(FastFatVolume, Fat32DeletedEntriesWithClearedHighWordsAreFoundBeyondCluster0xFFFF) {
  const FatVolume volume{dir_ / "fat32.img"};
  ASSERT_TRUE(test::MakeFatImage(volume.image, {.fatBits = 32, .volumeBytes = 34 << 20, .sectorsPerCluster = 1}));
  // The filler takes 33 MiB / 512 = 67,584 clusters, more than 65,536, so the files written after
  // it start beyond cluster 0xFFFF and have a high word of 1.
  ASSERT_TRUE(test::FatWriteFile(volume, "/FILLER.BIN", std::vector<uint8_t>(33 << 20, 0x11)));
  // A photo is told by its signature; a text file has none, so only the
  // free cluster tells where it was.
  const std::map<std::string, std::vector<uint8_t>> files = {
      {"LATE    JPG", WithHeader(kJpeg, 3000, 9)}, {"LATE    TXT", PatternBytes(2000, 10)}};
  ASSERT_TRUE(test::FatWriteFile(volume, "/LATE.JPG", files.at("LATE    JPG")));
  ASSERT_TRUE(test::FatWriteFile(volume, "/LATE.TXT", files.at("LATE    TXT")));
  // Both files are written before either is deleted, so the second cannot land in the clusters of
  // the first.
  ASSERT_TRUE(test::FatDelete(volume, "/LATE.JPG"));
  ASSERT_TRUE(test::FatDelete(volume, "/LATE.TXT"));
  // Clear the high words of the deleted entries, as some systems do.
  std::vector<uint8_t> image = test::ReadFileBytes(volume.image);
  std::map<std::string, uint32_t> highWords;
  for (const auto& [shortName, bytes] : files) {
    const size_t entry = Find(image, "\xE5" + shortName.substr(1));
    // Bytes 20 and 21 of an entry hold the high word of the first cluster, low byte first. It is
    // kept before it is cleared, because the scan's answer is checked against it. The key for
    // "LATE    JPG" is "!ATE.JPG", the name as listed.
    highWords["!" + ListedShortName(shortName)] = image[entry + 20] | image[entry + 21] << 8;
    ASSERT_GE(image[entry + 20], 1u) << "the file should lie beyond cluster 0xFFFF";
    // What is left is the low word alone. A start of 0x10803, for example, would now read as
    // 0x0803, a cluster that belongs to the live filler.
    image[entry + 20] = image[entry + 21] = 0;
  }
  test::WriteFileBytes(volume.image, image);

  CFastFatRecovery engine;
  ASSERT_EQ(engine.OpenImageFile(volume.image, 'F'), 0);
  ASSERT_EQ(engine.Scan(std::nullopt), 0);
  std::vector<FoundEntry> found;
  ASSERT_EQ(CollectFoundFiles(engine, found), 0);
  ASSERT_EQ(found.size(), 2u);
  const fs::path out = dir_ / "out";
  for (const FoundEntry& entry : found) {
    const FoundFileRecord& record = entry.record;
    const std::string name(record.Name());
    ASSERT_TRUE(highWords.count(name)) << name;
    // The record must carry the full cluster number again, although the entry on the volume still
    // has a high word of zero.
    EXPECT_EQ(record.firstCluster >> 16, highWords[name]) << name;
    const fs::path destination = RecoverDestinationPath(out, name);
    ASSERT_EQ(engine.RecoverFile(record, destination, CountSeparators(out)), 0);
    // The extension leads back to the bytes written: "!ATE.JPG" gives "JPG" and so the key "LATE
    // JPG".
    std::string extension = name.substr(name.size() - 3);
    for (char& c : extension) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(test::ReadFileBytes(destination), files.at("LATE    " + extension));
  }
}

TEST_F(FastFatVolume, CancelStopsTheScanAndKeepsWhatWasFoundWithItsFolders) {
  const FatVolume volume{dir_ / "fat16.img"};
  ASSERT_TRUE(test::MakeFatImage(volume.image, {.fatBits = 16, .volumeBytes = 8 << 20, .sectorsPerCluster = 1}));
  const auto expected = BuildScenario(volume);
  if (HasFailure()) return;
  CFastFatRecovery engine;
  ASSERT_EQ(engine.OpenImageFile(volume.image, 'F'), 0);
  // With an interval of zero no report is held back for time, so the number of reports depends
  // only on the directories walked and the third one comes at the same place in each run.
  engine.SetProgressInterval(std::chrono::milliseconds(0));
  int reports = 0;
  // Reports: the start, then one after each directory; stop after the root
  // and the first folder (Photos) were walked.
  engine.SetCallbacks([&](const ScanProgress&) { return ++reports == 3 ? kScanCancelled : 0; }, nullptr,
                      kWeightWhole);
  ASSERT_EQ(engine.Scan(std::nullopt), kScanCancelled);
  std::vector<FoundEntry> found;
  ASSERT_EQ(CollectFoundFiles(engine, found), 0);
  std::set<std::string> names;
  for (const FoundEntry& entry : found) {
    if (!entry.record.folder()) names.insert(entry.folderPath + std::string(entry.record.Name()));
  }
  // The files of Big and Gone are absent because the scan ended before those folders were walked.
  // The two from Photos must still carry their folder path, though the scan did not finish.
  EXPECT_EQ(names, (std::set<std::string>{"Root Clip.mp4", "Photos/Holiday Picture.jpg", "Photos/!HORT.JPG"}));
}

TEST_F(FastFatVolume, LiveFilesOfADeletedFolderKeepTheirStateAndTheirChain) {
  const FatVolume volume{dir_ / "fat16.img"};
  ASSERT_TRUE(test::MakeFatImage(volume.image, {.fatBits = 16, .volumeBytes = 8 << 20, .sectorsPerCluster = 1}));
  ASSERT_TRUE(test::FatMakeDir(volume, "/TRIP"));
  const std::vector<uint8_t> clip = WithHeader(kMp4, 5000, 21);
  const std::vector<uint8_t> photo = WithHeader(kJpeg, 1800, 22);
  ASSERT_TRUE(test::FatWriteFile(volume, "/TRIP/CLIP.MP4", clip));
  ASSERT_TRUE(test::FatWriteFile(volume, "/TRIP/GONE.JPG", photo));
  ASSERT_TRUE(test::FatDelete(volume, "/TRIP/GONE.JPG"));
  // The folder's entry alone is deleted: its live file keeps its allocated chain.
  std::vector<uint8_t> image = test::ReadFileBytes(volume.image);
  // The needle is the 11-byte padded name plus the attribute byte 0x10 for a directory, so it
  // matches the folder's entry and not the same letters elsewhere. Only the first byte changes to
  // the deleted mark 0xE5; the FAT is left alone, so the folder's and the clip's clusters stay
  // allocated.
  image[Find(image, std::string("TRIP       \x10", 12))] = 0xE5;
  test::WriteFileBytes(volume.image, image);

  CFastFatRecovery engine;
  ASSERT_EQ(engine.OpenImageFile(volume.image, 'F'), 0);
  ASSERT_EQ(engine.Scan(std::nullopt), 0);
  std::vector<FoundEntry> found;
  ASSERT_EQ(CollectFoundFiles(engine, found), 0);
  std::map<std::string, FoundFileRecord> files;
  for (const FoundEntry& entry : found) {
    if (!entry.record.folder()) files[entry.folderPath + std::string(entry.record.Name())] = entry.record;
  }
  ASSERT_EQ(files.size(), 2u);
  // TRIP and GONE.JPG have lost their first letters to the deleted mark, while CLIP.MP4 keeps its
  // own since its entry was not touched.
  const std::map<std::string, std::vector<uint8_t>> expected = {{"!RIP/CLIP.MP4", clip}, {"!RIP/!ONE.JPG", photo}};
  const fs::path out = dir_ / "out";
  for (const auto& [path, bytes] : expected) {
    ASSERT_TRUE(files.count(path)) << path;
    EXPECT_EQ(files[path].state, kStateGood) << path;
    const fs::path destination = RecoverDestinationPath(out, std::string(files[path].Name()));
    ASSERT_EQ(engine.RecoverFile(files[path], destination, CountSeparators(out)), 0);
    EXPECT_EQ(test::ReadFileBytes(destination), bytes) << path;
  }
}

TEST_F(FastFatVolume, FreeExtentsAreExactlyTheUnallocatedClusters) {
  ZELVO_REQUIRE_TOOL("blkls");
  const FatVolume volume{dir_ / "fat16.img"};
  ASSERT_TRUE(test::MakeFatImage(volume.image, {.fatBits = 16, .volumeBytes = 8 << 20, .sectorsPerCluster = 2}));
  BuildScenario(volume);
  if (HasFailure()) return;
  CFastFatRecovery engine;
  ASSERT_EQ(engine.OpenImageFile(volume.image, 'F'), 0);
  // The free extents need only the cluster map, so no scan is run here.
  ASSERT_EQ(engine.BuildClusterMap(), 0);
  const FatVolumeLayout& layout = engine.layout();
  // The first sector after the cluster area. One factor is widened first so that the product is
  // computed in 64 bits.
  const uint64_t clusterEnd = layout.dataStart + uint64_t{layout.clusterCount} * layout.sectorsPerCluster;
  std::set<uint64_t> ours;
  uint64_t position = 0, length = 0;
  for (int guard = 0; guard < 100000; ++guard) {
    // The call moves `position` to the next free extent and sets its length. It returns 1 at the
    // end too, where a length of 0 is the sign to stop; the guard bounds the loop if that sign
    // does not come.
    ASSERT_EQ(engine.NextFreeExtent(position, length), 1);
    if (length == 0) break;
    for (uint64_t s = position; s < position + length; ++s) ours.insert(s);
    position += length;
  }
  // The Sleuth Kit's list of unallocated sectors, inside the cluster area.
  const std::string listing = test::RunToolOrFail({"blkls", "-A", "-l", volume.image.string()});
  std::set<uint64_t> theirs;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    // Header lines of the listing do not start with a digit and are skipped. On the others stoull
    // reads the sector number and stops at the separator behind it.
    if (line.empty() || !std::isdigit(static_cast<unsigned char>(line[0]))) continue;
    const uint64_t sector = std::stoull(line);
    if (sector >= layout.dataStart && sector < clusterEnd) theirs.insert(sector);
  }
  // Two empty sets would compare equal, so an empty listing must fail before the comparison.
  ASSERT_FALSE(theirs.empty());
  EXPECT_EQ(ours, theirs);
}

}  // namespace
}  // namespace zelvo

namespace zelvo {
namespace {

// A FAT whose directory chain loops back to its start must not hold the
// scan: the walk ends, and what the directory holds is still found once.
TEST(FastFatDamagedVolume, LoopingDirectoryChainEnds) {
  ZELVO_REQUIRE_TOOL("mkfs.fat");
  test::ScopedDataHome home;
  test::TempDir dir;
  const FatVolume volume{dir / "fat16.img"};
  ASSERT_TRUE(test::MakeFatImage(volume.image, {.fatBits = 16, .volumeBytes = 8 << 20, .sectorsPerCluster = 1}));
  ASSERT_TRUE(test::FatMakeDir(volume, "/BIG"));
  // 2 dot entries and 42 names of 3 entries each fill 8 clusters exactly:
  // no end mark stops the walk before the chain loops.
  for (int i = 0; i < 42; ++i) {
    // That makes 2 + 42 * 3 = 128 entries of 32 bytes, 4096 bytes or 8 clusters of 512. The names
    // must stay between 14 and 26 characters, or they no longer take two long-name entries each.
    ASSERT_TRUE(test::FatWriteFile(volume, "/BIG/file number " + std::to_string(i) + ".bin", PatternBytes(50, i)));
  }
  // Number 39 starts at entry 2 + 39 * 3 = 119, byte 3808, which lies in the eighth and last
  // cluster. The walk must follow the whole chain to find it before it meets the loop.
  ASSERT_TRUE(test::FatDelete(volume, "/BIG/file number 39.bin"));
  std::vector<uint8_t> image = test::ReadFileBytes(volume.image);
  const size_t reserved = image[14] | image[15] << 8;
  const size_t fatStart = reserved * 512;
  // On FAT16 the root folder lies right behind the FAT copies: byte 16 is their number, bytes 22
  // and 23 the sectors of each. With 1 reserved sector and 2 copies of 64 sectors it would start
  // at sector 129.
  const size_t rootStart = fatStart + image[16] * (image[22] | image[23] << 8) * 512;
  size_t entry = rootStart;
  while (std::memcmp(&image[entry], "BIG        ", 11) != 0) entry += 32;
  const uint16_t first = image[entry + 26] | image[entry + 27] << 8;
  uint16_t cluster = first;
  // Follows the 16-bit links until an end mark of 0xFFF8 or above, which leaves `cluster` at the
  // folder's last cluster. Eight clusters need seven links, well within the 100 steps.
  for (int steps = 0; steps < 100; ++steps) {
    const uint16_t next = image[fatStart + cluster * 2] | image[fatStart + cluster * 2 + 1] << 8;
    if (next >= 0xFFF8) break;
    cluster = next;
  }
  ASSERT_NE(cluster, first) << "the folder should span several clusters";
  // The last cluster's end mark is replaced by the number of the first, low byte first, which
  // closes the loop. Only the first FAT copy is changed.
  image[fatStart + cluster * 2] = static_cast<uint8_t>(first);
  image[fatStart + cluster * 2 + 1] = static_cast<uint8_t>(first >> 8);
  test::WriteFileBytes(volume.image, image);

  CFastFatRecovery engine;
  ASSERT_EQ(engine.OpenImageFile(volume.image, 'F'), 0);
  ASSERT_EQ(engine.Scan(std::nullopt), 0);
  std::vector<FoundEntry> found;
  ASSERT_EQ(CollectFoundFiles(engine, found), 0);
  size_t files = 0;
  // Matches are counted, not just looked for: a second lap over the looped chain that recorded the
  // file again would make this 2.
  for (const FoundEntry& e : found) files += !e.record.folder() && e.record.Name() == "file number 39.bin";
  EXPECT_EQ(files, 1u);
}

}  // namespace
}  // namespace zelvo
