// The quick NTFS scan on real volumes: images made with mkntfs, filled and
// emptied through an ntfs-3g mount, then scanned and recovered.
#include "engines/ntfs/quick_ntfs_engine.h"

#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <set>

#include "engines/api/engine_factory.h"
#include "engines/ntfs/ntfs_data_reader.h"
#include "engines/recovery/recover_naming.h"
#include "engines/store/result_store.h"
#include "storage/error_codes.h"
#include "tests/support/image_tools.h"
#include "tests/support/ntfs_record_builder.h"
#include "tests/support/test_support.h"

namespace zelvo {
namespace {

namespace fs = std::filesystem;
using test::PatternBytes;

// Every record the engine lists, by its path below the root.
std::map<std::string, FoundFileRecord> ListTree(IFileRecoveryParse& engine) {
  std::map<std::string, FoundFileRecord> tree;
  // A folder still to be listed; without a value it is the root, which the engine takes as a null
  // pointer. The record is a copy, so it outlives the vector of children it came from.
  struct Pending {
    std::optional<FoundFileRecord> folder;
    uint32_t depth;
    std::string path;
  };
  std::vector<Pending> pending = {{std::nullopt, 0, ""}};
  while (!pending.empty()) {
    // Copied out before the pop, because the children pushed below reuse the vector's storage.
    Pending next = pending.back();
    pending.pop_back();
    std::vector<FoundFileRecord> children;
    EXPECT_EQ(engine.ListFolder(next.folder ? &*next.folder : nullptr, next.depth, children), kSuccess);
    for (const FoundFileRecord& child : children) {
      const std::string path = next.path + std::string(child.Name());
      tree[path] = child;
      // The depth limit ends the walk even if folders contain each other. Two children with the
      // same path leave one entry in the tree, the one listed last.
      if (child.folder() && next.depth < 64) pending.push_back({child, next.depth + 1, path + "/"});
    }
  }
  return tree;
}

std::vector<uint8_t> Recover(IFileRecoveryParse& engine, const FoundFileRecord& record, const fs::path& dir,
                             int32_t& status) {
  // The recordId in the name keeps copies in one directory apart. If the recovery leaves no file
  // under this name, the bytes come back empty and only the status tells why.
  const fs::path out = dir / ("r" + std::to_string(record.recordId));
  status = engine.RecoverFile(record, out, CountSeparators(dir));
  return test::ReadFileBytes(out);
}

void WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

std::unique_ptr<IFileRecoveryParse> ScanImage(const fs::path& image) {
  auto engine = CreateEngineForImage(image, 3, ScanKind::kQuick);
  // EXPECT rather than ASSERT, because a fatal assertion needs a function that returns void. A
  // null engine is passed on, so callers test the pointer before they use it.
  EXPECT_NE(dynamic_cast<CFastNtfsRecovery*>(engine.get()), nullptr);
  if (engine) {
    EXPECT_EQ(engine->Scan(std::nullopt), kSuccess);
  }
  return engine;
}

// A 32 MiB volume of 512-byte sectors with deleted files in live and
// deleted folders, a resident file, names in several scripts, a DOS + Win32
// name pair and two files fragmented on purpose.
class NtfsVolumeScan : public ::testing::Test {
 protected:
  // Runs once for the whole suite, whose tests share the finished image. Without the tools it
  // returns early and leaves expected_ null, and SetUp then skips the tests. The order matters:
  // fill the volume, punch holes, write the files, delete them, unmount.
  static void SetUpTestSuite() {
    if (!test::NtfsMount::Unavailable().empty() || !test::HaveTool("mkntfs")) return;
    dir_ = new test::TempDir();
    image_ = dir_->path() / "volume.img";
    ASSERT_TRUE(test::MakeNtfsImage(image_, {.volumeBytes = 32 << 20}));
    expected_ = new std::map<std::string, std::vector<uint8_t>>();
    auto& expected = *expected_;
    test::NtfsMount mount(image_, dir_->path() / "mnt");
    ASSERT_TRUE(mount.Mounted()) << mount.Error();
    const fs::path m = mount.Dir();

    // Interleaved 16 KiB fillers until the volume is full; every other one
    // goes, leaving holes that the big files below must be split over.
    fs::create_directory(m / "fill");
    int fillers = 0;
    // Ends at the first file that doesn't fit. The stream is closed before the check because
    // buffered bytes may only be refused when they are flushed. After the loop the complete files
    // are numbered 0 to fillers - 1, and the partial one has the number fillers.
    while (true) {
      const std::vector<uint8_t> bytes = PatternBytes(16 << 10, 1000 + fillers);
      std::ofstream out(m / "fill" / std::to_string(fillers), std::ios::binary);
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
      out.close();
      if (!out.good()) break;
      ++fillers;
    }
    fs::remove(m / "fill" / std::to_string(fillers));
    for (int i = 1; i < fillers; i += 2) fs::remove(m / "fill" / std::to_string(i));

    // The data of the files that get deleted, by their path in the scan.
    expected["frag200.bin"] = PatternBytes(200 * (16 << 10) - 77, 1);
    // As much data as 400 of the 16 KiB holes take, less 5 bytes, so no single hole can hold the
    // file and its last cluster is only partly used.
    expected["frag400.bin"] = PatternBytes(400 * (16 << 10) - 5, 2);
    expected["small.txt"] = PatternBytes(300, 3);
    expected["Café 日本 \xF0\x9F\x98\x80.dat"] = PatternBytes(9000, 4);
    expected["A long file name.document.txt"] = PatternBytes(5000, 5);
    expected["empty.txt"] = {};
    expected["keep/deleted in live folder.dat"] = PatternBytes(70000, 6);
    expected["gone/top.bin"] = PatternBytes(12345, 7);
    expected["gone/inner/deep.txt"] = PatternBytes(400, 8);
    expected["gone/inner/deeper/deepest.bin"] = PatternBytes(50000, 9);
    fs::create_directories(m / "keep");
    fs::create_directories(m / "gone/inner/deeper");
    for (const auto& [path, bytes] : expected) WriteFile(m / path, bytes);
    // The live files go in before the deletions, since anything written afterwards could take over
    // freed records and clusters.
    WriteFile(m / "keep/live.txt", PatternBytes(1000, 10));
    WriteFile(m / "live at root.bin", PatternBytes(3000, 11));
    // 12 is the length of the short name without a terminator. The file then has a Win32 and a DOS
    // name, and the scan must list only the long one.
    ASSERT_EQ(::setxattr((m / "A long file name.document.txt").c_str(), "system.ntfs_dos_name", "ALONGF~1.TXT", 12,
                         0),
              0);
    for (const auto& [path, bytes] : expected) {
      if (path.rfind("gone/", 0) != 0) fs::remove(m / path);
    }
    fs::remove_all(m / "gone");
    // Unmounting writes out what the driver still holds, so the scans must come after it.
    ASSERT_TRUE(mount.Unmount());
  }
  static void TearDownTestSuite() {
    delete expected_;
    delete dir_;
    expected_ = nullptr;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (!test::NtfsMount::Unavailable().empty()) GTEST_SKIP() << test::NtfsMount::Unavailable();
    ZELVO_REQUIRE_TOOL("mkntfs");
    ASSERT_NE(expected_, nullptr);
  }

