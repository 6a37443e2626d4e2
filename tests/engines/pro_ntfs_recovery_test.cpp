/*
 * Checks the default cluster sizes at their volume size limits, then runs a whole deep recovery on
 * an NTFS image. The image is formatted, filled through a mount, unmounted and formatted again, so
 * the files have to come from what the first volume left behind. The engine is then driven in a
 * fixed order: open the medium, start the deep log, sweep the sectors, resolve the folders. The
 * resulting tree is compared with one list of expected files by path, size and recovered bytes,
 * and raw records from the image confirm that the sparse and fragmented layouts really arose.
 */
#include "engines/pro_ntfs_recovery.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <optional>

#include "engines/ntfs_record.h"
#include "engines/recover_naming.h"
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

// The first step depends on the sector count, not on bytes: 7 MiB of 512-byte sectors and 56 * 256
// sectors of 4096 bytes are both 14336 sectors, and both give 8.
TEST(DefaultNtfsClusterSectors, StepsAtTheVolumeSizeLimits) {
  constexpr uint64_t kMiB = 2048;  // 512-byte sectors
  const struct {
    uint64_t sectors;
    uint32_t bytesPerSector;
    int32_t expected;
  } cases[] = {
      {7 * kMiB, 512, 8},     {7 * kMiB + 1, 512, 1},   {512 * kMiB, 512, 1},   {512 * kMiB + 1, 512, 2},
      {1024 * kMiB + 1, 512, 4}, {2048 * kMiB, 512, 4}, {2048 * kMiB + 1, 512, 8},
      {56 * 256, 4096, 8},    {57 * 256, 4096, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DefaultNtfsClusterSectors(c.sectors, c.bytesPerSector), c.expected)
        << c.sectors << " sectors of " << c.bytesPerSector;
  }
}

// The stream closes on return, which hands its buffered bytes to the driver before the caller
// writes the next file.
void WriteHostFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The path is relative to the volume root and doubles as the key into the recovered tree.
struct NtfsFile {
  std::string path;
  std::vector<uint8_t> content;
};

