/*
 * Checks that the deep NTFS search finds files by their old records and copies them back byte for
 * byte. Real images are made with the NTFS tools, filled through a mount and scanned as a whole,
 * while damaged layouts are built record by record in a zeroed memory medium. The memory tests
 * drive the engine by hand, and the order counts: open the medium, start the deep log, sweep the
 * sectors, resolve the folders, then collect the tree. That tree maps a path to its found record,
 * which goes back to the engine for the copy that is compared with the expected content.
 */
#include "engines/ntfs/deep_ntfs_engine.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <optional>

#include "engines/ntfs/ntfs_record.h"
#include "engines/recovery/recover_naming.h"
#include "storage/error_codes.h"
#include "storage/medium.h"
#include "tests/support/deep_sweep.h"
#include "tests/support/image_tools.h"
#include "tests/support/media_samples.h"
#include "tests/support/ntfs_record_builder.h"
#include "tests/support/test_support.h"

namespace zelvo {
namespace {

using test::CollectTree;
using test::PatternBytes;
using test::ReadFileBytes;
using test::ScopedDataHome;
using test::SweepSectors;
using test::TempDir;

// A limit belongs to the range below it and one sector more moves on, which is why most limits
// appear as a pair. The first step follows the sector count and not the byte size: 7 * 2048 and 56
// * 256 are both 14336 sectors and both give 8, although the second volume is 56 MiB at 4096 bytes
// a sector.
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

// The stream is flushed and closed on return, so the file is complete before the caller writes the
// next one or unmounts.
void WriteHostFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The path is relative to the volume root, with forward slashes, so it serves both to create the
// file and to look it up in the collected tree.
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

  // The expected content of the file with a hole: zeros except for the first and last 4096 bytes,
  // because an unwritten range reads back as zeros.
  std::vector<uint8_t> sparse(300000, 0);
  std::memcpy(sparse.data(), PatternBytes(4096, 40).data(), 4096);
  std::memcpy(sparse.data() + sparse.size() - 4096, PatternBytes(4096, 41).data(), 4096);
  // The order matters: later steps use entries 0, 3 and 4 by index. Entry 4 gets its content once
  // the pieces have been written.
  std::vector<NtfsFile> files = {
      {"Photos/2024/beach.jpg", test::MediaContent("jpg", 40000, 11)},
      {"Photos/portrait of Ana.png", test::MediaContent("png", 9000, 12)},
      {"Docs/notes.txt", PatternBytes(300, 13)},  // resident
      {"Videos/clip.mp4", test::MediaContent("mp4", 300000, 14)},
      {"Videos/fragmented.mkv", {}},
      {"sparse.bin", sparse},
  };
  {
    // The optional sits in its own block so that the mount is gone before the image is formatted
    // again and read.
    std::optional<test::NtfsMount> mount;
    ZELVO_MOUNT_NTFS(mount, image, dir / "mnt");
    const auto root = mount->Dir();
    // A parent comes before its subfolder, since create_directory makes one level at a time.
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
    // Writes at offset 295904, so bytes 4096 to 295903 are never touched and the driver can leave
    // them unallocated.
    ASSERT_EQ(::pwrite(fd, sparse.data() + sparse.size() - 4096, 4096, static_cast<off_t>(sparse.size() - 4096)),
              4096);
    ::close(fd);
    // Interleaved growth gives a file of several runs.
    std::vector<uint8_t> fragmented;
    {
      // This stream stays open while the filler files are created. Flushing after each 8192-byte
      // piece hands it to the driver before the next filler claims space, which pushes the
      // following piece elsewhere. Without the flush the pieces could be allocated together in one
      // run.
      std::ofstream a(root / "Videos/fragmented.mkv", std::ios::binary);
      const auto whole = test::MediaContent("mkv", 6 * 8192, 100);
      for (uint32_t i = 0; i < 6; ++i) {
        const std::vector<uint8_t> piece(whole.begin() + i * 8192, whole.begin() + (i + 1) * 8192);
        a.write(reinterpret_cast<const char*>(piece.data()), static_cast<std::streamsize>(piece.size()));
        a.flush();
        fragmented.insert(fragmented.end(), piece.begin(), piece.end());
        WriteHostFile(root / ("Videos/filler" + std::to_string(i)), PatternBytes(8192, 200 + i));
      }
    }
    files[4].content = fragmented;
    ASSERT_TRUE(mount->Unmount());
  }
  ASSERT_TRUE(test::MakeNtfsImage(image));  // quick format over it

