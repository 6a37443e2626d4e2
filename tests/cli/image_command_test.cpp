// `zelvo media`, `zelvo image` and the medium arguments of the command line
// on a real partitioned loop disk.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <optional>

#include <set>

#include "app/medium_argument.h"
#include "engines/api/engine_factory.h"
#include "engines/api/found_listing.h"
#include "storage/error_codes.h"
#include "tests/support/image_tools.h"
#include "tests/support/partitioned_disk.h"
#include "tests/support/test_support.h"

namespace zelvo {
namespace {
namespace fs = std::filesystem;
using L = test::PartitionedDiskLayout;

// Checks that entry numbers, device nodes, disk names, image paths and the IMAGE@N form lead to
// the right sectors. The fixture builds a partitioned image in a temporary directory and attaches
// it as a loop device, which the TEST_F cases read through the program and through the library
// calls. Cases that need an entry number go through WithNumberOf, because the numbering can move
// under them. The last test works on the image file alone, without a loop device.
class LoopDiskCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"partx", "sfdisk", "mkfs.fat", "mkntfs", "cmp"}) ZELVO_REQUIRE_TOOL(tool);
    ASSERT_TRUE(test::MakePartitionedDiskImage(dir_ / "disk.img"));
    ZELVO_ATTACH_LOOP(loop_, dir_ / "disk.img", 512, true);
  }
  // The entry number `zelvo media` gives the volume at `start` of the loop disk.
  uint16_t NumberOf(uint64_t start) {
    // The start sector alone could match an entry of another disk, hence the device name test as
    // well. When nothing matches, a non-fatal failure is recorded and 0 returned, so the caller
    // goes on.
    CVolumeCatalog catalog;
    catalog.RefreshVolumes();
    std::vector<VolumeEntry> entries;
    catalog.ListVolumes(entries);
    for (const VolumeEntry& entry : entries) {
      if (entry.diskName == loop_->Device().filename().string() && entry.start == start) return entry.letter;
    }
    ADD_FAILURE() << "no entry at " << start;
    return 0;
  }
  // Runs `use` with the number of the entry at `start`. Entry numbers are
  // positions in the listing of the whole machine and shift when other tests
  // attach or detach devices meanwhile; a run that failed or saw the number
  // move is repeated.
  template <typename Use>
  auto WithNumberOf(uint64_t start, Use use) {
    // Attempts run from 0 to 5, so `use` is called at most six times and the sixth result is
    // returned whatever it is. The second NumberOf is reached only after a success. `use` must
    // bear being repeated and return a type that has a Succeeded overload.
    for (int attempt = 0;; ++attempt) {
      const uint16_t number = NumberOf(start);
      auto result = use(std::to_string(number));
      if ((Succeeded(result) && NumberOf(start) == number) || attempt == 5) return result;
    }
  }
  static bool Succeeded(const test::ToolResult& result) { return result.exitCode == 0; }
  static bool Succeeded(int32_t result) { return result == 0; }

  test::TempDir dir_;
  // Declared after dir_ and so destroyed before it, while the backing image still exists. It is
  // optional because SetUp has to make the image first.
  std::optional<test::LoopDevice> loop_;
};

TEST_F(LoopDiskCliTest, MediaListsTheLoopVolumesInJson) {
  std::string number;
  // The command takes no number here; the lambda keeps `n` so that the expected text holds the
  // number used for the returned run.
  const test::ToolResult media = WithNumberOf(L::kFatStart, [&](const std::string& n) {
    number = n;
    return test::RunTool({ZELVO_CLI_PATH, "media", "--json"});
  });
  ASSERT_EQ(media.exitCode, 0) << media.output;
  const std::string fat = "{\"number\":" + number + ",\"device\":\"" +
                          loop_->Partition(1).string() + "\",\"partition\":1,\"partitionType\":11," +
                          "\"fileSystem\":\"FAT32\",\"label\":\"" + L::kFatLabel + "\",\"start\":" +
                          std::to_string(L::kFatStart) + ",\"length\":" + std::to_string(L::kFatSectors);
  EXPECT_NE(media.output.find(fat), std::string::npos) << media.output;
  EXPECT_NE(media.output.find("\"label\":\"" + std::string(L::kNtfsLabel) + "\""), std::string::npos);
  EXPECT_EQ(test::RunTool({ZELVO_CLI_PATH, "media", "--bogus"}).exitCode, 2);
}

