// Deep scans of whole-disk images: each partition is scanned in its own
// window, as when it is named alone (IMAGE@N), and what lies outside the
// partitions is swept apart. A camera card (MBR) and a GPT disk are built
// at test time; the finds of IMAGE and of IMAGE@N must agree record for
// record and byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>

#include "app/saved_scan_choice.h"
#include "app/scan_session.h"
#include "storage/error_codes.h"
#include "tests/support/image_tools.h"
#include "tests/support/test_support.h"

namespace zelvo {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> SampleBytes(const std::string& name) {
  return test::ReadFileBytes(fs::path(ZELVO_SOURCE_DIR) / "tests/samples/files" / name);
}

// One listed file and the bytes its recovery wrote (as a hash).
struct DeepFind {
  uint32_t partition = 0;
  std::string path;
  std::string state;
  std::string kind;
  uint64_t size = 0;
  uint64_t partitionStart = 0;
  size_t bytesHash = 0;
  auto operator<=>(const DeepFind&) const = default;
  friend std::ostream& operator<<(std::ostream& out, const DeepFind& find) {
    return out << find.partition << ":" << find.path << " " << find.state << " " << find.kind << " " << find.size
               << " @" << find.partitionStart << " #" << find.bytesHash;
  }
};

size_t HashOf(const std::vector<uint8_t>& bytes) {
  return std::hash<std::string_view>()(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

struct DeepScan {
  std::vector<DeepFind> finds;
  std::map<uint64_t, std::vector<uint8_t>> bytesBySize;  // recorded size -> bytes recovered
  bool resumed = false;
};

// Deep-scans `target` through the session layer (a saved scan is resumed
// when `resume`, else dropped) and recovers every file it lists into `out`.
DeepScan DeepScanAndRecover(const std::string& target, const fs::path& out, bool resume = false) {
  DeepScan scan;
  app::OpenedTarget opened;
  EXPECT_EQ(app::OpenTarget(target, opened), kSuccess) << target;
  std::string message;
  auto engine = app::CreateEngineForTarget(opened, ScanKind::kDeep, message);
  EXPECT_TRUE(engine) << message;
  if (!engine) return scan;
  scan.resumed = app::HasResumableScan(*engine);
  if (!resume) app::DeclineResume(*engine);
  EXPECT_EQ(app::RunEngineScan(*engine, nullptr, nullptr), kSuccess);
  std::vector<app::ListedRecord> listed;
  EXPECT_EQ(app::ListFound(*engine, listed), kSuccess);
  for (const app::ListedRecord& record : listed) {
    const FoundFileRecord& found = record.entry.record;
    if (found.folder()) continue;
    const app::RecoverOutcome outcome = app::RecoverListed(*engine, record, out, nullptr);
    std::vector<uint8_t> bytes;
    if (outcome.status != app::RecoverStatus::kFailed) bytes = test::ReadFileBytes(outcome.destination);
    scan.finds.push_back({record.partition, record.entry.folderPath + std::string(found.Name()),
                          std::string(RecordStateName(found.state)), found.kind() == EngineKind::kCarved ? "carved" : std::to_string(found.engineKind),
                          found.size, found.partitionStart, HashOf(bytes)});
    scan.bytesBySize[found.size] = std::move(bytes);
  }
  std::sort(scan.finds.begin(), scan.finds.end());
  return scan;
}

std::vector<DeepFind> OfPartition(const std::vector<DeepFind>& finds, uint32_t partition) {
  std::vector<DeepFind> out;
  std::copy_if(finds.begin(), finds.end(), std::back_inserter(out),
               [&](const DeepFind& find) { return find.partition == partition; });
  return out;
}

void PutBytes(std::vector<uint8_t>& image, uint64_t sector, const std::vector<uint8_t>& bytes) {
  ASSERT_LE(sector * 512 + bytes.size(), image.size());
  std::copy(bytes.begin(), bytes.end(), image.begin() + static_cast<std::ptrdiff_t>(sector * 512));
}

class PartitionDeepScan : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"sfdisk", "mkfs.fat", "mcopy", "mkntfs"}) {
      if (!test::HaveTool(tool)) GTEST_SKIP() << "needs " << tool;
    }
  }
  test::TempDir dir_;
  test::ScopedDataHome home_;
};