  CProfessionalNtfsRecovery engine;
  ASSERT_TRUE(test::DeepScanImage(image, engine));
  // The new volume's $MFT and its mirror copy.
  EXPECT_EQ(engine.RegisteredMfts().size(), 2u);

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
    if (file.path.find(".txt") == std::string::npos) {
      EXPECT_EQ(record.state, 1u);
    }
    std::string folder;
    // The folder comes back with its trailing separator, so appending the name gives the full
    // path: "Photos/2024/" plus "beach.jpg".
    EXPECT_EQ(engine.GetFolderPath(record, folder), kSuccess);
    EXPECT_EQ(folder + std::string(record.Name()), file.path);
    // Copies land side by side under their bare names, so the names in the list must differ even
    // across folders.
    const auto target = out / SanitizeFileName(record.Name());
    ASSERT_EQ(engine.RecoverFile(record, target, CountSeparators(out)), kSuccess);
    EXPECT_EQ(ReadFileBytes(target), file.content);
  }
  // The premises: the hole became a sparse run, the interleaved file has
  // several runs.
  auto runsOf = [&](const FoundFileRecord& record) {
    // The location is a sector of the whole image, and a record here takes two sectors, 1024
    // bytes.
    std::vector<uint8_t> bytes(head.begin() + static_cast<std::ptrdiff_t>(record.location * 512),
                               head.begin() + static_cast<std::ptrdiff_t>(record.location * 512 + 1024));
    // NTFS replaces the last two bytes of each record sector with a check value. The real bytes
    // have to be put back before the attributes are parsed, or a run list crossing a sector end
    // would decode wrongly.
    ApplyUpdateSequence(bytes, 2, 512);
    std::vector<NtfsRun> runs;
    // A record without a data attribute yields no runs, which fails both premises below.
    if (auto data = FindAttribute(bytes, bytes.size(), kAttrData, true)) DecodeMappingPairs(*data, runs);
    return runs;
  };
  const auto sparseRuns = runsOf(tree.at("sparse.bin"));
  EXPECT_TRUE(std::any_of(sparseRuns.begin(), sparseRuns.end(), [](const NtfsRun& run) { return run.sparse; }));
  EXPECT_GE(runsOf(tree.at("Videos/fragmented.mkv")).size(), 2u);

  // The merged search's start sector of a non-resident file is where its
  // data lies.
  uint64_t first = 0;
  ASSERT_TRUE(engine.FirstDataSector(tree.at("Videos/clip.mp4"), first));
  EXPECT_EQ(0, std::memcmp(head.data() + first * 512, files[3].content.data(), 512));
  // The content of this file lies inside its record, so there is no data sector to report.
  EXPECT_FALSE(engine.FirstDataSector(tree.at("Docs/notes.txt"), first));

  // A whole folder with its subfolder.
  const auto folderOut = dir / "tree";
  // Folders are keyed with a trailing slash, which sets them apart from files.
  ASSERT_EQ(engine.RecoverFile(tree.at("Photos/"), folderOut / "Photos", CountSeparators(folderOut)), kSuccess);
  EXPECT_EQ(ReadFileBytes(folderOut / "Photos" / "2024" / "beach.jpg"), files[0].content);
}

}  // namespace
}  // namespace zelvo