  static test::TempDir* dir_;
  static fs::path image_;
  static std::map<std::string, std::vector<uint8_t>>* expected_;
  test::ScopedDataHome home_;
  test::TempDir out_;
};
test::TempDir* NtfsVolumeScan::dir_ = nullptr;
fs::path NtfsVolumeScan::image_;
std::map<std::string, std::vector<uint8_t>>* NtfsVolumeScan::expected_ = nullptr;

TEST_F(NtfsVolumeScan, ListsDeletedFilesUnderTheirFoldersAndRecoversThemByteForByte) {
  auto engine = ScanImage(image_);
  ASSERT_TRUE(engine);
  const auto tree = ListTree(*engine);
  for (const auto& [path, bytes] : *expected_) {
    SCOPED_TRACE(path);
    const auto found = tree.find(path);
    ASSERT_NE(found, tree.end());
    EXPECT_FALSE(found->second.folder());
    EXPECT_EQ(found->second.size, bytes.size());
    EXPECT_EQ(found->second.engineKind, static_cast<uint32_t>(EngineKind::kQuickNtfs));
    EXPECT_NE(found->second.modified, 0u);
    int32_t status = -1;
    EXPECT_EQ(Recover(*engine, found->second, out_.path(), status), bytes);
    EXPECT_EQ(status, kSuccess);
  }
  // Files in use, folders' own records and system files are never listed as files.
  for (const char* absent : {"live at root.bin", "keep/live.txt", "$MFT", "$Bitmap", "ALONGF~1.TXT"}) {
    EXPECT_EQ(tree.count(absent), 0u) << absent;
  }
  for (const auto& [path, record] : tree) {
    if (!record.folder()) {
      EXPECT_GT(record.firstCluster, kLastSystemRecord) << path;
    }
  }
  // The folder path of a nested file, outermost first.
  std::string path;
  EXPECT_EQ(engine->GetFolderPath(tree.at("gone/inner/deeper/deepest.bin"), path), kSuccess);
  EXPECT_EQ(path, "gone/inner/deeper/");
}

TEST_F(NtfsVolumeScan, FragmentedFilesReallyAreSplitAndComeBackWhole) {
  auto engine = ScanImage(image_);
  ASSERT_TRUE(engine);
  const auto tree = ListTree(*engine);
  auto& ntfs = dynamic_cast<CFastNtfsRecovery&>(*engine);
  for (const char* name : {"frag200.bin", "frag400.bin"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(tree.count(name), 1u);
    const FoundFileRecord& record = tree.at(name);
    std::vector<NtfsRun> runs;
    ASSERT_EQ(FindAttributeRuns(ntfs.volume(), record.location, kAttrData, runs), kSuccess);
    // Guards the test itself: on a file in one piece the comparison below would pass without ever
    // crossing from run to run.
    EXPECT_GT(runs.size(), 10u);
    std::vector<uint8_t> data;
    // UINT64_MAX sets no limit of its own; the file's size still ends the read, since the result
    // has to match to the byte.
    EXPECT_EQ(ntfs.ReadFileData(record, UINT64_MAX,
                                [&data](const uint8_t* bytes, size_t length) {
                                  data.insert(data.end(), bytes, bytes + length);
                                  return 0;
                                }),
              kSuccess);
    EXPECT_TRUE(data == expected_->at(name));
  }
}

TEST_F(NtfsVolumeScan, RecoversADeletedFolderTreeBreadthFirst) {
  auto engine = ScanImage(image_);
  ASSERT_TRUE(engine);
  const auto tree = ListTree(*engine);
  ASSERT_EQ(tree.count("gone"), 1u);
  ASSERT_TRUE(tree.at("gone").folder());
  EXPECT_EQ(engine->RecoverFile(tree.at("gone"), out_ / "gone", CountSeparators(out_.path())), kSuccess);
  for (const auto& [path, bytes] : *expected_) {
    if (path.rfind("gone/", 0) == 0) {
      EXPECT_EQ(test::ReadFileBytes(out_ / path), bytes) << path;
    }
  }
  uint32_t count = 0;
  EXPECT_EQ(engine->CountFolderFiles(nullptr, 0, count), kSuccess);
  // At least, not exactly: removed fillers whose records weren't reused may be counted as well.
  EXPECT_GE(count, expected_->size());
}

TEST_F(NtfsVolumeScan, SearchFindsFilesByExtensionAndPreviewFillsTheBuffer) {
  auto engine = ScanImage(image_);
  ASSERT_TRUE(engine);
  std::vector<FoundFileRecord> found;
  EXPECT_EQ(engine->SearchFiles("*.txt|", found), 1);
  std::set<std::string> names;
  for (const auto& record : found) names.insert(std::string(record.Name()));
  // keep/live.txt matches the pattern too but is in use, so it is missing here. A set drops
  // repeats, so this doesn't check that each name was found only once.
  EXPECT_EQ(names, (std::set<std::string>{"small.txt", "A long file name.document.txt", "empty.txt", "deep.txt"}));

  const auto tree = ListTree(*engine);
  std::vector<uint8_t> buffer(1000, 0);
  // size goes in as the room in the buffer and comes back as the bytes filled: 1000 of the file's
  // 5000.
  int32_t size = static_cast<int32_t>(buffer.size());
  fs::path temp;
  EXPECT_EQ(engine->ExtractPreview(tree.at("A long file name.document.txt"), temp, buffer.data(), size, nullptr),
            kSuccess);
  EXPECT_EQ(size, 1000);
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), expected_->at("A long file name.document.txt").begin()));
}