// A camera card: the FAT32 volume starts 4 MiB in, as cards are formatted;
// a photo lies in the space before it and one after it.
TEST_F(PartitionDeepScan, CameraCardIsScannedInItsPartitionAndOutsideApart) {
  constexpr uint64_t kStart = 8192, kSectors = 69632, kDisk = kStart + kSectors + 4096;
  const fs::path card = dir_ / "card.img";
  test::FatImageOptions fat;
  fat.volumeBytes = kSectors * 512;
  fat.offsetBytes = kStart * 512;
  fat.label = "CAMERA";
  ASSERT_TRUE(test::MakeFatImage(card, fat));
  {
    std::vector<uint8_t> bytes = test::ReadFileBytes(card);
    bytes.resize(kDisk * 512, 0);
    PutBytes(bytes, 4096, SampleBytes("sample_exif.jpg"));         // before the partition
    PutBytes(bytes, kStart + kSectors + 1024, SampleBytes("sample.png"));  // after it
    test::WriteFileBytes(card, bytes);
  }
  ASSERT_TRUE(test::WritePartitionTable(card, {{kStart, kSectors, "c"}}));
  const test::FatVolume volume{card, kStart * 512};
  ASSERT_TRUE(test::FatMakeDir(volume, "/DCIM"));
  ASSERT_TRUE(test::FatMakeDir(volume, "/DCIM/100MEDIA"));
  ASSERT_TRUE(test::FatMakeDir(volume, "/DCIM/101MEDIA"));
  const std::vector<uint8_t> kept = test::PatternBytes(40000, 1);
  const std::vector<uint8_t> photo = SampleBytes("sample_jfif.jpg");
  const std::vector<uint8_t> clip = test::PatternBytes(70000, 3);
  ASSERT_TRUE(test::FatWriteFile(volume, "/DCIM/100MEDIA/IMG_1001.JPG", kept));
  ASSERT_TRUE(test::FatWriteFile(volume, "/DCIM/100MEDIA/IMG_1002.JPG", photo));
  ASSERT_TRUE(test::FatWriteFile(volume, "/DCIM/101MEDIA/MVI_1003.MOV", clip));
  ASSERT_TRUE(test::FatDelete(volume, "/DCIM/100MEDIA/IMG_1002.JPG"));
  ASSERT_TRUE(test::FatDeleteTree(volume, "/DCIM/101MEDIA"));

  const DeepScan whole = DeepScanAndRecover(card.string(), dir_ / "whole");
  const DeepScan alone = DeepScanAndRecover(card.string() + "@1", dir_ / "alone");
  EXPECT_EQ(OfPartition(whole.finds, 1), alone.finds);
  ASSERT_FALSE(alone.finds.empty());
  for (const DeepFind& find : whole.finds) {
    EXPECT_TRUE(find.partition == 0 || find.partition == 1) << find;
    EXPECT_EQ(find.partitionStart, find.partition == 1 ? kStart : find.partitionStart) << find;
    EXPECT_EQ(find.path.find("IMG_1001"), std::string::npos) << "a live file listed as deleted: " << find;
  }
  // Names as the camera wrote them (8.3 entries, upper case).
  const auto listedPath = [&](const std::string& path) {
    return std::any_of(whole.finds.begin(), whole.finds.end(), [&](const DeepFind& find) { return find.path == path; });
  };
  EXPECT_TRUE(listedPath("DCIM/100MEDIA/!MG_1002.JPG")) << testing::PrintToString(whole.finds);
  EXPECT_TRUE(listedPath("DCIM/!01MEDIA/!VI_1003.MOV")) << testing::PrintToString(whole.finds);
  // The deleted photo and the clip of the deleted folder, whole.
  ASSERT_EQ(whole.bytesBySize.count(photo.size()), 1u) << testing::PrintToString(whole.finds);
  ASSERT_EQ(whole.bytesBySize.count(clip.size()), 1u) << testing::PrintToString(whole.finds);
  EXPECT_EQ(whole.bytesBySize.at(photo.size()), photo);
  EXPECT_EQ(whole.bytesBySize.at(clip.size()), clip);
  // Outside the partition only carving applies; the finds there belong to none.
  const std::vector<DeepFind> outside = OfPartition(whole.finds, 0);
  const auto outsideHolds = [&](const std::vector<uint8_t>& bytes) {
    return std::any_of(outside.begin(), outside.end(),
                       [&](const DeepFind& find) { return find.bytesHash == HashOf(bytes) && find.kind == "carved"; });
  };
  EXPECT_TRUE(outsideHolds(SampleBytes("sample_exif.jpg"))) << testing::PrintToString(outside);
  EXPECT_TRUE(outsideHolds(SampleBytes("sample.png"))) << testing::PrintToString(outside);

  // The next scan of the card finds each window's saved scan and loads it.
  const DeepScan again = DeepScanAndRecover(card.string(), dir_ / "again", true);
  EXPECT_TRUE(again.resumed);
  EXPECT_EQ(again.finds, whole.finds);
}

