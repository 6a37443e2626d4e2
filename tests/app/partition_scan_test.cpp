// Whole-disk images: the partition table inside an image file is read, and
// every partition with a file system is quick-scanned as if it were alone.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "app/partition_targets.h"
#include "app/scan_session.h"
#include "storage/error_codes.h"
#include "storage/partition_table.h"
#include "tests/support/image_tools.h"
#include "tests/support/partitioned_disk.h"
#include "tests/support/test_support.h"

namespace zelvo {
namespace {

namespace fs = std::filesystem;
using test::PartitionedDiskLayout;

// Builds disk images with a partition table and volumes inside, deletes files in some of them, and
// checks that a quick scan of the image lists those files under the right partition number.
// QuickScan carries a target through open, engine creation, scan and listing, and reduces the
// result to sorted Found values that tests compare with ==. Where a test recovers files, it also
// takes the raw records and the engine, because recovery runs on the engine that made the listing.
// The remaining tests check the table reader's handling of faulty entries, the command line's
// output, and a GPT disk with 4096-byte sectors.
struct Found {
  uint32_t partition;
  std::string path;
  uint64_t size;
  // Orders by partition, then path, then size, the same three fields the defaulted equality
  // compares. Sorting both sides with it makes a comparison independent of the order in which the
  // engine lists records.
  bool operator<(const Found& other) const {
    return std::tie(partition, path, size) < std::tie(other.partition, other.path, other.size);
  }
  bool operator==(const Found& other) const = default;
  friend std::ostream& operator<<(std::ostream& out, const Found& found) {
    return out << found.partition << ":" << found.path << ":" << found.size;
  }
};

// Quick-scans a target through the session layer; the files it lists.
std::vector<Found> QuickScan(const std::string& target, std::vector<app::ListedRecord>* listedOut = nullptr,
                             std::unique_ptr<IFileRecoveryParse>* engineOut = nullptr) {
  app::OpenedTarget opened;
  // EXPECT rather than ASSERT, since the fatal gtest macros work only in functions returning void.
  // A failed open is therefore recorded and the code runs on; only a null engine ends the scan
  // early, with an empty list and both out parameters untouched.
  EXPECT_EQ(app::OpenTarget(target, opened), kSuccess) << target;
  std::string message;
  auto engine = app::CreateEngineForTarget(opened, ScanKind::kQuick, message);
  EXPECT_TRUE(engine) << message;
  if (!engine) return {};
  EXPECT_EQ(app::RunEngineScan(*engine, nullptr, nullptr), kSuccess);
  std::vector<app::ListedRecord> listed;
  EXPECT_EQ(app::ListFound(*engine, listed), kSuccess);
  std::vector<Found> files;
  for (const app::ListedRecord& record : listed) {
    if (record.entry.record.folder()) continue;
    files.push_back({record.partition, record.entry.folderPath + std::string(record.entry.record.Name()),
                     record.entry.record.size});
  }
  std::sort(files.begin(), files.end());
  // The records are handed out unfiltered and in the engine's order, folders included, while the
  // returned files are filtered and sorted. An index into one is no index into the other, so
  // callers match by path or skip folders themselves.
  if (listedOut != nullptr) *listedOut = std::move(listed);
  if (engineOut != nullptr) *engineOut = std::move(engine);
  return files;
}

// Copies `length` bytes at `offset` into a file of their own, so a partition can be scanned with
// no table around it. Both numbers are bytes, so callers multiply sectors by 512. A failed bounds
// check returns from this helper only; the calling test continues.
void CopyRange(const fs::path& from, uint64_t offset, uint64_t length, const fs::path& to) {
  std::vector<uint8_t> all = test::ReadFileBytes(from);
  ASSERT_LE(offset + length, all.size());
  test::WriteFileBytes(to, std::vector<uint8_t>(all.begin() + static_cast<long>(offset),
                                                all.begin() + static_cast<long>(offset + length)));
}

// Writes a raw MBR with the given (type, first sector, sector count) entries.
void WriteRawMbr(const fs::path& image, const std::vector<std::array<uint32_t, 3>>& entries) {
  // The sector starts out zeroed, so slots not named in `entries` stay empty. The four 16-byte
  // slots fill bytes 446 to 509, right up to the signature at 510, so `entries` may hold at most
  // four.
  std::vector<uint8_t> mbr(512, 0);
  for (size_t i = 0; i < entries.size(); ++i) {
    uint8_t* entry = mbr.data() + 446 + 16 * i;
    entry[4] = static_cast<uint8_t>(entries[i][0]);
    // Start and count are stored little-endian whatever the host's byte order: a first sector of
    // 2048 (0x800) becomes the bytes 00 08 00 00 at offset 8 of the slot.
    for (int b = 0; b < 4; ++b) {
      entry[8 + b] = static_cast<uint8_t>(entries[i][1] >> (8 * b));
      entry[12 + b] = static_cast<uint8_t>(entries[i][2] >> (8 * b));
    }
  }
  mbr[510] = 0x55;
  mbr[511] = 0xAA;
  // Opened without O_TRUNC or O_CREAT: the image must exist, and only its first 512 bytes are
  // replaced. The volumes behind the table stay as they were.
  const int fd = ::open(image.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, mbr.data(), mbr.size(), 0), 512);
  ::close(fd);
}

// Checks the rules on a made-up medium of 100 sectors, with no image needed. An entry starting
// past the end is dropped, while one running past it is cut and one overlapping another is kept,
// each with a problem noted. The container is left out without a complaint, hence three problems
// for five entries.
TEST(PartitionEntryChecks, FaultyEntriesAreReportedAndTheSaneOnesKept) {
  constexpr uint64_t kMedium = 100 * 512;
  const std::vector<RawPartitionEntry> raw = {
      {1, 1 * 512, 20 * 512, "0x0c", "", false},    // sane
      {2, 200 * 512, 10 * 512, "0x07", "", false},  // starts past the end
      {3, 90 * 512, 30 * 512, "0x07", "", false},   // runs past the end
      {4, 10 * 512, 5 * 512, "0x07", "", false},    // overlaps partition 1
      {5, 40 * 512, 0, "0x05", "", true},           // a container
  };
  const PartitionTable table = CheckPartitionEntries("dos", 512, raw, kMedium);
  std::vector<uint32_t> numbers;
  for (const auto& entry : table.entries) numbers.push_back(entry.number);
  EXPECT_EQ(numbers, (std::vector<uint32_t>{1, 3, 4}));
  // Index 1 is partition 3, as partition 2 was dropped. It starts at sector 90 and asks for 30,
  // but the medium ends at 100, so 10 sectors remain.
  EXPECT_TRUE(table.entries[1].truncated);
  EXPECT_EQ(table.entries[1].lengthBytes, 10u * 512);
  ASSERT_EQ(table.problems.size(), 3u) << testing::PrintToString(table.problems);
  EXPECT_NE(table.problems[0].find("partition 2 starts past the end"), std::string::npos);
  EXPECT_NE(table.problems[1].find("partition 3 runs past the end"), std::string::npos);
  EXPECT_NE(table.problems[2].find("partition 4 overlaps partition 1"), std::string::npos);
}

class PartitionedImage : public testing::Test {
 protected:
  // A skip or fatal failure here keeps the test body from running, so the tests below can rely on
  // a finished image at image_.
  void SetUp() override {
    if (!test::HaveTool("sfdisk") || !test::HaveTool("mkfs.fat") || !test::HaveTool("mkntfs")) {
      GTEST_SKIP() << "sfdisk, mkfs.fat and mkntfs are needed";
    }
    ASSERT_TRUE(test::MakePartitionedDiskImage(image_));
  }
  test::TempDir dir_;
  test::ScopedDataHome home_;
  // Must stay below dir_: members are initialised in declaration order, and this initialiser reads
  // dir_.
  fs::path image_ = dir_.path() / "card.img";
};

TEST_F(PartitionedImage, QuickScanOfTheImageFindsEachPartitionsFilesAndRecoversThem) {
  std::vector<app::ListedRecord> listed;
  std::unique_ptr<IFileRecoveryParse> engine;
  const std::vector<Found> files = QuickScan(image_.string(), &listed, &engine);
  std::vector<Found> expected;
  // The n-th deleted file was filled from seed n + 2 and its size follows from the seed, so the
  // first has 32000 bytes and the next 33000. The path list and this counter must advance
  // together, here and in the recovery loop.
  uint32_t seed = 2;
  for (const std::string& path : test::PartitionedDiskDeletedFiles()) {
    // Listed paths carry no leading slash, so the one in the image tool's path is cut off. Every
    // expected file is in partition 1, so the comparison also fails if the second partition lists
    // a file.
    expected.push_back({1, path.substr(1), 30000 + seed * 1000});
    ++seed;
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(files, expected);

  // Recovered byte-identical through the set's own engines.
  const fs::path out = dir_.path() / "out";
  seed = 2;
  for (const std::string& path : test::PartitionedDiskDeletedFiles()) {
    const auto it = std::find_if(listed.begin(), listed.end(), [&](const app::ListedRecord& record) {
      return "/" + record.entry.folderPath + std::string(record.entry.record.Name()) == path;
    });
    ASSERT_NE(it, listed.end()) << path;
    const app::RecoverOutcome outcome = app::RecoverListed(*engine, *it, out, nullptr);
    EXPECT_EQ(outcome.status, app::RecoverStatus::kRecovered) << path;
    EXPECT_EQ(test::ReadFileBytes(outcome.destination), test::PatternBytes(30000 + seed * 1000, seed)) << path;
    ++seed;
  }
}

TEST_F(PartitionedImage, OnePartitionOfTheImageScansLikeThatPartitionCopiedOut) {
  using L = PartitionedDiskLayout;
  const fs::path alone = dir_.path() / "fat.img";
  CopyRange(image_, L::kFatStart * 512, L::kFatSectors * 512, alone);
  std::vector<Found> byWindow = QuickScan(image_.string() + "@1");
  std::vector<Found> byCopy = QuickScan(alone.string());
  for (Found& found : byWindow) {
    EXPECT_EQ(found.partition, 1u);
    // A volume without a table is listed under partition 0, a window under its own number. Once
    // that number has been checked it is cleared, leaving paths and sizes to compare.
    found.partition = 0;
  }
  // Two empty lists would be equal too, so this keeps the comparison from passing on nothing.
  EXPECT_FALSE(byCopy.empty());
  EXPECT_EQ(byWindow, byCopy);

  app::OpenedTarget opened;
  EXPECT_EQ(app::OpenTarget(image_.string() + "@7", opened), kErrorFileNotFound);
}

TEST_F(PartitionedImage, FaultyTablesStillYieldTheirSaneEntries) {
  using L = PartitionedDiskLayout;
  // The FAT32 partition, one entry past the end and one overlapping it.
  WriteRawMbr(image_, {{0x0c, L::kFatStart, L::kFatSectors},
                       {0x07, static_cast<uint32_t>(L::kDiskSectors + 100), 1000},
                       {0x07, L::kFatStart + 100, 1000}});
  app::OpenedTarget opened;
  ASSERT_EQ(app::OpenTarget(image_.string(), opened), kSuccess);
  PartitionTable table;
  ASSERT_EQ(app::ReadTargetPartitions(opened, table), kSuccess);
  EXPECT_EQ(table.scheme, "dos");
  // The entry past the end is gone; the overlapping one stays, though it too is reported. That
  // makes two entries and two problems. It begins 100 sectors inside the FAT32 volume and must add
  // no files to the scan below.
  ASSERT_EQ(table.entries.size(), 2u);
  EXPECT_EQ(table.problems.size(), 2u) << testing::PrintToString(table.problems);
  const std::vector<Found> files = QuickScan(image_.string());
  EXPECT_EQ(files.size(), test::PartitionedDiskDeletedFiles().size());
}

TEST_F(PartitionedImage, TheCommandLineListsTheTableAndThePartitionOfEachFile) {
  const test::ToolResult info = test::RunTool({ZELVO_CLI_PATH, "info", image_.string()});
  ASSERT_EQ(info.exitCode, 0) << info.output;
  EXPECT_NE(info.output.find("partition table: MBR, 512-byte sectors, 2 partitions"), std::string::npos)
      << info.output;
  EXPECT_NE(info.output.find("FAT32"), std::string::npos);
  EXPECT_NE(info.output.find("ZFATVOL"), std::string::npos) << info.output;
  EXPECT_NE(info.output.find("quick NTFS engine"), std::string::npos);

  // The tool runs as a separate process, so the test's data home is handed to it through the
  // environment.
  const test::ToolResult scan = test::RunTool({"env", "XDG_DATA_HOME=" + home_.path().string(), ZELVO_CLI_PATH,
                                               "scan", image_.string(), "--json"});
  ASSERT_EQ(scan.exitCode, 0) << scan.output;
  EXPECT_NE(scan.output.find("\"name\":\"gone clip.mp4\""), std::string::npos) << scan.output;
  EXPECT_NE(scan.output.find("\"partition\":1"), std::string::npos) << scan.output;

  const test::ToolResult media = test::RunTool({ZELVO_CLI_PATH, "media", "--json", image_.string()});
  ASSERT_EQ(media.exitCode, 0) << media.output;
  // The printed target has the IMAGE@N form that opening a target accepts, so a listed partition
  // can be passed back as it stands.
  EXPECT_NE(media.output.find("\"target\":\"" + image_.string() + "@1\",\"fileSystem\":\"FAT32\",\"label\":\"" +
                              PartitionedDiskLayout::kFatLabel + "\""),
            std::string::npos)
      << media.output;
  EXPECT_NE(media.output.find("\"fileSystem\":\"NTFS\""), std::string::npos) << media.output;

  const test::ToolResult missing =
      test::RunTool({ZELVO_CLI_PATH, "scan", image_.string(), "--partition", "9"});
  EXPECT_EQ(missing.exitCode, 3);  // the target cannot be used as named
  EXPECT_NE(missing.output.find("no such partition"), std::string::npos) << missing.output;
}

// Two volumes of one kind number their records alike: the listing of the
// whole image must still hold both folders and their files.
TEST(PartitionedFatImage, SameKindPartitionsAreListedApart) {
  if (!test::HaveTool("sfdisk") || !test::HaveTool("mkfs.fat")) GTEST_SKIP() << "sfdisk and mkfs.fat are needed";
  test::TempDir dir;
  test::ScopedDataHome home;
  const fs::path image = dir.path() / "two.img";
  constexpr uint64_t kSectors = 32768;  // 16 MiB: mkfs.fat makes no smaller FAT16
  // The second partition begins at sector 34816, directly where the first ends. Both get the same
  // folder and one file of equal size, so their records differ in little but the name and the
  // partition.
  const std::vector<test::PartitionEntry> parts = {{2048, kSectors, "e"}, {2048 + kSectors, kSectors, "e"}};
  for (const test::PartitionEntry& part : parts) {
    ASSERT_TRUE(test::MakeFatImage(image, {.fatBits = 16, .volumeBytes = kSectors * 512,
                                           .offsetBytes = part.firstSector * 512}));
  }
  ASSERT_TRUE(test::WritePartitionTable(image, parts));
  for (size_t i = 0; i < parts.size(); ++i) {
    const test::FatVolume volume{image, parts[i].firstSector * 512};
    ASSERT_TRUE(test::FatMakeDir(volume, "/DCIM"));
    ASSERT_TRUE(test::FatWriteFile(volume, "/DCIM/holiday " + std::to_string(i + 1) + ".bin",
                                   test::PatternBytes(5000, static_cast<uint32_t>(i))));
    ASSERT_TRUE(test::FatDelete(volume, "/DCIM/holiday " + std::to_string(i + 1) + ".bin"));
  }
  EXPECT_EQ(QuickScan(image.string()),
            (std::vector<Found>{{1, "DCIM/holiday 1.bin", 5000}, {2, "DCIM/holiday 2.bin", 5000}}));
}

// A GPT disk with 4096-byte sectors, made on a loop device that says so:
// FAT16, NTFS and ext4 partitions.
TEST(PartitionedGptImage, FourKibSectorGptPartitionsAreFoundAndScanned) {
  if (const std::string why = test::LoopDevice::Unavailable(); !why.empty()) GTEST_SKIP() << why;
  if (const std::string why = test::NtfsMount::Unavailable(); !why.empty()) GTEST_SKIP() << why;
  test::TempDir dir;
  test::ScopedDataHome home;
  const fs::path image = dir.path() / "gpt4k.img";
  // truncate needs an existing file, so an empty one is made first and then stretched to 160 MiB
  // without writing the data.
  test::WriteFileBytes(image, {});
  ASSERT_EQ(::truncate(image.c_str(), 160 << 20), 0);
  const test::ToolResult attach = test::RunTool({"losetup", "-b", "4096", "-f", "--show", image.string()});
  ASSERT_EQ(attach.exitCode, 0) << attach.output;
  std::string loop = attach.output.substr(0, attach.output.find('\n'));
  // Detaches on every way out, failed assertions included. The partition devices go before the
  // loop device that carries them, and since this object is declared after `dir`, both go before
  // the image file is deleted.
  struct Detach {
    std::string loop;
    ~Detach() {
      test::RunTool({"partx", "-d", loop});
      test::RunTool({"losetup", "-d", loop});
    }
  } detach{loop};
  // Sectors of 4096 bytes: FAT16 of 64 MiB (mtools takes a FAT32 of so few clusters for FAT16), NTFS of 32 MiB, ext4 of 16 MiB.
  const std::string layout =
      "label: gpt\nstart=256, size=16384, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\n"
      "start=16640, size=8192, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\n"
      "start=24832, size=4096, type=0FC63DAF-8483-4772-8E79-3D69D8477DE4\n";
  ASSERT_EQ(test::RunTool({"sh", "-c", "printf '" + layout + "' | sfdisk -q " + loop}).exitCode, 0);
  ASSERT_EQ(test::RunTool({"partx", "-a", loop}).exitCode, 0);
  ASSERT_EQ(test::RunTool({"mkfs.fat", "-F", "16", "-S", "4096", loop + "p1"}).exitCode, 0);
  ASSERT_EQ(test::RunTool({"mkntfs", "-Q", "-F", "-s", "4096", loop + "p2"}).exitCode, 0);
  ASSERT_EQ(test::RunTool({"mkfs.ext4", "-q", "-F", loop + "p3"}).exitCode, 0);
  const std::vector<uint8_t> photo = test::PatternBytes(70000, 5);
  const std::vector<uint8_t> clip = test::PatternBytes(90000, 6);
  // The file systems were made through the partition devices, while mtools opens the image file.
  // Flushing first lets it see what mkfs wrote.
  test::RunTool({"sync"});
  {
    // mtools reads the image file itself: it asks a block device for a geometry that loop devices lack.
    const fs::path host = dir.path() / "notes.bin";
    test::WriteFileBytes(host, photo);
    const test::FatVolume volume{image, 256ull * 4096};
    ASSERT_TRUE(test::FatCopyIn(volume, host, "/holiday notes.bin"));
    ASSERT_TRUE(test::FatDelete(volume, "/holiday notes.bin"));
  }
  {
    std::optional<test::NtfsMount> mount;
    const fs::path mountDir = dir.path() / "ntfs";
    fs::create_directories(mountDir);
    ZELVO_MOUNT_NTFS(mount, loop + "p2", mountDir);
    test::WriteFileBytes(mountDir / "clip.bin", clip);
    // Unmounting between the write and the removal puts the file on the volume first, so the
    // second mount deletes a stored file and not one that may exist only in a cache.
    ASSERT_TRUE(mount->Unmount());
    std::optional<test::NtfsMount> again;
    ZELVO_MOUNT_NTFS(again, loop + "p2", mountDir);
    fs::remove(mountDir / "clip.bin");
    ASSERT_TRUE(again->Unmount());
  }
  test::RunTool({"sync"});

  app::OpenedTarget opened;
  ASSERT_EQ(app::OpenTarget(image.string(), opened), kSuccess);
  PartitionTable table;
  ASSERT_EQ(app::ReadTargetPartitions(opened, table), kSuccess);
  EXPECT_EQ(table.scheme, "gpt");
  EXPECT_EQ(table.sectorSize, 4096u);
  ASSERT_EQ(table.entries.size(), 3u);
  // Table positions count in the disk's own sectors: 16640 * 4096 is byte 68157440. Reading them
  // as 512-byte sectors would give 8519680, inside the first partition.
  EXPECT_EQ(table.entries[1].firstByte, 16640ull * 4096);

  std::vector<app::ListedRecord> listed;
  std::unique_ptr<IFileRecoveryParse> engine;
  const std::vector<Found> files = QuickScan(image.string(), &listed, &engine);
  // The ext4 partition appears in the table but adds nothing here, as no file was ever put on it.
  EXPECT_EQ(files, (std::vector<Found>{{1, "holiday notes.bin", photo.size()}, {2, "clip.bin", clip.size()}}));
  const fs::path out = dir.path() / "out";
  for (const app::ListedRecord& record : listed) {
    if (record.entry.record.folder()) continue;
    const app::RecoverOutcome outcome = app::RecoverListed(*engine, record, out, nullptr);
    EXPECT_EQ(test::ReadFileBytes(outcome.destination), record.partition == 1 ? photo : clip);
  }

  // The backup header stands in for a damaged primary one.
  {
    const int fd = ::open(image.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const uint8_t junk[4] = {0xDE, 0xAD, 0xBE, 0xEF};
    // The primary header is in sector 1, which is byte 4096 on this disk, and its checksum lies 16
    // bytes in. Only the checksum is spoiled; the partition entries themselves stay intact.
    ASSERT_EQ(::pwrite(fd, junk, sizeof junk, 4096 + 16), 4);  // the header's CRC field
    ::close(fd);
  }
  ASSERT_EQ(app::OpenTarget(image.string(), opened), kSuccess);
  ASSERT_EQ(app::ReadTargetPartitions(opened, table), kSuccess);
  EXPECT_EQ(table.scheme, "gpt");
  // `table` still held three entries from the first read, so a count of three also shows that
  // reading replaces the old contents and does not append to them.
  EXPECT_EQ(table.entries.size(), 3u);
}

}  // namespace
}  // namespace zelvo