TEST_F(NtfsVolumeScan, FreeExtentsAgreeWithTheVolumeBitmap) {
  ZELVO_REQUIRE_TOOL("blkls");
  auto engine = CreateEngineForImage(image_, 3, ScanKind::kQuick);
  ASSERT_TRUE(engine);
  // The free extents come from this map, so it has to be built first; no scan is needed.
  ASSERT_EQ(engine->BuildClusterMap(), kSuccess);
  auto& ntfs = dynamic_cast<CFastNtfsRecovery&>(*engine);
  const uint32_t spc = ntfs.volume().sectorsPerCluster;
  std::set<uint64_t> ours;
  uint64_t position = 0;
  // Each call moves position up to the next free sector and sets count to the length of that
  // extent in sectors. Adding count steps past the extent; a count of 0 is the end.
  while (true) {
    uint64_t count = 0;
    ASSERT_EQ(engine->NextFreeExtent(position, count), 1);
    if (count == 0) break;
    EXPECT_EQ(position % spc, 0u);
    // Extents are in sectors but blkls lists clusters, so the loop steps by whole clusters, which
    // is right only if the extent begins on a cluster.
    for (uint64_t s = position; s < position + count; s += spc) ours.insert(s / spc);
    position += count;
  }
  // blkls -l lists every unallocated cluster as "address|f".
  const std::string listing = test::RunToolOrFail({"blkls", "-l", image_.string()});
  std::set<uint64_t> theirs;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    // Header lines are passed over, as they lack the leading digit or the |f at the end; stoull
    // then stops at the bar.
    if (line.size() > 2 && line.compare(line.size() - 2, 2, "|f") == 0 && std::isdigit(line[0])) {
      theirs.insert(std::stoull(line));
    }
  }
  EXPECT_FALSE(theirs.empty());
  EXPECT_TRUE(ours == theirs) << ours.size() << " free clusters found, blkls lists " << theirs.size();
  // Past the volume: its end and nothing more.
  position = ntfs.volumeSectors() + 100;
  uint64_t count = 7;
  EXPECT_EQ(engine->NextFreeExtent(position, count), 1);
  EXPECT_EQ(position, ntfs.volumeSectors());
  EXPECT_EQ(count, 0u);
}