// A whole GPT disk with a FAT32 and an NTFS partition and a gap between
// them; with ntfs-3g at hand the NTFS volume holds a deleted photo.
TEST_F(PartitionDeepScan, GptDiskGivesEachPartitionTheFindsOfItsOwnScan) {
  constexpr uint64_t kFatStart = 2048, kFatSectors = 69632;
  constexpr uint64_t kNtfsStart = kFatStart + kFatSectors + 8192, kNtfsSectors = 16384;
  constexpr uint64_t kDisk = kNtfsStart + kNtfsSectors + 2048;
  const fs::path disk = dir_ / "disk.img";
  const fs::path ntfsImage = dir_ / "ntfs.img";
  ASSERT_TRUE(test::MakeNtfsImage(ntfsImage, {.volumeBytes = kNtfsSectors * 512, .label = "ZNTFS"}));
  const std::vector<uint8_t> ntfsPhoto = SampleBytes("sample_jfif.jpg");
  const bool ntfsWritten = test::NtfsMount::Unavailable().empty();
  if (ntfsWritten) {
    {
      test::NtfsMount mount(ntfsImage, dir_ / "mnt");
      ASSERT_TRUE(mount.Mounted()) << mount.Error();
      test::WriteFileBytes(mount.Dir() / "holiday.jpg", ntfsPhoto);
      ASSERT_TRUE(mount.Unmount());
    }
    test::NtfsMount again(ntfsImage, dir_ / "mnt");
    ASSERT_TRUE(again.Mounted()) << again.Error();
    fs::remove(again.Dir() / "holiday.jpg");
    ASSERT_TRUE(again.Unmount());
  }
  test::FatImageOptions fat;
  fat.volumeBytes = kFatSectors * 512;
  fat.offsetBytes = kFatStart * 512;
  ASSERT_TRUE(test::MakeFatImage(disk, fat));
  {
    std::vector<uint8_t> bytes = test::ReadFileBytes(disk);
    bytes.resize(kDisk * 512, 0);
    PutBytes(bytes, kNtfsStart, test::ReadFileBytes(ntfsImage));
    PutBytes(bytes, kFatStart + kFatSectors + 100, SampleBytes("sample_exif.jpg"));  // in the gap
    test::WriteFileBytes(disk, bytes);
  }
  ASSERT_TRUE(test::WritePartitionTable(
      disk,
      {{kFatStart, kFatSectors, "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7", "photos"},
       {kNtfsStart, kNtfsSectors, "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7", "backup"}},
      "gpt"));
  const test::FatVolume volume{disk, kFatStart * 512};
  const std::vector<uint8_t> note = test::PatternBytes(9000, 5);
  ASSERT_TRUE(test::FatMakeDir(volume, "/Notes"));
  ASSERT_TRUE(test::FatWriteFile(volume, "/Notes/minutes of the meeting.txt", note));
  ASSERT_TRUE(test::FatWriteFile(volume, "/Notes/kept.txt", test::PatternBytes(3000, 6)));
  ASSERT_TRUE(test::FatDelete(volume, "/Notes/minutes of the meeting.txt"));

  const DeepScan whole = DeepScanAndRecover(disk.string(), dir_ / "whole");
  for (uint32_t partition : {1u, 2u}) {
    SCOPED_TRACE("partition " + std::to_string(partition));
    const DeepScan alone = DeepScanAndRecover(disk.string() + "@" + std::to_string(partition),
                                              dir_ / ("alone" + std::to_string(partition)));
    EXPECT_EQ(OfPartition(whole.finds, partition), alone.finds);
  }
  ASSERT_EQ(whole.bytesBySize.count(note.size()), 1u) << testing::PrintToString(whole.finds);
  EXPECT_EQ(whole.bytesBySize.at(note.size()), note);
  EXPECT_EQ(whole.bytesBySize.count(3000), 0u) << "the live file is listed";
  if (ntfsWritten) {
    const std::vector<DeepFind> ntfs = OfPartition(whole.finds, 2);
    EXPECT_TRUE(std::any_of(ntfs.begin(), ntfs.end(),
                            [&](const DeepFind& find) { return find.bytesHash == HashOf(ntfsPhoto); }))
        << testing::PrintToString(ntfs);
  }
  const std::vector<DeepFind> outside = OfPartition(whole.finds, 0);
  EXPECT_TRUE(std::any_of(outside.begin(), outside.end(), [&](const DeepFind& find) {
    return find.bytesHash == HashOf(SampleBytes("sample_exif.jpg"));
  })) << testing::PrintToString(outside);
}

}  // namespace
}  // namespace zelvo