namespace zelvo {
namespace {

using test::FileNameContent;
using test::ListEntry;
using test::RecordBuilder;

constexpr uint64_t kMftSector = 1024;  // a contiguous MFT, no boot sector
constexpr uint16_t kFolder = kRecordInUse | kRecordDirectory;

// Slot n starts at sector 1024 + 2n, so slot 20 is at sector 1064. The slot is separate from the
// number inside the record, which lets a test store a record where it doesn't belong. The copy has
// no bounds check: on a 1 MiB medium the slot must stay below 512.
void PutRecord(std::vector<uint8_t>& medium, uint32_t slot, const std::vector<uint8_t>& record) {
  std::memcpy(medium.data() + (kMftSector + 2 * slot) * 512, record.data(), record.size());
}

std::vector<uint8_t> NamedRecord(uint32_t number, uint16_t flags, uint32_t parent, const std::u16string& name) {
  return RecordBuilder(1024, number, flags).Resident(kAttrFileName, FileNameContent(parent, name)).Build(512);
}

// Folder chains that close in cycles, folders that name themselves as their
// parent, a parent slot that holds another record and one that holds no
// record at all: the sweep and the folder pass end, and every file stays
// reachable from the root.
TEST(DeepNtfsHostile, BrokenAndCyclicFolderChains) {
  ScopedDataHome home;
  std::vector<uint8_t> bytes(1 << 20, 0);
  PutRecord(bytes, 20, NamedRecord(20, kFolder, 21, u"ping"));
  PutRecord(bytes, 21, NamedRecord(21, kFolder, 20, u"pong"));
  PutRecord(bytes, 22, NamedRecord(22, kFolder, 22, u"self"));
  PutRecord(bytes, 33, NamedRecord(99, kFolder, 5, u"moved"));  // slot 33 holds record 99
  // Slot 35 stays empty.
  const auto data = PatternBytes(5000, 77);
  std::memcpy(bytes.data() + 32 * 512, data.data(), data.size());  // cluster 4 of 8 sectors
  // The run bytes say one length byte and one offset byte, then 2 clusters from cluster 4, then
  // the end. That is 8192 bytes at sector 32, enough for the 5000 placed there.
  PutRecord(bytes, 30, RecordBuilder(1024, 30, kRecordInUse)
                           .Resident(kAttrFileName, FileNameContent(20, u"in-cycle.bin"))
                           .NonResident(kAttrData, {0x11, 0x02, 0x04, 0x00}, data.size())
                           .Build(512));
  // Flags of 0 leave out the in-use bit, so this and the next files are deleted ones and must be
  // listed all the same.
  PutRecord(bytes, 31, NamedRecord(31, 0, 22, u"in-self.txt"));
  PutRecord(bytes, 32, NamedRecord(32, 0, 33, u"wrong-parent.txt"));
  PutRecord(bytes, 34, NamedRecord(34, 0, 35, u"no-parent.txt"));
  PutRecord(bytes, 36, NamedRecord(36, 0, 36, u"own-parent.txt"));

  auto medium = std::make_shared<MemoryMedium>(bytes);
  CProfessionalNtfsRecovery engine;
  ASSERT_EQ(engine.OpenMedium(medium, MediumOrigin{}, 0, bytes.size() / 512, 0), kSuccess);
  // No $MFT record was written, so the engine has to work from the loose records alone.
  EXPECT_TRUE(engine.RegisteredMfts().empty());
  ASSERT_EQ(engine.StartDeepNtfsLog(std::nullopt), kSuccess);
  SweepSectors(*medium, nullptr, &engine);
  engine.ResolveFoundFolders();

  const auto tree = CollectTree(engine, 64);
  std::map<std::string, std::string> where;
  for (const auto& [path, record] : tree) {
    // A lap through ping and pong adds ten characters to a path, so a listing that kept circling
    // would pass this bound after twenty laps.
    EXPECT_LT(path.size(), 200u) << "a folder was listed inside itself: " << path;
    if (!record.folder()) where[std::string(record.Name())] = path;
  }
  for (const char* name : {"in-cycle.bin", "in-self.txt", "wrong-parent.txt", "no-parent.txt", "own-parent.txt"}) {
    EXPECT_EQ(where.count(name), 1u) << name;
  }
  // Slot 33 holds record 99, so its name "moved" must not be used. The folder is named after the
  // parent number the file asked for.
  EXPECT_EQ(where["wrong-parent.txt"], "LostFolder33/wrong-parent.txt");
  EXPECT_EQ(where["no-parent.txt"], "LostFolder35/no-parent.txt");
  EXPECT_EQ(where["own-parent.txt"], "own-parent.txt");

  TempDir dir;
  // Looked up through its bare name, because the test doesn't fix where the cycle is cut.
  const FoundFileRecord& file = tree.at(where["in-cycle.bin"]);
  // With 8 sectors of 512 bytes to a cluster, cluster 4 falls on sector 32. Another cluster size
  // would make the copy below read the wrong place.
  EXPECT_EQ(file.clusterBytes, 4096u);
  ASSERT_EQ(engine.RecoverFile(file, dir / "in-cycle.bin", CountSeparators(dir.path())), kSuccess);
  EXPECT_EQ(ReadFileBytes(dir / "in-cycle.bin"), data);
}

// Every copy is whole or fails with the reason: a record that no longer
// reads, data whose runs end before its size, and data held in extension
// records named by an attribute list (followed, as the quick engine does).
TEST(DeepNtfsHostile, CopiesAreWholeOrFailWithTheReason) {
  ScopedDataHome home;
  std::vector<uint8_t> bytes(1 << 20, 0);
  const auto data = PatternBytes(6000, 78);
  std::memcpy(bytes.data() + 64 * 512, data.data(), data.size());  // clusters 8 and 9 of 8 sectors
  // One cluster from cluster 8 covers 4096 of the 6000 bytes, so the runs end early.
  PutRecord(bytes, 40, RecordBuilder(1024, 40, kRecordInUse)
                           .Resident(kAttrFileName, FileNameContent(5, u"short.bin"))
                           .NonResident(kAttrData, {0x11, 0x01, 0x08, 0x00}, data.size())
                           .Build(512));
  // This record has no data of its own: its list names record 42, which points back here as its
  // base and holds the runs.
  PutRecord(bytes, 41, RecordBuilder(1024, 41, kRecordInUse)
                           .Resident(kAttrFileName, FileNameContent(5, u"listed.bin"))
                           .Resident(kAttrAttributeList, ListEntry(kAttrData, 42))
                           .Build(512));
  PutRecord(bytes, 42, RecordBuilder(1024, 42, kRecordInUse)
                           .Base(41)
                           .NonResident(kAttrData, {0x11, 0x02, 0x08, 0x00}, data.size())
                           .Build(512));
  PutRecord(bytes, 43, RecordBuilder(1024, 43, kRecordInUse)
                           .Resident(kAttrFileName, FileNameContent(5, u"whole.bin", data.size()))
                           .NonResident(kAttrData, {0x11, 0x02, 0x08, 0x00}, data.size())
                           .Build(512));

  auto medium = std::make_shared<MemoryMedium>(bytes);
  CProfessionalNtfsRecovery engine;
  ASSERT_EQ(engine.OpenMedium(medium, MediumOrigin{}, 0, bytes.size() / 512, 0), kSuccess);
  ASSERT_EQ(engine.StartDeepNtfsLog(std::nullopt), kSuccess);
  SweepSectors(*medium, nullptr, &engine);
  engine.ResolveFoundFolders();
  auto tree = CollectTree(engine, 8);
  ASSERT_EQ(tree.count("short.bin"), 1u);
  ASSERT_EQ(tree.count("listed.bin"), 1u);
  ASSERT_EQ(tree.count("whole.bin"), 1u);
  // Set by hand because neither the name nor a data attribute in record 41 gives a size.
  tree.at("listed.bin").size = data.size();  // the size its $FILE_NAME would carry
  // A copy, so moving its location leaves the entry for whole.bin intact.
  FoundFileRecord gone = tree.at("whole.bin");
  gone.location = 100 * 2;  // an empty slot: the record was overwritten

  TempDir dir;
  // A short copy keeps what was read under a name that says so; a failed one leaves nothing.
  const struct {
    const char* name;
    FoundFileRecord record;
    int32_t result;
    // The name under which the result is expected, which differs from the requested one for a
    // partial copy.
    const char* landed;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"whole.bin", tree.at("whole.bin"), kSuccess, "whole.bin", data},
      {"listed.bin", tree.at("listed.bin"), kSuccess, "listed.bin", data},
      {"short.bin", tree.at("short.bin"), kErrorReadFault, "short (incomplete).bin",
       std::vector<uint8_t>(data.begin(), data.begin() + 4096)},
      {"gone.bin", gone, kErrorReadFault, "gone.bin", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(engine.RecoverFile(c.record, dir / c.name, CountSeparators(dir.path())), c.result) << c.name;
    EXPECT_EQ(ReadFileBytes(dir / c.landed), c.bytes) << c.name;
  }
  // The comparison above expects empty bytes for gone.bin, which an empty file would satisfy too,
  // so absence is checked separately. For short.bin this shows that the partial data did not also
  // take the requested name.
  EXPECT_FALSE(std::filesystem::exists(dir / "short.bin"));
  EXPECT_FALSE(std::filesystem::exists(dir / "gone.bin"));
}

}  // namespace
}  // namespace zelvo

