/*
 * Runs the deep FAT engine over damaged or hand-made volumes and compares what it lists and copies
 * with the bytes that were put in. Most tests build an image with the FAT tools, alter it as raw
 * bytes, sweep it, collect the folder tree and then recover from the records in that tree. The
 * cyclic folders are instead written straight into memory, and the engine's scan steps are called
 * one by one. Offsets into the images assume 512-byte sectors and a volume that starts at byte 0.
 */
#include "engines/fat/deep_fat_engine.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <set>

#include "engines/api/fs_structure.h"
#include "engines/fat/fat_table.h"
#include "engines/recovery/recover_naming.h"
#include "engines/store/result_store.h"
#include "storage/medium.h"
#include "tests/support/deep_sweep.h"
#include "tests/support/image_tools.h"
#include "tests/support/media_samples.h"
#include "tests/support/test_support.h"

namespace zelvo {
namespace {

using test::CollectTree;
using test::PatternBytes;
using test::ReadFileBytes;
using test::ScopedDataHome;
using test::SweepSectors;
using test::TempDir;

// Two folders with known cluster and sector fix the layout. The sector distance over the cluster
// distance is the cluster size, 64 / 8 = 8, and the first anchor leads back to cluster 2: 10000 -
// (100 - 2) * 8 = 9216. The result is refused when the quotient is not whole (60 / 8), not a power
// of two (48 / 8 = 6), or too large (256). It is also refused when cluster 2 would fall before the
// medium, as in 500 - 784, or before the partition. The expected origin is relative to the
// partition start.
TEST(InferGeometry, PairsOfAnchors) {
  struct Case {
    DirectoryAnchor a, b;
    uint64_t partitionStart;
    std::optional<FatGeometry> expected;
  };
  const Case cases[] = {
      // 64 sectors over 8 clusters: 8 sectors per cluster, cluster 2 at 9216.
      {{100, 10000}, {108, 10064}, 0, FatGeometry{8, 9216, 0}},
      {{108, 10064}, {100, 10000}, 2048, FatGeometry{8, 9216 - 2048, 2048}},
      {{2, 500}, {3, 501}, 0, FatGeometry{1, 500, 0}},
      {{100, 10000}, {100, 10064}, 0, std::nullopt},   // same cluster
      {{100, 10000}, {108, 10060}, 0, std::nullopt},   // not a whole multiple
      {{100, 10000}, {108, 10048}, 0, std::nullopt},   // 6 sectors per cluster
      {{100, 10000}, {101, 10256}, 0, std::nullopt},   // 256 sectors per cluster
      {{100, 10064}, {108, 10000}, 0, std::nullopt},   // larger cluster at a smaller sector
      {{100, 500}, {108, 564}, 0, std::nullopt},       // cluster 2 before the medium
      {{100, 10000}, {108, 10064}, 9300, std::nullopt},  // cluster 2 before the partition
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a.cluster << "@" << c.a.sector << " " << c.b.cluster << "@" << c.b.sector);
    const auto geometry = InferGeometry(c.a, c.b, c.partitionStart);
    // Stops the test on a mismatch, so that the dereference of `c.expected` below is reached only
    // when both sides hold a value.
    ASSERT_EQ(geometry.has_value(), c.expected.has_value());
    if (geometry) {
      EXPECT_EQ(*geometry, *c.expected);
    }
  }
}

struct MediaFile {
  std::string path;  // inside the volume
  size_t size;
  uint32_t seed;
  // Built anew at each call: once to write the file and again to check the copy. The comparison
  // therefore rests on `MediaContent` giving the same bytes for the same extension, size and seed.
  // The extension is lowered because some paths carry ".JPG" and others ".jpg".
  std::vector<uint8_t> Content() const {
    std::string extension = path.substr(path.rfind('.') + 1);
    for (char& ch : extension) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return test::MediaContent(extension, size, seed);
  }
};

// The order matters in two places. The folder check below takes entry 2 by its index as the
// "Holiday" picture. In "Family", the dot entries and "birthday party.mkv" take slots 0 to 4, and
// each 32-character name needs three long-name entries and a short one. Packed in this order, the
// third long name takes slots 13 to 16 and crosses the 16-entry sector boundary.
const std::vector<MediaFile> kMedia = {
    {"/DCIM/THUMB.JPG", 3000, 7},
    {"/DCIM/100MEDIA/IMG_0001.JPG", 23000, 1},
    {"/DCIM/100MEDIA/Holiday at the sea 2024.jpg", 41000, 2},
    {"/DCIM/100MEDIA/clip.mp4", 150000, 3},
    {"/Videos/Family/birthday party.mkv", 90000, 4},
    // Long names enough for one to straddle a sector boundary of the folder.
    {"/Videos/Family/a long holiday video name 01.mkv", 3000, 21},
    {"/Videos/Family/a long holiday video name 02.mkv", 3000, 22},
    {"/Videos/Family/a long holiday video name 03.mkv", 3000, 23},
    {"/Videos/Family/a long holiday video name 04.mkv", 3000, 24},
    {"/Videos/trailer.avi", 70001, 5},
    {"/Music/song.mp3", 12345, 6},
};

// How the old volume is lost before the deep scan.
enum class Damage { kQuickFormat, kBootAndFatWiped };

// `name` becomes the suffix of the test's name, so in the parameter list it must be unique and
// hold only letters, digits or underscores. A case built by hand for `BuildDamagedVolume` may
// leave it empty, since it is not read there.
struct FatCase {
  const char* name;
  int fatBits;
  uint64_t volumeBytes;
  uint32_t sectorsPerCluster;
  Damage damage;
};

class DeepFatOnRealImage : public testing::TestWithParam<FatCase> {};

// Zeroes the boot sector and both FATs of a volume at the start of `image`.
void WipeBootAndFats(const std::filesystem::path& image) {
  std::vector<uint8_t> bytes = ReadFileBytes(image);
  // Boot sector fields, little-endian: reserved sectors at 14, the number of FATs at 16, and
  // sectors per FAT at 22. FAT32 stores zero in that last field and keeps a 32-bit count at 36
  // instead.
  const uint32_t reserved = bytes[14] | bytes[15] << 8;
  const uint32_t fats = bytes[16];
  uint32_t fatSize = bytes[22] | bytes[23] << 8;
  if (fatSize == 0) fatSize = bytes[36] | bytes[37] << 8 | bytes[38] << 16 | static_cast<uint32_t>(bytes[39]) << 24;
  // The wipe stops where the last FAT ends. On FAT16 the root directory comes next and stays
  // whole, so the top-level folders can still be found by name after this damage.
  const size_t end = (reserved + static_cast<size_t>(fats) * fatSize) * 512;
  std::memset(bytes.data(), 0, std::min(end, bytes.size()));
  test::WriteFileBytes(image, bytes);
}

// A volume filled with media in folders, then damaged as `c` says.
void BuildDamagedVolume(const std::filesystem::path& image, const FatCase& c) {
  test::FatImageOptions options;
  options.fatBits = c.fatBits;
  options.volumeBytes = c.volumeBytes;
  options.sectorsPerCluster = c.sectorsPerCluster;
  // A failed ASSERT in a helper leaves only the helper. Callers have to test `HasFatalFailure()`
  // afterwards, or they would go on with a half-built image.
  ASSERT_TRUE(test::MakeFatImage(image, options));
  const test::FatVolume volume{image};
  // Parents come before their children, because each call makes one folder inside an existing one.
  // The resume test also relies on "/DCIM" and "/DCIM/100MEDIA" being the first two.
  for (const char* folder : {"/DCIM", "/DCIM/100MEDIA", "/Videos", "/Videos/Family", "/Music"}) {
    ASSERT_TRUE(test::FatMakeDir(volume, folder));
  }
  for (const MediaFile& file : kMedia) {
    ASSERT_TRUE(test::FatWriteFile(volume, file.path, file.Content()));
  }
  if (c.damage == Damage::kQuickFormat) {
    // Formatting with the same options puts the data area where it was, so cluster numbers in the
    // surviving folders still point at the old sectors.
    ASSERT_TRUE(test::MakeFatImage(image, options));
  } else {
    WipeBootAndFats(image);
  }
}

// `GTEST_SKIP` returns from the function it stands in, so the macro belongs directly in a test
// body; inside a helper it would end the helper and let the test run on. The loop that runs once
// makes it a single statement.
#define REQUIRE_FAT_MEDIA_TOOLS()                                                               \
  do {                                                                                          \
    ZELVO_REQUIRE_TOOL("mkfs.fat");                                                             \
    ZELVO_REQUIRE_TOOL("mcopy");                                                                \
    if (const std::string why = test::MediaToolsUnavailable(); !why.empty()) GTEST_SKIP() << why; \
  } while (0)

// Checks three views of the same scan against the written files: the path in the collected tree,
// the folder path the engine gives for a record, and the bytes it copies, first file by file and
// then as a whole folder.
TEST_P(DeepFatOnRealImage, OldFoldersAndFilesComeBack) {
  REQUIRE_FAT_MEDIA_TOOLS();
  const FatCase& c = GetParam();
  ScopedDataHome home;
  TempDir dir;
  const auto image = dir / "fat.img";
  BuildDamagedVolume(image, c);
  if (HasFatalFailure()) return;

  CProfessionalFatRecovery engine;
  ASSERT_TRUE(test::DeepScanImage(image, engine));
  ASSERT_FALSE(engine.geometries().empty());
  EXPECT_EQ(engine.geometries().front().sectorsPerCluster, c.sectorsPerCluster);

  const auto tree = CollectTree(engine);
  // After a format the top-level folders' own entries lay in the overwritten
  // root, so they come back as "LostFolder<cluster>"; everything below keeps
  // its name (short names as stored, in upper case).
  auto lower = [](std::string text) {
    for (char& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return text;
  };
  // Accepts the full path or the path below any "LostFolder". "/DCIM/100MEDIA/clip.mp4" also
  // matches "LostFolder<n>/100MEDIA/clip.mp4", because both end in "100MEDIA/clip.mp4" after the
  // first folder. The cluster number need not be known, as these tails differ for all of `kMedia`.
  // The pointer returned leads into `tree` and is good only while that lives.
  auto find = [&](const std::string& inVolume) -> const FoundFileRecord* {
    const std::string tail = lower(inVolume.substr(inVolume.find('/', 1) + 1));
    for (const auto& [path, record] : tree) {
      const size_t slash = path.find('/');
      if (lower(path) == lower(inVolume.substr(1))) return &record;
      if (path.rfind("LostFolder", 0) == 0 && slash != std::string::npos && lower(path.substr(slash + 1)) == tail) {
        return &record;
      }
    }
    return nullptr;
  };
  // Joined only for the failure messages, to show what was found when a file or folder is missing.
  std::string listing;
  for (const auto& [path, record] : tree) listing += path + "\n";
  const std::filesystem::path out = dir / "out";
  for (const MediaFile& file : kMedia) {
    SCOPED_TRACE(file.path);
    const FoundFileRecord* record = find(file.path);
    ASSERT_NE(record, nullptr) << listing;
    EXPECT_EQ(record->kind(), EngineKind::kDeepFat);
    EXPECT_EQ(record->size, file.Content().size());
    std::string folderPath;
    EXPECT_EQ(engine.GetFolderPath(*record, folderPath), kSuccess);
    const std::string listed = lower(folderPath + std::string(record->Name()));
    // The same two forms as in `find`, now applied to the path built by `GetFolderPath`, so the
    // engine's upward walk to the root has to agree with the downward listing in `tree`.
    EXPECT_TRUE(listed == lower(file.path.substr(1)) ||
                listed.substr(listed.find('/') + 1) == lower(file.path.substr(file.path.find('/', 1) + 1)))
        << listed;
    // Copies lie side by side in one folder, which works because the file names in `kMedia` are
    // all different.
    const auto target = out / SanitizeFileName(record->Name());
    ASSERT_EQ(engine.RecoverFile(*record, target, CountSeparators(out)), kSuccess);
    EXPECT_EQ(record->state, 1u);
    EXPECT_EQ(ReadFileBytes(target), file.Content());
  }

  // A whole folder with its subfolders.
  const FoundFileRecord* clip = find("/DCIM/100MEDIA/clip.mp4");
  ASSERT_NE(clip, nullptr);
  bool recoveredTree = false;
  for (const auto& [path, record] : tree) {
    // Folder paths in the tree end in a slash, so a first slash at the last position means a
    // top-level folder. The next test picks the one holding "100MEDIA", which is the old "DCIM"
    // under whatever name it has now.
    if (path.find('/') != path.size() - 1) continue;
    if (tree.count(path + "100MEDIA/") == 0) continue;
    const auto folderOut = dir / "tree";
    ASSERT_EQ(engine.RecoverFile(record, folderOut / "DCIM", CountSeparators(folderOut)), kSuccess);
    EXPECT_EQ(ReadFileBytes(folderOut / "DCIM" / "100MEDIA" / "Holiday at the sea 2024.jpg"),
              kMedia[2].Content());
    recoveredTree = true;
  }
  // The checks in the loop run only if a folder matched; without this line a tree with no such
  // folder would pass unnoticed.
  EXPECT_TRUE(recoveredTree) << listing;
}

// A sweep stopped half way and resumed in a new engine on the saved log
// lists every folder once and every file once.
TEST(DeepFatResume, SecondSessionAddsToTheSavedLog) {
  REQUIRE_FAT_MEDIA_TOOLS();
  ScopedDataHome home;
  TempDir dir;
  const auto image = dir / "fat.img";
  BuildDamagedVolume(image, {"", 32, 34 << 20, 1, Damage::kQuickFormat});
  if (HasFatalFailure()) return;
  // The second session starts at "100MEDIA": its files and those of its
  // parent "DCIM" are found in different sessions.
  uint64_t half = 0;
  {
    const std::vector<uint8_t> bytes = ReadFileBytes(image);
    std::vector<uint64_t> dirs;
    // With one sector per cluster any sector of the data area may begin a folder, so each is
    // tested. The folders were made in order on an empty volume, so the second hit is "100MEDIA"
    // and the split falls right before it.
    for (uint64_t s = 0; s < bytes.size() / 512; ++s) {
      if (IsDirectoryClusterStart(ByteSpan(bytes.data() + s * 512, 512))) dirs.push_back(s);
    }
    ASSERT_GE(dirs.size(), 2u);
    half = dirs[1];
  }
  std::string logName;
  {
    // The block ends the first engine before the second one opens the same log. Only the log's
    // file name is carried over, and `home` outlives both sessions.
    CProfessionalFatRecovery first;
    ASSERT_TRUE(test::DeepScanImage(image, first, std::nullopt, 0, half));  // finished as a cancelled scan is
    logName = first.store()->basePath().filename().string();
  }
  CProfessionalFatRecovery second;
  ASSERT_TRUE(test::DeepScanImage(image, second, logName, half));

  std::vector<FoundFileRecord> root;
  ASSERT_EQ(second.ListFolder(nullptr, 0, root), kSuccess);
  std::set<std::string> names;
  for (const FoundFileRecord& record : root) {
    EXPECT_TRUE(names.insert(std::string(record.Name())).second) << "listed twice: " << record.Name();
  }
  const auto tree = CollectTree(second);
  for (const MediaFile& file : kMedia) {
    const std::string name = file.path.substr(file.path.rfind('/') + 1);
    bool found = false;
    for (const auto& [path, record] : tree) {
      // Compares from the end of both strings, ignoring case, so the file may lie under any
      // folder. The length test comes first because `std::equal` reads as many characters of
      // `path` as `name` has.
      if (!record.folder() && path.size() >= name.size() &&
          std::equal(name.rbegin(), name.rend(), path.rbegin(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
          })) {
        found = true;
      }
    }
    EXPECT_TRUE(found) << file.path;
  }
}

// The sizes suit the FAT type asked for. 34 MiB in single sectors is 69632, which leaves more than
// the 65525 clusters FAT32 needs once the FATs are taken off; 20 MiB in clusters of four sectors
// gives at most 10240, within the FAT16 range.
INSTANTIATE_TEST_SUITE_P(
    Volumes, DeepFatOnRealImage,
    testing::Values(FatCase{"Fat32QuickFormat", 32, 34 << 20, 1, Damage::kQuickFormat},
                    FatCase{"Fat16QuickFormat", 16, 20 << 20, 4, Damage::kQuickFormat},
                    FatCase{"Fat16BootAndFatWiped", 16, 20 << 20, 4, Damage::kBootAndFatWiped}),
    [](const testing::TestParamInfo<FatCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelvo

namespace zelvo {
namespace {

// One 32-byte directory entry with plausible time stamps.
void PutEntry(std::vector<uint8_t>& medium, uint64_t sector, size_t index, const char (&shortName)[12],
              uint8_t attributes, uint32_t cluster, uint32_t size) {
  // Nothing here checks bounds: the caller must size `medium` to hold the slot. A sector has 16
  // slots, so an index of 16 would land in the next sector.
  uint8_t* e = medium.data() + sector * 512 + index * 32;
  // The array type makes room for 11 characters and the terminator. Copying 11 leaves the
  // terminator out, and names must be padded with spaces to the full 8 + 3.
  std::memcpy(e, shortName, 11);
  e[11] = attributes;
  // Packed as FAT stores them: 12:30:20, with seconds counted in twos, gives 0x63CA, and 15 May
  // 2020, with years counted from 1980, gives 0x50AF.
  const uint16_t time = (12 << 11) | (30 << 5) | 10;
  const uint16_t date = ((2020 - 1980) << 9) | (5 << 5) | 15;
  // Creation and write time here; the loop after it sets the creation, access and write dates.
  for (const size_t at : {14, 22}) {
    e[at] = time & 0xFF;
    e[at + 1] = time >> 8;
  }
  for (const size_t at : {16, 18, 24}) {
    e[at] = date & 0xFF;
    e[at + 1] = date >> 8;
  }
  // The cluster number is split, high word at 20 and low word at 26. Cluster 108 gives zeros at 20
  // and 21 and 0x6C at 26.
  e[20] = (cluster >> 16) & 0xFF;
  e[21] = (cluster >> 24) & 0xFF;
  e[26] = cluster & 0xFF;
  e[27] = (cluster >> 8) & 0xFF;
  for (int i = 0; i < 4; ++i) e[28 + i] = (size >> (8 * i)) & 0xFF;
}

// Takes slots 0 and 1, so a caller's own entries start at index 2. The "." entry ties the sector
// to its cluster number, which is what lets a layout be worked out without a boot sector.
void PutDirectory(std::vector<uint8_t>& medium, uint64_t sector, uint32_t self, uint32_t parent) {
  PutEntry(medium, sector, 0, ".          ", 0x10, self, 0);
  PutEntry(medium, sector, 1, "..         ", 0x10, parent, 0);
}

// Directories that contain themselves and ".." chains that close in a loop,
// on a medium with no boot sector: 8 sectors per cluster, cluster 2 at 9216.
TEST(DeepFatHostile, SelfContainingFoldersAndParentCyclesStayBounded) {
  ScopedDataHome home;
  constexpr uint64_t kOrigin = 9216;
  // Cluster 100 falls on sector 10000 and cluster 108 on 10064, the same anchors as in the
  // geometry test. The buffer ends at cluster 130, beyond the highest one used, 122.
  auto sectorOf = [](uint32_t cluster) { return kOrigin + (cluster - 2) * 8; };
  std::vector<uint8_t> bytes((sectorOf(130)) * 512, 0);
  // A (100) and B (108) are each other's parent; A also lists itself and B.
  PutDirectory(bytes, sectorOf(100), 100, 108);
  PutEntry(bytes, sectorOf(100), 2, "SELF       ", 0x10, 100, 0);
  PutEntry(bytes, sectorOf(100), 3, "LOOP       ", 0x10, 108, 0);
  PutEntry(bytes, sectorOf(100), 4, "A       TXT", 0x20, 120, 100);
  PutDirectory(bytes, sectorOf(108), 108, 100);
  PutEntry(bytes, sectorOf(108), 2, "BACK       ", 0x10, 100, 0);
  PutEntry(bytes, sectorOf(108), 3, "B       TXT", 0x20, 121, 100);
  // C (112) is its own parent.
  PutDirectory(bytes, sectorOf(112), 112, 112);
  PutEntry(bytes, sectorOf(112), 2, "C       TXT", 0x20, 122, 100);
  for (uint32_t cluster : {120u, 121u, 122u}) std::memset(bytes.data() + sectorOf(cluster) * 512, 'x', 100);

  auto medium = std::make_shared<MemoryMedium>(bytes);
  CProfessionalFatRecovery engine;
  // The steps of a scan by hand, in the order they depend on each other: open the medium, begin,
  // open the store, feed the sectors, finish. The geometry and the tree are read only after
  // `Finish`.
  ASSERT_EQ(engine.OpenMedium(medium, MediumOrigin{}, 0, bytes.size() / 512, 0), kSuccess);
  ASSERT_EQ(engine.Begin(), kSuccess);
  ASSERT_EQ(engine.OpenStore(std::nullopt), kSuccess);
  SweepSectors(*medium, &engine, nullptr);
  engine.Finish();
  ASSERT_EQ(engine.geometries().size(), 1u);
  // The three folders agree on one layout: A and B give (10064 - 10000) / (108 - 100) = 8, and C
  // on sector 10096 leads back to 9216 as well.
  EXPECT_EQ(engine.geometries()[0], (FatGeometry{8, 9216, 0}));

  const auto tree = CollectTree(engine, 64);
  std::map<std::string, std::string> fileFolders;
  for (const auto& [path, record] : tree) {
    // The real paths are short. A folder listed within itself would add its name again at each
    // level, so the length shows a cycle that was followed.
    EXPECT_LT(path.size(), 200u) << "a folder was listed inside itself: " << path;
    if (!record.folder()) fileFolders[std::string(record.Name())] = path;
  }
  for (const char* name : {"A.TXT", "B.TXT", "C.TXT"}) EXPECT_EQ(fileFolders.count(name), 1u) << name;
  // Every folder of a cycle is placed once, under the other or at the root.
  const auto out = TempDir();
  for (const auto& [path, record] : tree) {
    std::string folderPath;
    engine.GetFolderPath(record, folderPath);
    EXPECT_LT(folderPath.size(), 200u);
    // Copying a top-level folder walks its subfolders too, so this also requires the recovery, and
    // not just the listing, to come to an end on cyclic folders.
    if (record.folder() && path.find('/') == path.size() - 1) {
      EXPECT_EQ(engine.RecoverFile(record, out.path() / path, CountSeparators(out.path())), kSuccess);
    }
  }
}

// A file whose FAT chain loops back on itself and whose size claims far more
// than the chain holds: the copy ends where the loop closes.
TEST(DeepFatHostile, LoopingChainEndsTheCopy) {
  ZELVO_REQUIRE_TOOL("mkfs.fat");
  ZELVO_REQUIRE_TOOL("mcopy");
  ScopedDataHome home;
  TempDir dir;
  const auto image = dir / "fat.img";
  test::FatImageOptions options;
  options.fatBits = 16;
  options.volumeBytes = 20 << 20;
  options.sectorsPerCluster = 4;
  ASSERT_TRUE(test::MakeFatImage(image, options));
  const test::FatVolume volume{image};
  ASSERT_TRUE(test::FatMakeDir(volume, "/D"));
  ASSERT_TRUE(test::FatMakeDir(volume, "/E"));
  // Three full clusters of four sectors, or 2048 bytes each; the chain set up below reaches only
  // the first two.
  const auto content = PatternBytes(3 * 2048, 9);
  ASSERT_TRUE(test::FatWriteFile(volume, "/D/LOOP.BIN", content));

  std::vector<uint8_t> bytes = ReadFileBytes(image);
  // The first FAT begins right after the reserved sectors. Only this copy is changed; the second
  // FAT keeps the original chain.
  const uint32_t fatStart = (bytes[14] | bytes[15] << 8) * 512;
  const std::string name = "LOOP    BIN";
  const auto at = std::search(bytes.begin(), bytes.end(), name.begin(), name.end()) - bytes.begin();
  ASSERT_LT(static_cast<size_t>(at), bytes.size());
  // FAT16 cluster numbers fit in the low word at 26, so the high word is not needed.
  const uint32_t first = bytes[at + 26] | bytes[at + 27] << 8;
  // first -> first + 1 -> first; size 50 MB.
  auto setFat = [&](uint32_t n, uint16_t value) {
    bytes[fatStart + 2 * n] = value & 0xFF;
    bytes[fatStart + 2 * n + 1] = value >> 8;
  };
  // The second entry pointed on to the third cluster before; now it points back to the first.
  // FAT16 entries are two bytes each, hence the `2 * n` in `setFat`.
  setFat(first, static_cast<uint16_t>(first + 1));
  setFat(first + 1, static_cast<uint16_t>(first));
  const uint32_t claimed = 50u << 20;
  for (int i = 0; i < 4; ++i) bytes[at + 28 + i] = (claimed >> (8 * i)) & 0xFF;
  test::WriteFileBytes(image, bytes);

  CProfessionalFatRecovery engine;
  ASSERT_TRUE(test::DeepScanImage(image, engine));
  const FoundFileRecord* loop = nullptr;
  const auto tree = CollectTree(engine);
  for (const auto& [path, record] : tree) {
    if (record.Name() == "LOOP.BIN") loop = &record;
  }
  ASSERT_NE(loop, nullptr);
  const auto target = dir / "out" / "LOOP.BIN";
  EXPECT_EQ(engine.RecoverFile(*loop, target, CountSeparators(dir / "out")), kSuccess);
  // The copy counts as a success but is saved under a name that marks it as cut short, not under
  // the name asked for. It holds 4096 bytes, the two clusters visited before the chain returned to
  // its start.
  const auto copied = ReadFileBytes(dir / "out" / "LOOP (incomplete).BIN");
  ASSERT_EQ(copied.size(), 2u * 2048);
  EXPECT_TRUE(std::equal(copied.begin(), copied.end(), content.begin()));
}

// Following a long chain needs memory sized by the volume's cluster count,
// not one entry per cluster copied. (The allocator's own count is not
// meaningful under AddressSanitizer.)
TEST(DeepFatHostile, LongChainsAreFollowedInBoundedMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "heap use is measured with the C library's allocator";
#endif
  ZELVO_REQUIRE_TOOL("mkfs.fat");
  ZELVO_REQUIRE_TOOL("mcopy");
  ScopedDataHome home;
  TempDir dir;
  const auto image = dir / "fat.img";
  // 65536 sectors less the reserved area, FATs and root leave just under the 65525 clusters where
  // FAT32 would begin, so this is close to the longest chain a FAT16 volume can have.
  ASSERT_TRUE(test::MakeFatImage(image, {.fatBits = 16, .volumeBytes = 32 << 20, .sectorsPerCluster = 1}));
  const auto content = PatternBytes(28 << 20, 5);  // 57344 clusters
  ASSERT_TRUE(test::FatWriteFile(test::FatVolume{image}, "/LONG.BIN", content));

  CProfessionalFatRecovery engine;
  ASSERT_TRUE(test::DeepScanImage(image, engine));
  const FoundFileRecord* found = nullptr;
  const auto tree = CollectTree(engine);
  for (const auto& [path, record] : tree) {
    if (record.Name() == "LONG.BIN") found = &record;
  }
  ASSERT_NE(found, nullptr);
  // Measured after the scan and the tree are in memory, so only what the recovery itself adds is
  // counted. `most` starts at the same value, which keeps the unsigned subtraction below from
  // wrapping.
  const size_t before = ::mallinfo2().uordblks;
  size_t most = before;
  // Samples the heap at each progress call during the copy and keeps the highest value seen.
  engine.SetCallbacks(nullptr, [&](int32_t, int32_t, int32_t, const std::filesystem::path&) {
    most = std::max(most, ::mallinfo2().uordblks);
    return 0;
  }, kWeightWhole);
  const auto target = dir / "out" / "long.bin";
  ASSERT_EQ(engine.RecoverFile(*found, target, CountSeparators(dir / "out")), kSuccess);
  // For 57344 clusters a list of 8-byte entries would take 448 KiB and fail here, while one bit
  // per cluster needs only 7 KiB.
  EXPECT_LT(most - before, size_t{256} << 10) << "heap grew while the chain was followed";
  EXPECT_TRUE(ReadFileBytes(target) == content);
}

}  // namespace
}  // namespace zelvo

namespace zelvo {
namespace {

// A deleted FAT32 file past cluster 0xFFFF whose entry lost its cluster high
// word: the high word is found again from the file's first bytes.
TEST(DeepFatDeletedFiles, ClusterHighWordIsSearchedBySignature) {
  REQUIRE_FAT_MEDIA_TOOLS();
  ScopedDataHome home;
  TempDir dir;
  const auto image = dir / "fat.img";
  test::FatImageOptions options;
  options.volumeBytes = 40 << 20;
  options.sectorsPerCluster = 1;
  ASSERT_TRUE(test::MakeFatImage(image, options));
  const test::FatVolume volume{image};
  ASSERT_TRUE(test::FatMakeDir(volume, "/D"));
  ASSERT_TRUE(test::FatMakeDir(volume, "/E"));
  // 33 MiB in 512-byte clusters is 67584 clusters, which pushes the next file past 0xFFFF. The
  // target's low word alone then points into this filler, whose 0x5A bytes do not look like the
  // start of a JPEG.
  ASSERT_TRUE(test::FatWriteFile(volume, "/D/filler.bin", std::vector<uint8_t>(33 << 20, 0x5A)));
  const auto content = test::MediaContent("jpg", 20000, 31);
  ASSERT_TRUE(test::FatWriteFile(volume, "/D/target.jpg", content));
  ASSERT_TRUE(test::FatDelete(volume, "/D/target.jpg"));

  std::vector<uint8_t> bytes = ReadFileBytes(image);
  // Deleting replaced the first letter of "TARGET  JPG" with 0xE5, so the entry is searched for in
  // that form.
  const std::vector<uint8_t> shortName = {0xE5, 'A', 'R', 'G', 'E', 'T', ' ', ' ', 'J', 'P', 'G'};
  const auto at = std::search(bytes.begin(), bytes.end(), shortName.begin(), shortName.end()) - bytes.begin();
  ASSERT_LT(static_cast<size_t>(at), bytes.size());
  const uint32_t cluster = (bytes[at + 21] << 24 | bytes[at + 20] << 16 | bytes[at + 27] << 8 | bytes[at + 26]);
  ASSERT_GT(cluster, 0xFFFFu);
  // The full number is kept in `cluster` before the high word is cleared, and the engine has to
  // arrive at the same value.
  bytes[at + 20] = bytes[at + 21] = 0;
  test::WriteFileBytes(image, bytes);

  CProfessionalFatRecovery engine;
  ASSERT_TRUE(test::DeepScanImage(image, engine));
  const auto tree = CollectTree(engine);
  const FoundFileRecord* target = nullptr;
  for (const auto& [path, record] : tree) {
    // The first letter is gone from the entry, and the engine lists "!" in its place.
    if (record.Name() == "!arget.jpg") target = &record;  // a deleted short name
  }
  ASSERT_NE(target, nullptr);
  EXPECT_EQ(target->firstCluster, cluster);
  EXPECT_EQ(target->state, 1u);
  const auto out = dir / "out";
  ASSERT_EQ(engine.RecoverFile(*target, out / "target.jpg", CountSeparators(out)), kSuccess);
  EXPECT_EQ(ReadFileBytes(out / "target.jpg"), content);
}

}  // namespace
}  // namespace zelvo

namespace zelvo {
namespace {

// The deep engine takes its boot geometry from the same boot-sector parser as
// the quick engine: a FAT12/16 root area is as long as its entry count says,
// not a fixed 32 sectors.
TEST(DeepFatBootSector, RootAreaLengthComesFromTheEntryCount) {
  ZELVO_REQUIRE_TOOL("mkfs.fat");
  ScopedDataHome home;
  TempDir dir;
  const auto image = dir / "fat12.img";
  // Makes a 2 MiB image, as the size is given in blocks of 1 KiB, with 112 root entries.
  const std::string command = "mkfs.fat -F 12 -r 112 -i 12345678 -C '" + image.string() + "' 2048 >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::vector<uint8_t> bytes = ReadFileBytes(image);
  FatVolumeLayout layout;
  ASSERT_TRUE(ParseFatLayout(bytes, layout));
  // 112 * 32 = 3584 bytes, or 7 sectors. Taking 32 sectors instead would put cluster 2 25 sectors
  // too late and shift every file read through this geometry.
  ASSERT_EQ(layout.rootSectors, 7u);  // 112 entries of 32 bytes

  CProfessionalFatRecovery engine;
  ASSERT_TRUE(test::DeepScanImage(image, engine));
  ASSERT_FALSE(engine.geometries().empty());
  const FatGeometry expected{layout.sectorsPerCluster, static_cast<uint32_t>(layout.dataStart), 0};
  EXPECT_EQ(engine.geometries().front(), expected);
}

}  // namespace
}  // namespace zelvo