TEST_F(NtfsVolumeScan, CancellingKeepsWhatWasFoundAndANewScanStartsEmpty) {
  auto engine = CreateEngineForImage(image_, 3, ScanKind::kQuick);
  ASSERT_TRUE(engine);
  ASSERT_EQ(engine->Scan(std::nullopt), kSuccess);
  const uint64_t whole = engine->GetFoundCount();
  int calls = 0;
  // Cancels at the first progress call and would let a second one pass, so the count of 1 below
  // shows that the scan stopped at once.
  engine->SetCallbacks([&calls](const ScanProgress&) { return ++calls == 1 ? kScanCancelled : 0; }, nullptr, 100);
  EXPECT_EQ(engine->Scan(std::nullopt), kScanCancelled);
  EXPECT_EQ(calls, 1);
  // The first chunk holds every file record of this small volume; the
  // folders come only from the pass that the cancel skipped.
  const uint64_t files = engine->GetFoundCount();
  EXPECT_GE(files, expected_->size());
  EXPECT_LT(files, whole);
  // Another scan in the same minute reuses the log name but not its records.
  engine->SetCallbacks(nullptr, nullptr, 100);
  ASSERT_EQ(engine->Scan(std::nullopt), kSuccess);
  EXPECT_EQ(engine->GetFoundCount(), whole);
}