namespace zelvo {
namespace {

// Two NTFS volumes back to back in one image: each file is attributed to the
// $MFT that places its record exactly where it was found, and carries the
// start of its own volume.
TEST(DeepNtfsOnRealImage, TwoVolumesEachOwnTheirRecords) {
  ZELVO_REQUIRE_TOOL("mkntfs");
  if (const std::string why = test::MediaToolsUnavailable(); !why.empty()) GTEST_SKIP() << why;
  ScopedDataHome home;
  TempDir dir;
  constexpr uint64_t kVolumeBytes = 8 << 20;
  std::vector<uint8_t> disk;
  std::vector<std::vector<uint8_t>> contents;
  for (int volume = 0; volume < 2; ++volume) {
    const auto image = dir / ("v" + std::to_string(volume) + ".img");
    ASSERT_TRUE(test::MakeNtfsImage(image, {.volumeBytes = kVolumeBytes}));
    // Size and seed differ by volume, so a picture read from the wrong one cannot match.
    contents.push_back(test::MediaContent("jpg", 30000 + 5000 * volume, 50 + volume));
    {
      std::optional<test::NtfsMount> mount;
      ZELVO_MOUNT_NTFS(mount, image, dir / ("mnt" + std::to_string(volume)));
      std::filesystem::create_directory(mount->Dir() / ("Album" + std::to_string(volume)));
      WriteHostFile(mount->Dir() / ("Album" + std::to_string(volume)) / ("picture" + std::to_string(volume) + ".jpg"),
                    contents.back());
      ASSERT_TRUE(mount->Unmount());
    }
    const auto bytes = ReadFileBytes(image);
    // The images are joined without a gap, so the second volume starts at byte 8388608, sector
    // 16384.
    disk.insert(disk.end(), bytes.begin(), bytes.end());
  }
  test::WriteFileBytes(dir / "disk.img", disk);

  CProfessionalNtfsRecovery engine;
  ASSERT_TRUE(test::DeepScanImage(dir / "disk.img", engine));
  // Each volume's $MFT record and its mirror copy.
  EXPECT_EQ(engine.RegisteredMfts().size(), 4u);

  const auto tree = CollectTree(engine);
  std::string listing;
  for (const auto& [path, record] : tree) {
    listing += path + " @" + std::to_string(record.location) + " start " + std::to_string(record.partitionStart) + "\n";
  }
  for (int volume = 0; volume < 2; ++volume) {
    const std::string path = "Album" + std::to_string(volume) + "/picture" + std::to_string(volume) + ".jpg";
    SCOPED_TRACE(path);
    ASSERT_EQ(tree.count(path), 1u) << listing;
    const FoundFileRecord& record = tree.at(path);
    // Cluster numbers count from the start of their own volume. With a start of 0 the second
    // picture would be read from inside the first volume.
    EXPECT_EQ(record.partitionStart, volume * kVolumeBytes / 512);
    const auto target = dir / "out" / ("p" + std::to_string(volume) + ".jpg");
    ASSERT_EQ(engine.RecoverFile(record, target, CountSeparators(dir / "out")), kSuccess);
    EXPECT_EQ(ReadFileBytes(target), contents[volume]);
  }
}

}  // namespace
}  // namespace zelvo