TEST_F(LoopDiskCliTest, ImageOfAPartitionByNodeOrNumberIsItsBytes) {
  const fs::path byNode = dir_ / "by-node.img";
  const test::ToolResult run =
      test::RunTool({ZELVO_CLI_PATH, "image", loop_->Partition(1).string(), "--out", byNode.string()});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(run.output.find('\r'), std::string::npos) << "no bar drawing when stderr is no terminal";
  EXPECT_NE(run.output.find("100%  read 34.00 MB  bad 0 Bytes  remaining 0 Bytes"), std::string::npos) << run.output;
  // cmp fails on a differing byte and on a differing length, so a short or padded copy is caught
  // too.
  test::RunToolOrFail({"cmp", byNode.string(), loop_->Partition(1).string()});

  const fs::path byNumber = dir_ / "by-number.img";
  ASSERT_EQ(WithNumberOf(L::kNtfsStart,
                         [&](const std::string& n) {
                           return test::RunTool({ZELVO_CLI_PATH, "image", n, "--out", byNumber.string()});
                         })
                .exitCode,
            0);
  test::RunToolOrFail({"cmp", byNumber.string(), loop_->Partition(2).string()});

  // The destination is a partition of the disk being read, so writing would overwrite the source.
  // The command must refuse with 4.
  const test::ToolResult refused =
      test::RunTool({ZELVO_CLI_PATH, "image", loop_->Device().string(), "--out",
                     loop_->Partition(2).string()});
  EXPECT_EQ(refused.exitCode, 4);
  EXPECT_NE(refused.output.find("cannot write the image to " + loop_->Partition(2).string() + ": "),
            std::string::npos)
      << refused.output;
  EXPECT_EQ(refused.output.find("MSG"), std::string::npos) << refused.output;  // words, not internal codes
}

// Names and sizes of the files a quick scan finds, with their folders.
std::set<std::pair<std::string, uint64_t>> QuickScanFiles(IFileRecoveryParse* engine) {
  std::set<std::pair<std::string, uint64_t>> files;
  if (engine == nullptr) {
    ADD_FAILURE() << "no engine";
    return files;
  }
  EXPECT_EQ(engine->Scan(std::nullopt), 0);
  std::vector<FoundEntry> found;
  EXPECT_EQ(CollectFoundFiles(*engine, found), 0);
  for (const FoundEntry& entry : found) {
    // Nothing is put between folder and name, so folderPath has to bring its own separator. The
    // set drops the order of discovery and merges entries equal in path and size.
    if (!entry.record.folder()) files.insert({entry.folderPath + std::string(entry.record.Name()), entry.record.size});
  }
  return files;
}

TEST_F(LoopDiskCliTest, ImageScansLikeThePartition) {
  test::ScopedDataHome home;
  const fs::path image = dir_ / "fat.img";
  ASSERT_EQ(test::RunTool({ZELVO_CLI_PATH, "image", loop_->Partition(1).string(), "--out", image.string()}).exitCode,
            0);
  app::ScanTarget partition;
  ASSERT_EQ(app::ResolveScanTarget(loop_->Partition(1).string(), partition), 0);
  // This engine gets a window of the disk, while the image holds that window alone; equal sets
  // show that the offset and the letter do not affect paths or sizes. The temporary engine lives
  // until the end of the full expression, so the raw pointer stays valid during the scan.
  const auto onDisk = QuickScanFiles(CreateEngineForDisk(partition.diskNumber, partition.firstSector,
                                                         partition.sectorCount, 'D', ScanKind::kQuick)
                                         .get());
  const auto inImage = QuickScanFiles(CreateEngineForImage(image, 'I', ScanKind::kQuick).get());
  EXPECT_EQ(inImage, onDisk);
  std::set<std::string> names;
  for (const auto& [name, size] : inImage) names.insert("/" + name);

  // The same through the command line, the partition named by its number.
  const auto records = [](const std::string& output) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < output.size()) {
      // A last line without a newline makes find return npos, which min turns into the output's
      // size. For "a", a newline and "{b}", the ends are 1 and 5: the first line is passed over,
      // "{b}" is kept, and start becomes 6, which ends the loop.
      const size_t end = std::min(output.find('\n', start), output.size());
      if (output.compare(start, 1, "{") == 0) lines.push_back(output.substr(start, end - start));
      start = end + 1;
    }
    return lines;
  };
  const test::ToolResult byNumber = WithNumberOf(
      L::kFatStart, [](const std::string& n) { return test::RunTool({ZELVO_CLI_PATH, "scan", n, "--json"}); });
  const test::ToolResult ofImage = test::RunTool({ZELVO_CLI_PATH, "scan", image.string(), "--json"});
  ASSERT_EQ(byNumber.exitCode, 0) << byNumber.output;
  ASSERT_EQ(ofImage.exitCode, 0) << ofImage.output;
  // Two empty lists would also compare equal, so at least one record is demanded first. The
  // vectors keep line order, so both scans have to report in the same order.
  EXPECT_FALSE(records(ofImage.output).empty());
  EXPECT_EQ(records(byNumber.output), records(ofImage.output));

  std::string listed;
  for (const std::string& name : names) listed += name + "\n";
  for (const std::string& gone : test::PartitionedDiskDeletedFiles()) EXPECT_TRUE(names.count(gone)) << gone << " not in\n" << listed;
}