// Volumes with 4096-byte sectors, and a file larger than 64 MiB.
TEST(NtfsOtherGeometries, FourKibSectorsAndAFileOver64MiB) {
  if (!test::NtfsMount::Unavailable().empty()) GTEST_SKIP() << test::NtfsMount::Unavailable();
  ZELVO_REQUIRE_TOOL("mkntfs");
  test::ScopedDataHome home;
  test::TempDir dir;
  struct Case {
    uint32_t sectorSize;
    uint32_t clusterBytes;
    uint64_t volumeBytes;
    size_t bigBytes;
  };
  // The second file is 65 MiB + 4321 bytes, past 64 MiB and ending inside a 64 KiB cluster. A
  // cluster there is 65536 / 512 = 128 sectors; in the first case it is just 1.
  for (const Case c : {Case{4096, 4096, 16 << 20, 3 << 20}, Case{512, 65536, 80 << 20, (65 << 20) + 4321}}) {
    SCOPED_TRACE(c.sectorSize);
    const fs::path image = dir / ("v" + std::to_string(c.sectorSize) + ".img");
    ASSERT_TRUE(test::MakeNtfsImage(image, {.volumeBytes = c.volumeBytes, .sectorSize = c.sectorSize,
                                            .clusterBytes = c.clusterBytes}));
    const std::vector<uint8_t> big = PatternBytes(c.bigBytes, 21);
    const std::vector<uint8_t> small = PatternBytes(200, 22);
    {
      test::NtfsMount mount(image, dir / "mnt");
      ASSERT_TRUE(mount.Mounted()) << mount.Error();
      fs::create_directory(mount.Dir() / "d");
      WriteFile(mount.Dir() / "d/big.mp4", big);
      WriteFile(mount.Dir() / "small.txt", small);
      fs::remove_all(mount.Dir() / "d");
      fs::remove(mount.Dir() / "small.txt");
      ASSERT_TRUE(mount.Unmount());
    }
    auto engine = ScanImage(image);
    ASSERT_TRUE(engine);
    auto& ntfs = dynamic_cast<CFastNtfsRecovery&>(*engine);
    EXPECT_EQ(ntfs.volume().bytesPerSector, c.sectorSize);
    EXPECT_EQ(ntfs.volume().BytesPerCluster(), c.clusterBytes);
    const auto tree = ListTree(*engine);
    ASSERT_EQ(tree.count("d/big.mp4"), 1u);
    ASSERT_EQ(tree.count("small.txt"), 1u);
    // One directory for each geometry, as recordId may repeat between the two images and Recover
    // names its files by it.
    const fs::path out = dir / ("out" + std::to_string(c.sectorSize));
    fs::create_directory(out);
    int32_t status = -1;
    EXPECT_TRUE(Recover(*engine, tree.at("d/big.mp4"), out, status) == big);
    EXPECT_EQ(status, kSuccess);
    const auto smallBack = Recover(*engine, tree.at("small.txt"), out, status);
    EXPECT_EQ(smallBack.size(), small.size());
    EXPECT_TRUE(smallBack == small);
  }
}

}  // namespace
}  // namespace zelvo

