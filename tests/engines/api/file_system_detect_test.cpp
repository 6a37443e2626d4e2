// Recognition of real volumes made by the system's formatting tools, and of
// hand-made heads for the cases the tools cannot produce.
#include "engines/api/file_system_detect.h"

#include <gtest/gtest.h>

#include <functional>

#include "engines/api/engine_factory.h"
#include "engines/api/le_bytes.h"
#include "tests/support/image_tools.h"
#include "tests/support/test_support.h"

namespace zelvo {
namespace {

using test::AssertionResult;
using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// Returns exactly kVolumeHeadBytes whatever the file's length: a longer image is cut, a shorter
// one filled up with zeros.
Bytes Head(const fs::path& image) {
  Bytes bytes = test::ReadFileBytes(image);
  bytes.resize(kVolumeHeadBytes, 0);
  return bytes;
}

// Stores the lowest byte first: 4000 is 0x0FA0 and becomes A0 0F 00 00. The four bytes from `at`
// must lie inside the buffer, since nothing here checks it.
void Put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// One volume to format and what detection must say of it. `tool` is looked for before `make` runs,
// and `what` labels the row in a failure message.
struct RealVolume {
  const char* what;
  const char* tool;
  std::function<AssertionResult(const fs::path&)> make;
  FileSystemKind kind;
  const char* name;
  EngineChoice quickEngine;
};

TEST(DetectFileSystem, RealVolumesOfEveryKind) {
  using namespace test;
  const RealVolume volumes[] = {
      {"FAT12", "mkfs.fat", [](const fs::path& p) { return MakeFatImage(p, {.fatBits = 12, .volumeBytes = 2 << 20}); },
       FileSystemKind::kFat, "FAT12", EngineChoice::kQuickFat},
      {"FAT16", "mkfs.fat",
       [](const fs::path& p) { return MakeFatImage(p, {.fatBits = 16, .volumeBytes = 8 << 20, .sectorsPerCluster = 1}); },
       FileSystemKind::kFat, "FAT16", EngineChoice::kQuickFat},
      {"FAT16 on 4096-byte sectors", "mkfs.fat",
       [](const fs::path& p) {
         // 40 MiB in one-sector clusters of 4096 bytes gives at most 10240 clusters, inside the
         // FAT16 range of 4085 to 65524. The 8 MiB of the row above would give only 2048 here, too
         // few for FAT16.
         return MakeFatImage(p, {.fatBits = 16, .volumeBytes = 40 << 20, .sectorSize = 4096, .sectorsPerCluster = 1});
       },
       FileSystemKind::kFat, "FAT16", EngineChoice::kQuickFat},
      {"FAT32", "mkfs.fat",
       [](const fs::path& p) { return MakeFatImage(p, {.fatBits = 32, .sectorsPerCluster = 1}); },
       FileSystemKind::kFat, "FAT32", EngineChoice::kQuickFat},
      {"NTFS 512-byte sectors", "mkntfs", [](const fs::path& p) { return MakeNtfsImage(p); }, FileSystemKind::kNtfs,
       "NTFS", EngineChoice::kQuickNtfs},
      {"NTFS 4096-byte sectors", "mkntfs",
       [](const fs::path& p) { return MakeNtfsImage(p, {.sectorSize = 4096, .clusterBytes = 4096}); },
       FileSystemKind::kNtfs, "NTFS", EngineChoice::kQuickNtfs},
      {"NTFS 128 sectors per cluster", "mkntfs",
       [](const fs::path& p) { return MakeNtfsImage(p, {.volumeBytes = 16 << 20, .clusterBytes = 65536}); },
       FileSystemKind::kNtfs, "NTFS", EngineChoice::kQuickNtfs},
      {"exFAT 4 KiB clusters", "mkfs.exfat", [](const fs::path& p) { return MakeExfatImage(p, 16 << 20, 4096); },
       FileSystemKind::kExfat, "exFAT", EngineChoice::kQuickExfat},
      {"exFAT 1 MiB clusters", "mkfs.exfat", [](const fs::path& p) { return MakeExfatImage(p, 64 << 20, 1 << 20); },
       FileSystemKind::kExfat, "exFAT", EngineChoice::kQuickExfat},
      {"ext4 1 KiB blocks", "mkfs.ext4", [](const fs::path& p) { return MakeExt4Image(p, 8 << 20, 1024); },
       FileSystemKind::kExt, "EXT", EngineChoice::kExtPlaceholder},
      {"ext4 4 KiB blocks", "mkfs.ext4", [](const fs::path& p) { return MakeExt4Image(p, 8 << 20, 4096); },
       FileSystemKind::kExt, "EXT", EngineChoice::kExtPlaceholder},
  };
  for (const RealVolume& v : volumes) {
    SCOPED_TRACE(v.what);
    if (!test::HaveTool(v.tool)) GTEST_SKIP() << "needs " << v.tool;
    test::TempDir dir;
    ASSERT_TRUE(v.make(dir / "volume.img"));
    const Bytes head = Head(dir / "volume.img");
    const FileSystemKind kind = DetectFileSystem(head);
    EXPECT_EQ(kind, v.kind);
    // The name needs the head as well as the kind, because FAT12, FAT16 and FAT32 all share kFat.
    EXPECT_EQ(FileSystemName(kind, head), v.name);
    EXPECT_EQ(ChooseEngine(kind, ScanKind::kQuick), v.quickEngine);
    // A deep scan gets the same engine whatever the file system is; only the quick choice depends
    // on the kind.
    EXPECT_EQ(ChooseEngine(kind, ScanKind::kDeep), EngineChoice::kDeepCoordinator);
  }
  if (test::HaveTool("mkfs.exfat")) {
    // A boot region whose checksum no longer matches is no exFAT volume.
    test::TempDir dir;
    ASSERT_TRUE(test::MakeExfatImage(dir / "x.img", 16 << 20, 4096));
    Bytes head = Head(dir / "x.img");
    // XOR with a non-zero value changes the byte whatever it held. The fields that describe the
    // layout stay as they were, so only the checksum can give the change away.
    head[100] ^= 0x5A;  // the volume serial number, inside the checksum
    EXPECT_EQ(DetectFileSystem(head), FileSystemKind::kNone);
  }
  if (test::HaveTool("mkntfs")) {
    test::TempDir dir;
    // 65536 / 512 = 128 is the first sector count that a signed byte cannot hold: it would read as
    // -128. The check below makes sure that the table's row for this cluster size really exercises
    // that value.
    ASSERT_TRUE(test::MakeNtfsImage(dir / "n.img", {.volumeBytes = 16 << 20, .clusterBytes = 65536}));
    EXPECT_EQ(Head(dir / "n.img")[13], 128);  // the image really has 128 sectors per cluster
  }
}

// A FAT16 head whose boot fields pass every FAT test.
Bytes Fat16Head() {
  Bytes b(kVolumeHeadBytes, 0);
  const uint8_t boot[] = {0xEB, 0x3C, 0x90, 'M', 'S', 'W', 'I', 'N', '4', '.', '1', 0x00, 0x02, 4, 4, 0,
                          2,    0x00, 0x02, 0x00, 0x80, 0xF8, 32, 0};
  std::copy(std::begin(boot), std::end(boot), b.begin());
  // The boot signature closes the first 512-byte sector. Each call builds a new head, so a test
  // may alter its copy freely.
  b[510] = 0x55;
  b[511] = 0xAA;
  return b;
}

TEST(DetectFileSystem, HandMadeHeads) {
  // The unaltered head has to pass first; otherwise the rejections below would prove nothing about
  // the bytes they change.
  ASSERT_EQ(DetectFileSystem(Fat16Head()), FileSystemKind::kFat);
  EXPECT_EQ(FileSystemName(FileSystemKind::kFat, Fat16Head()), "FAT16");

  // Only the eight name bytes from offset 3 change. Every other FAT field still holds, so the name
  // alone makes detection turn the head down.
  Bytes named = Fat16Head();
  std::copy_n("-FVE-FS-", 8, named.begin() + 3);
  EXPECT_EQ(DetectFileSystem(named), FileSystemKind::kNone);
  EXPECT_EQ(ChooseEngine(FileSystemKind::kNone, ScanKind::kQuick), EngineChoice::kNone);
  // A deep scan does not need a recognised file system, so it has an engine even where the quick
  // scan has none.
  EXPECT_EQ(ChooseEngine(FileSystemKind::kNone, ScanKind::kDeep), EngineChoice::kDeepCoordinator);

  // The changed bytes lie between offsets 480 and 509, clear of the fields at the front and of the
  // signature at 510, so this pattern alone causes the rejection.
  Bytes pattern = Fat16Head();
  std::fill_n(pattern.begin() + 480, 8, 0x78);
  std::fill_n(pattern.begin() + 488, 19, 0xFF);
  pattern[508] = 0x1F;
  pattern[509] = 0x2C;
  EXPECT_EQ(DetectFileSystem(pattern), FileSystemKind::kNone);

  // "FAT32   " with 4000 sectors of one cluster each: FAT by the FAT32 test.
  Bytes fewClusters = Fat16Head();
  // With the 16-bit sector total and FAT size set to zero, the 32-bit fields at offsets 32 and 36
  // count instead. 4000 one-sector clusters would mean FAT12 if the cluster count decided, yet the
  // head must be named FAT32.
  fewClusters[19] = fewClusters[20] = fewClusters[22] = 0;
  fewClusters[13] = 1;
  Put32(fewClusters, 32, 4000);
  Put32(fewClusters, 36, 16);
  std::copy_n("FAT32   ", 8, fewClusters.begin() + 82);
  EXPECT_EQ(DetectFileSystem(fewClusters), FileSystemKind::kFat);
  EXPECT_EQ(FileSystemName(FileSystemKind::kFat, fewClusters), "FAT32");

  EXPECT_EQ(DetectFileSystem(Bytes(kVolumeHeadBytes, 0)), FileSystemKind::kNone);
  // 600 bytes hold the first sector but end before the ext superblock at 1024, so detection has to
  // cope with a span shorter than a head.
  EXPECT_EQ(DetectFileSystem(Bytes(600, 0x55)), FileSystemKind::kNone);
}

TEST(DetectFileSystem, ExtSuperblockFields) {
  ZELVO_REQUIRE_TOOL("mkfs.ext4");
  test::TempDir dir;
  ASSERT_TRUE(test::MakeExt4Image(dir / "e.img", 8 << 20, 1024));
  const Bytes real = Head(dir / "e.img");
  // Each case below spoils one field of this superblock, so it must be accepted as it stands.
  ASSERT_TRUE(IsExtSuperblock(real));
  const size_t sb = 1024;
  struct Case {
    const char* what;
    size_t offset;
    uint32_t value;
  };
  // Read from the real volume so that one case can set the inode count exactly equal to it: the
  // count has to be greater, not just as great.
  const uint32_t firstInode = LeU32(real, sb + 84);
  // The disagreeing case adds two full groups of blocks, so the block count implies two groups
  // more than the inode count does. The field at offset 24 is a shift: the block size is 1024 <<
  // value, so 2 means 4096 bytes and 40 goes beyond any 32-bit size. A block count of 1 equals the
  // first data block of a volume with 1 KiB blocks, which leaves no data.
  const Case cases[] = {
      {"magic", sb + 56, 0xEF54},
      {"no inodes", sb + 0, 0},
      {"no blocks", sb + 4, 0},
      {"no blocks per group", sb + 32, 0},
      {"no inodes per group", sb + 40, 0},
      {"first inode 2", sb + 84, 2},
      {"inode count not above the first inode", sb + 0, firstInode},
      {"group counts disagree", sb + 4, LeU32(real, sb + 4) + 2 * LeU32(real, sb + 32)},
      {"first data block 0 with 1 KiB blocks", sb + 20, 0},
      {"first data block 1 with 4 KiB blocks", sb + 24, 2},
      {"blocks not past the first data block", sb + 4, 1},
      {"absurd block size", sb + 24, 40},
  };
  for (const Case& c : cases) {
    // A new copy for each case keeps the changes from adding up.
    Bytes head = real;
    // The magic number is 16 bits wide. Put32 would also overwrite the two bytes after it, and the
    // case would no longer test the magic alone.
    if (c.offset == sb + 56) {
      head[c.offset] = c.value & 0xFF;
      head[c.offset + 1] = c.value >> 8;
    } else {
      Put32(head, c.offset, c.value);
    }
    EXPECT_FALSE(IsExtSuperblock(head)) << c.what;
    EXPECT_EQ(DetectFileSystem(head), FileSystemKind::kNone) << c.what;
  }
  // The cut at byte 1084 keeps the magic at 1080 but loses later fields such as the first inode at
  // 1108, so a matching magic is not enough.
  EXPECT_FALSE(IsExtSuperblock(Bytes(real.begin(), real.begin() + 1024 + 60)));
}

// Directories written by a real FAT driver pass the directory tests; file
// content does not.
TEST(DirectoryTests, OnARealFatVolume) {
  ZELVO_REQUIRE_TOOL("mkfs.fat");
  ZELVO_REQUIRE_TOOL("mcopy");
  test::TempDir dir;
  const fs::path image = dir / "fat.img";
  // One sector per cluster makes a cluster 512 bytes, which the offsets computed below rely on.
  ASSERT_TRUE(test::MakeFatImage(image, {.fatBits = 16, .volumeBytes = 8 << 20, .sectorsPerCluster = 1,
                                         .label = "TESTVOL"}));
  const test::FatVolume volume{image};
  ASSERT_TRUE(test::FatMakeDir(volume, "/Holiday Videos"));
  ASSERT_TRUE(test::FatWriteFile(volume, "/Holiday Videos/Beach at sunset.mp4", test::PatternBytes(3000, 1)));
  ASSERT_TRUE(test::FatWriteFile(volume, "/README.TXT", test::PatternBytes(700, 2)));
  ASSERT_TRUE(test::FatWriteFile(volume, "/a much longer name than fits.jpeg", test::PatternBytes(512, 3)));
  // Deleted after the last write, so no later file takes over its slot and the root holds a
  // deleted entry among the live ones.
  ASSERT_TRUE(test::FatDelete(volume, "/README.TXT"));

  const Bytes bytes = test::ReadFileBytes(image);
  const ByteSpan all(bytes);
  // The root follows the reserved sectors and all copies of the FAT: reserved count at 14, number
  // of FATs at 16, sectors per FAT at 22.
  const uint32_t rootSector = LeU16(all, 14) + all[16] * LeU16(all, 22);
  // A root entry takes 32 bytes, so 512 entries, for example, would fill 32 sectors before the
  // data begins.
  const uint32_t dataSector = rootSector + LeU16(all, 17) * 32 / 512;
  const ByteSpan root = all.subspan(rootSector * 512, 512);
  EXPECT_TRUE(IsFatDirectoryBlock(root));

  // Find the folder's short entry and its first cluster.
  uint32_t folderCluster = 0;
  for (size_t i = 0; i < 16; ++i) {
    const ByteSpan e = root.subspan(i * 32, 32);
    // The attribute byte must be exactly the directory flag, which passes over long-name entries
    // (0x0F) and the volume label (0x08). The first cluster is at offset 26.
    if (e[11] == 0x10) folderCluster = LeU16(e, 26);
  }
  // Data clusters are numbered from 2. If no folder was found the value is still 0, and the
  // subtraction of 2 below would point before the data area.
  ASSERT_GE(folderCluster, 2u);
  const ByteSpan folder = all.subspan((dataSector + folderCluster - 2) * 512, 512);
  EXPECT_TRUE(IsDirectoryClusterStart(folder));
  EXPECT_TRUE(IsPlausibleDirEntry(folder));
  // The root has no "." and ".." entries at its front as a subfolder has, so it passes the block
  // test above but not this one.
  EXPECT_FALSE(IsDirectoryClusterStart(root));

  // The clusters of the files hold pattern bytes, never a directory.
  for (uint32_t cluster = folderCluster + 1; cluster < folderCluster + 8; ++cluster) {
    // The files take six, two and one clusters (3000, 700 and 512 bytes). Given out in order after
    // the folder, they cover the seven clusters looked at here; deleting README.TXT frees its
    // clusters but leaves their bytes.
    const ByteSpan content = all.subspan((dataSector + cluster - 2) * 512, 512);
    EXPECT_FALSE(IsFatDirectoryBlock(content)) << cluster;
  }
}

}  // namespace
}  // namespace zelvo