// An NTFS volume filled through a real driver, then reformatted: the old
// file records are still on the medium and carry names, folders and runs.
TEST(DeepNtfsOnRealImage, ReformattedVolumeGivesBackItsFiles) {
  ZELVO_REQUIRE_TOOL("mkntfs");
  if (const std::string why = test::MediaToolsUnavailable(); !why.empty()) GTEST_SKIP() << why;
  ScopedDataHome home;
  TempDir dir;
  const auto image = dir / "ntfs.img";
  ASSERT_TRUE(test::MakeNtfsImage(image));

  std::vector<uint8_t> sparse(300000, 0);
  std::memcpy(sparse.data(), PatternBytes(4096, 40).data(), 4096);
  std::memcpy(sparse.data() + sparse.size() - 4096, PatternBytes(4096, 41).data(), 4096);
  // Later steps pick entries by index (0, 3 and 4), so new files belong at the end. The fragmented
  // entry stays empty until its bytes have been written.
  std::vector<NtfsFile> files = {
      {"Photos/2024/beach.jpg", test::MediaContent("jpg", 40000, 11)},
      {"Photos/portrait of Ana.png", test::MediaContent("png", 9000, 12)},
      {"Docs/notes.txt", PatternBytes(300, 13)},  // resident
      {"Videos/clip.mp4", test::MediaContent("mp4", 300000, 14)},
      {"Videos/fragmented.mkv", {}},
      {"sparse.bin", sparse},
  };
  {
    std::optional<test::NtfsMount> mount;
    ZELVO_MOUNT_NTFS(mount, image, dir / "mnt");
    const auto root = mount->Dir();
    // Parents come before children, since create_directory makes a single level.
    for (const char* folder : {"Photos", "Photos/2024", "Docs", "Videos"}) {
      std::filesystem::create_directory(root / folder);
    }
    for (const NtfsFile& file : files) {
      if (file.path == "sparse.bin" || file.path == "Videos/fragmented.mkv") continue;
      WriteHostFile(root / file.path, file.content);
    }
    // A hole between two written pieces.
    const int fd = ::open((root / "sparse.bin").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, sparse.data(), 4096, 0), 4096);
    // The tail starts at 300000 - 4096 = 295904, so bytes 4096 to 295903 are never written and
    // must read back as zeros.
    ASSERT_EQ(::pwrite(fd, sparse.data() + sparse.size() - 4096, 4096, static_cast<off_t>(sparse.size() - 4096)),
              4096);
    ::close(fd);
    // Interleaved growth gives a file of several runs.
    std::vector<uint8_t> fragmented;
    {
      std::ofstream a(root / "Videos/fragmented.mkv", std::ios::binary);
      const auto whole = test::MediaContent("mkv", 6 * 8192, 100);
      for (uint32_t i = 0; i < 6; ++i) {
        const std::vector<uint8_t> piece(whole.begin() + i * 8192, whole.begin() + (i + 1) * 8192);
        a.write(reinterpret_cast<const char*>(piece.data()), static_cast<std::streamsize>(piece.size()));
        // Without the flush, a piece could wait in the stream buffer while the filler is written,
        // and the pieces might then end up side by side in one run.
        a.flush();
        fragmented.insert(fragmented.end(), piece.begin(), piece.end());
        WriteHostFile(root / ("Videos/filler" + std::to_string(i)), PatternBytes(8192, 200 + i));
      }
    }
    files[4].content = fragmented;
    // The driver has to let go of the image before it is formatted again and read directly.
    ASSERT_TRUE(mount->Unmount());
  }
  ASSERT_TRUE(test::MakeNtfsImage(image));  // quick format over it

  MediumPtr medium;
  ASSERT_EQ(OpenMediumReadOnly(image, medium), kSuccess);
  CProfessionalNtfsRecovery engine;
  MediumOrigin origin;
  origin.imagePath = image;
  ASSERT_EQ(engine.OpenMedium(medium, origin, 0, medium->SizeBytes() / 512, 3), kSuccess);
  EXPECT_EQ(engine.RegisteredMfts().size(), 1u);  // the new volume's $MFT
  // The log is started before the sweep feeds the engine, and folders are resolved after it, when
  // the records that name them have been seen.
  ASSERT_EQ(engine.StartDeepNtfsLog(std::nullopt), kSuccess);
  SweepSectors(*medium, nullptr, &engine);
  ASSERT_EQ(engine.ResolveFoundFolders(), kSuccess);

  const auto tree = CollectTree(engine);
  const auto head = ReadFileBytes(image);
  std::string listing;
  for (const auto& [path, record] : tree) listing += path + "\n";
  const auto out = dir / "out";
  for (const NtfsFile& file : files) {
    SCOPED_TRACE(file.path);
    const auto it = tree.find(file.path);
    ASSERT_NE(it, tree.end()) << listing;
    const FoundFileRecord& record = it->second;
    EXPECT_EQ(record.kind(), EngineKind::kDeepNtfs);
    EXPECT_EQ(record.size, file.content.size());
    // Only the resident text file is exempt from the state check; its size, path and bytes are
    // still compared.
    if (file.path.find(".txt") == std::string::npos) {
      EXPECT_EQ(record.state, 1u);
    }
    std::string folder;
    EXPECT_EQ(engine.GetFolderPath(record, folder), kSuccess);
    // The folder path has to end in a separator, as in "Photos/2024/", and be empty for a file in
    // the root.
    EXPECT_EQ(folder + std::string(record.Name()), file.path);
    // All files go into one flat directory, which works because their base names differ.
    const auto target = out / SanitizeFileName(record.Name());
    ASSERT_EQ(engine.RecoverFile(record, target, CountSeparators(out)), kSuccess);
    EXPECT_EQ(ReadFileBytes(target), file.content);
  }
  // The premises: the hole became a sparse run, the interleaved file has
  // several runs.
  auto runsOf = [&](const FoundFileRecord& record) {
    // The location counts 512-byte sectors, and the 1024 bytes copied are one file record of two
    // sectors.
    std::vector<uint8_t> bytes(head.begin() + static_cast<std::ptrdiff_t>(record.location * 512),
                               head.begin() + static_cast<std::ptrdiff_t>(record.location * 512 + 1024));
    // NTFS replaces the last two bytes of each sector in a record with a check value, so the real
    // bytes are put back before the attributes are read.
    ApplyUpdateSequence(bytes, 2, 512);
    std::vector<NtfsRun> runs;
    if (auto data = FindAttribute(bytes, bytes.size(), kAttrData, true)) DecodeMappingPairs(*data, runs);
    return runs;
  };
  const auto sparseRuns = runsOf(tree.at("sparse.bin"));
  EXPECT_TRUE(std::any_of(sparseRuns.begin(), sparseRuns.end(), [](const NtfsRun& run) { return run.sparse; }));
  EXPECT_GE(runsOf(tree.at("Videos/fragmented.mkv")).size(), 2u);

  // The merged search's start sector of a non-resident file is where its
  // data lies.
  uint64_t first = 0;
  // The sector found is used as an offset into the image, where the clip's first 512 bytes must
  // lie. Resident data sits inside the file record, hence the refusal for the text file.
  ASSERT_TRUE(engine.FirstDataSector(tree.at("Videos/clip.mp4"), first));
  EXPECT_EQ(0, std::memcmp(head.data() + first * 512, files[3].content.data(), 512));
  EXPECT_FALSE(engine.FirstDataSector(tree.at("Docs/notes.txt"), first));

  // A whole folder with its subfolder.
  const auto folderOut = dir / "tree";
  // Folders are keyed in the tree with a trailing slash.
  ASSERT_EQ(engine.RecoverFile(tree.at("Photos/"), folderOut / "Photos", CountSeparators(folderOut)), kSuccess);
  EXPECT_EQ(ReadFileBytes(folderOut / "Photos" / "2024" / "beach.jpg"), files[0].content);
}

}  // namespace
}  // namespace zelvo