TEST_F(LoopDiskCliTest, ScanTargetsResolveToWindowsOrImages) {
  app::ScanTarget target;
  // The entry at kGapStart stretches up to the NTFS partition, so its length is the difference of
  // the two starts. The int32_t result picks the other Succeeded overload, where 0 means success.
  ASSERT_EQ(WithNumberOf(L::kGapStart, [&](const std::string& n) { return app::ResolveScanTarget(n, target); }), 0);
  EXPECT_EQ(target.kind, app::ScanTarget::Kind::kDisk);
  EXPECT_EQ(target.firstSector, L::kGapStart);
  EXPECT_EQ(target.sectorCount, L::kNtfsStart - L::kGapStart);
  // Saved because target is overwritten below: the partition node must lead to this same disk, and
  // the number completes the disk name.
  const uint32_t diskNumber = target.diskNumber;

  ASSERT_EQ(app::ResolveScanTarget(loop_->Partition(2).string(), target), 0);
  EXPECT_EQ(target.kind, app::ScanTarget::Kind::kDisk);
  EXPECT_EQ(target.diskNumber, diskNumber);
  EXPECT_EQ(target.firstSector, L::kNtfsStart);
  EXPECT_EQ(target.sectorCount, L::kNtfsSectors);

  ASSERT_EQ(app::ResolveScanTarget("disk" + std::to_string(diskNumber), target), 0);
  EXPECT_EQ(target.firstSector, 0u);
  EXPECT_EQ(target.sectorCount, L::kDiskSectors);

  ASSERT_EQ(app::ResolveScanTarget((dir_ / "disk.img").string(), target), 0);
  EXPECT_EQ(target.kind, app::ScanTarget::Kind::kImage);
  EXPECT_EQ(target.imagePath, (dir_ / "disk.img"));

  // A number or disk name without a match is a bad parameter, whereas a path that does not exist
  // is a missing file.
  EXPECT_EQ(app::ResolveScanTarget("65000", target), kErrorInvalidParameter);
  EXPECT_EQ(app::ResolveScanTarget("disk999", target), kErrorInvalidParameter);
  EXPECT_EQ(app::ResolveScanTarget((dir_ / "missing.img").string(), target), kErrorFileNotFound);
}

}  // namespace
}  // namespace zelvo

namespace zelvo {
namespace {

// SOURCE as TARGET: an image's partition by IMAGE@N, copied byte for byte;
// a source that is missing, a pipe or no such partition exits 3, as the
// README's table says.
TEST(ImageSourceCli, PartitionOfAnImageAndSourcesThatCannotBeImaged) {
  for (const char* tool : {"sfdisk", "mkfs.fat", "mkntfs"}) ZELVO_REQUIRE_TOOL(tool);
  test::TempDir dir;
  test::ScopedDataHome home;
  const fs::path disk = dir / "disk.img";
  ASSERT_TRUE(test::MakePartitionedDiskImage(disk));
  const test::ToolResult copied =
      test::RunTool({ZELVO_CLI_PATH, "image", disk.string() + "@2", "--out", (dir / "ntfs.img").string()});
  ASSERT_EQ(copied.exitCode, 0) << copied.output;
  const std::vector<uint8_t> whole = test::ReadFileBytes(disk);
  // Sector numbers become byte offsets at 512 bytes each, and the copy must equal exactly this
  // slice in content and length.
  const auto begin = whole.begin() + static_cast<std::ptrdiff_t>(L::kNtfsStart * 512);
  EXPECT_TRUE(test::ReadFileBytes(dir / "ntfs.img") ==
              std::vector<uint8_t>(begin, begin + static_cast<std::ptrdiff_t>(L::kNtfsSectors * 512)));

  // Nothing opens the pipe for writing, so a blocking open for reading would hang; the command has
  // to refuse it without waiting.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  for (const std::string source : {(dir / "missing.img").string(), (dir / "pipe").string(), disk.string() + "@7"}) {
    const test::ToolResult refused =
        test::RunTool({ZELVO_CLI_PATH, "image", source, "--out", (dir / "out.img").string()});
    EXPECT_EQ(refused.exitCode, 3) << source << "\n" << refused.output;
    EXPECT_FALSE(fs::exists(dir / "out.img")) << source;
  }
}

}  // namespace
}  // namespace zelvo