namespace zelvo {
namespace {

using test::FileNameContent;
using test::RecordBuilder;

// A hand-built volume of 512-byte sectors and clusters: $MFT at cluster 16
// (32 records), $Bitmap's data at cluster 90, file data from cluster 100.
class NtfsCraftedVolume : public ::testing::Test {
 protected:
  static constexpr uint64_t kSectors = 512;
  // Writes the boot sector and the $MFT, root and $Bitmap records; each test adds its own records
  // before Open. The boot sector states one sector less than the 512 of the image, as NTFS doesn't
  // count the backup boot sector at the end.
  NtfsCraftedVolume() : image_(kSectors * 512, 0) {
    Put(0, test::NtfsBootSector(512, 1, 16, kSectors - 1));
    // One run of 64 clusters at cluster 16: 64 * 512 bytes is 32 records of 1024 bytes.
    PutRecord(0, RecordBuilder(1024, 0)
                     .Resident(kAttrFileName, FileNameContent(5, u"$MFT", 0, 3))
                     .NonResident(kAttrData, {0x11, 64, 16}, 32 * 1024));
    // The root folder is record 5 and names itself as its parent; files with parent 5 appear at
    // the top level.
    PutRecord(5, RecordBuilder(1024, 5, kRecordInUse | kRecordDirectory)
                     .Resident(kAttrFileName, FileNameContent(5, u".", 0, 3)));
    PutRecord(6, RecordBuilder(1024, 6)
                     .Resident(kAttrFileName, FileNameContent(5, u"$Bitmap", 0, 3))
                     .NonResident(kAttrData, {0x11, 1, 90}, kSectors / 8));
    // Clusters 0-99 and 150-159 in use.
    std::vector<uint8_t> bitmap(kSectors / 8, 0);
    // Lowest bit first: cluster 100 is byte 12, bit 4, and stays clear, while 150 is byte 18, bit
    // 6, and is set. Clusters from 160 on are free.
    for (uint32_t c = 0; c < 160; ++c) {
      if (c < 100 || c >= 150) bitmap[c / 8] |= static_cast<uint8_t>(1u << (c % 8));
    }
    Put(90 * 512, bitmap);
  }
  void Put(size_t at, const std::vector<uint8_t>& bytes) { std::copy(bytes.begin(), bytes.end(), image_.begin() + at); }
  // Record 20 goes to sector 16 + 40 = 56. This holds only for numbers below 32 and while $MFT is
  // the single run set up in the constructor.
  void PutRecord(uint32_t number, RecordBuilder& builder) { Put((16 + 2 * number) * 512, builder.Build(512)); }
  // Lets tests pass a temporary. builder has a name and is therefore an lvalue, so this calls the
  // overload above and not itself.
  void PutRecord(uint32_t number, RecordBuilder&& builder) { PutRecord(number, builder); }
  std::unique_ptr<CFastNtfsRecovery> Open() {
    auto engine = std::make_unique<CFastNtfsRecovery>();
    MediumOrigin origin;
    EXPECT_EQ(engine->OpenMedium(std::make_shared<MemoryMedium>(image_), origin, 0, kSectors, 1), kSuccess);
    return engine;
  }
  std::vector<uint8_t> image_;
  test::ScopedDataHome home_;
};

TEST_F(NtfsCraftedVolume, BrokenParentLinksBecomeLostFoldersAtTheRoot) {
  // Flags of 0 mark the record as not in use, which is what makes the file count as deleted;
  // parent is the number of its folder's record.
  auto deletedFile = [](uint32_t number, uint32_t parent, const std::u16string& name) {
    return RecordBuilder(1024, number, 0)
        .Resident(kAttrFileName, FileNameContent(parent, name, 5))
        .Resident(kAttrData, {'h', 'e', 'l', 'l', 'o'});
  };
  PutRecord(3, deletedFile(3, 5, u"$Volume"));  // a system record, even when not in use
  // Parent 17 is a file in use by now, so it can't serve as a folder and a lost folder takes its
  // place.
  PutRecord(16, deletedFile(16, 17, u"under a file.txt"));
  PutRecord(17, RecordBuilder(1024, 17).Resident(kAttrFileName, FileNameContent(5, u"now a file")));
  PutRecord(18, deletedFile(18, 19, u"under nothing.txt"));  // record 19 holds no FILE record
  PutRecord(20, RecordBuilder(1024, 20, kRecordDirectory).Resident(kAttrFileName, FileNameContent(5, u"old dir")));
  PutRecord(21, deletedFile(21, 20, u"child.txt"));
  PutRecord(22, RecordBuilder(1024, 22).Resident(kAttrFileName, FileNameContent(5, u"live.txt")));
  // Folders 25 and 26 name each other as parent.
  PutRecord(25, RecordBuilder(1024, 25, kRecordDirectory).Resident(kAttrFileName, FileNameContent(26, u"a")));
  PutRecord(26, RecordBuilder(1024, 26, kRecordDirectory).Resident(kAttrFileName, FileNameContent(25, u"b")));
  PutRecord(27, deletedFile(27, 25, u"in a cycle.txt"));
  auto engine = Open();
  ASSERT_EQ(engine->Scan(std::nullopt), kSuccess);
  std::set<std::string> paths;
  for (const auto& [path, record] : ListTree(*engine)) paths.insert(path + (record.folder() ? "/" : ""));
  // A lost folder is named after the record number that couldn't be resolved: 17, 19, and both
  // ends of the cycle. LostFolder26 is listed although nothing is in it, and the names a and b
  // don't appear. Record 20 is a folder with a good parent and keeps its name.
  EXPECT_EQ(paths, (std::set<std::string>{"LostFolder17/", "LostFolder17/under a file.txt", "LostFolder19/",
                                          "LostFolder19/under nothing.txt", "old dir/", "old dir/child.txt",
                                          "LostFolder25/", "LostFolder25/in a cycle.txt", "LostFolder26/"}));
}

TEST_F(NtfsCraftedVolume, SparseRunsReadAsZerosAndShortRunListsFail) {
  // 2 clusters at 100, 3 sparse clusters, 1 cluster at 110.
  const std::vector<uint8_t> pairs = {0x11, 2, 100, 0x01, 3, 0x11, 1, 10};
  // A sparse run doesn't move the running cluster, so the last pair's 10 leads from 100 to 110.
  // The size, 6 * 512 - 100 = 2972, ends 412 bytes into the last cluster.
  PutRecord(20, RecordBuilder(1024, 20, 0)
                    .Resident(kAttrFileName, FileNameContent(5, u"sparse.bin", 6 * 512 - 100))
                    .NonResident(kAttrData, pairs, 6 * 512 - 100));
  // Its runs cover one cluster, its size says four.
  PutRecord(21, RecordBuilder(1024, 21, 0)
                    .Resident(kAttrFileName, FileNameContent(5, u"short.bin", 2048))
                    .NonResident(kAttrData, {0x11, 1, 120}, 2048));
  const std::vector<uint8_t> data = PatternBytes(16 * 512, 5);
  Put(100 * 512, data);
  auto engine = Open();
  ASSERT_EQ(engine->Scan(std::nullopt), kSuccess);
  const auto tree = ListTree(*engine);
  ASSERT_EQ(tree.count("sparse.bin"), 1u);
  std::vector<uint8_t> expected(data.begin(), data.begin() + 1024);
  expected.resize(1024 + 3 * 512, 0);
  // data was put at cluster 100, so cluster 110 is 10 * 512 bytes into it. The parts add up to
  // 1024 + 1536 + 412 = 2972.
  expected.insert(expected.end(), data.begin() + 10 * 512, data.begin() + 10 * 512 + 412);
  std::vector<uint8_t> got;
  const auto collect = [&got](const uint8_t* bytes, size_t length) {
    got.insert(got.end(), bytes, bytes + length);
    return 0;
  };
  EXPECT_EQ(engine->ReadFileData(tree.at("sparse.bin"), UINT64_MAX, collect), kSuccess);
  EXPECT_TRUE(got == expected);
  // A copy that runs out of clusters is a failure, not a short success.
  got.clear();
  test::TempDir out;
  EXPECT_EQ(engine->ReadFileData(tree.at("short.bin"), UINT64_MAX, collect), kErrorReadFault);
  int32_t status = 0;
  // The copy keeps what was read under a name that says it is short.
  EXPECT_EQ(Recover(*engine, tree.at("short.bin"), out.path(), status).size(), 0u);
  EXPECT_EQ(status, kErrorReadFault);
  const std::string kept = "r" + std::to_string(tree.at("short.bin").recordId) + " (incomplete)";
  EXPECT_EQ(test::ReadFileBytes(out.path() / kept).size(), 512u);
}

TEST_F(NtfsCraftedVolume, AFileOver4GiBIsReadToItsLastByte) {
  // 4 GiB of sparse clusters, then one cluster at 100; the size ends 100
  // bytes into that cluster.
  constexpr uint64_t kSparseClusters = (4ull << 30) / 512;
  constexpr uint64_t kSize = (4ull << 30) + 100;
  // 0x04 starts a pair with four length bytes and no offset: 00 00 80 00 is 0x800000 sparse
  // clusters, or 4 GiB. The next pair is one cluster at 100.
  PutRecord(20, RecordBuilder(1024, 20, 0)
                    .Resident(kAttrFileName, FileNameContent(5, u"huge.bin", kSize))
                    .NonResident(kAttrData, {0x04, 0x00, 0x00, 0x80, 0x00, 0x11, 0x01, 100}, kSize));
  static_assert(kSparseClusters == 0x800000);
  const std::vector<uint8_t> data = PatternBytes(512, 9);
  Put(100 * 512, data);
  auto engine = Open();
  ASSERT_EQ(engine->Scan(std::nullopt), kSuccess);
  const auto tree = ListTree(*engine);
  ASSERT_EQ(tree.count("huge.bin"), 1u);
  EXPECT_EQ(tree.at("huge.bin").size, kSize);
  // 64 bits wide, since the total is 4294967396; a 32-bit count would wrap to 100.
  uint64_t delivered = 0;
  bool zeros = true;
  std::vector<uint8_t> tail;
  const std::vector<uint8_t> zero(kNtfsReadPieceBytes, 0);
  const auto sink = [&](const uint8_t* bytes, size_t length) {
    if (delivered < kSparseClusters * 512) {
      // The length test comes first so that memcmp never reads past the end of zero. A piece that
      // ran from the sparse part into the data would be handled here as a whole and be missing
      // from tail, so pieces must end where the run ends.
      zeros = zeros && length <= zero.size() && std::memcmp(bytes, zero.data(), length) == 0;
    } else {
      tail.insert(tail.end(), bytes, bytes + length);
    }
    delivered += length;
    return 0;
  };
  EXPECT_EQ(engine->ReadFileData(tree.at("huge.bin"), UINT64_MAX, sink), kSuccess);
  EXPECT_EQ(delivered, kSize);
  EXPECT_TRUE(zeros);
  EXPECT_TRUE(std::equal(tail.begin(), tail.end(), data.begin()));
  EXPECT_EQ(tail.size(), 100u);
}

TEST_F(NtfsCraftedVolume, FreeExtentsFollowTheBitmap) {
  auto engine = Open();
  ASSERT_EQ(engine->BuildClusterMap(), kSuccess);
  struct Case {
    uint64_t position, expectedPosition, expectedCount;
  };
  const std::vector<Case> cases = {
      {0, 100, 50},     // the first free run
      {120, 120, 30},   // inside a free run: the rest of it
      {150, 160, 352},  // after the used clusters, to the end of the 512-sector window
      {600, 512, 0},    // past the volume
  };
  for (const Case& c : cases) {
    // The 99 must be overwritten in each case, with 0 past the end, where the call still returns
    // 1.
    uint64_t position = c.position, count = 99;
    EXPECT_EQ(engine->NextFreeExtent(position, count), 1);
    EXPECT_EQ(position, c.expectedPosition) << c.position;
    EXPECT_EQ(count, c.expectedCount) << c.position;
  }
}

}  // namespace
}  // namespace zelvo
