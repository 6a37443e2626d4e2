// Nothing the program does to a medium may change it: a full quick scan,
// deep scan, previews and a recovery of every found file leave the image's
// bytes and modification time exactly as they were.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>

#include "engines/api/engine_factory.h"
#include "engines/recovery/recover_naming.h"
#include "tests/support/image_tools.h"
#include "tests/support/test_support.h"

namespace zelvo {
namespace {

// The digest catches changed bytes; the modification time, compared to the nanosecond, also
// catches a write that put the same bytes back.
struct MediumFingerprint {
  std::string sha256;
  timespec modified{};
  off_t size = 0;
  bool operator==(const MediumFingerprint& other) const {
    return sha256 == other.sha256 && modified.tv_sec == other.modified.tv_sec &&
           modified.tv_nsec == other.modified.tv_nsec && size == other.size;
  }
};

MediumFingerprint Fingerprint(const std::filesystem::path& image) {
  MediumFingerprint print;
  // sha256sum prints 64 hex digits and then the file name, so the cut keeps just the digest.
  print.sha256 = test::RunToolOrFail({"sha256sum", image.string()}).substr(0, 64);
  struct stat st {};
  // A function that returns a value can't use ASSERT_EQ, so a failed stat is recorded and the
  // zeroed fields are returned.
  EXPECT_EQ(::stat(image.c_str(), &st), 0);
  print.modified = st.st_mtim;
  print.size = st.st_size;
  return print;
}

// Scans, lists, previews and recovers everything an engine found.
void ExerciseEverything(const std::filesystem::path& image, ScanKind kind, const std::filesystem::path& out) {
  auto engine = CreateEngineForImage(image, 1, kind);
  ASSERT_NE(engine, nullptr) << image;
  engine->SetCallbacks([](const ScanProgress&) { return 0; }, nullptr, kWeightWhole);
  ASSERT_EQ(engine->Scan(std::nullopt), 0);
  std::vector<FoundFileRecord> root;
  engine->ListFolder(nullptr, 0, root);
  std::vector<FoundFileRecord> all;
  engine->SearchFiles("*.bin|*.mp4|*.jpg|*.txt|*.avi|", all);
  // Without a find the loop over `all` would do nothing, and an untouched image would prove
  // little.
  EXPECT_FALSE(all.empty()) << "nothing found on " << image;
  std::filesystem::create_directories(out);
  const uint32_t depthOffset = CountSeparators(out);
  for (const FoundFileRecord& record : all) {
    std::filesystem::path preview;
    std::vector<uint8_t> buffer(4096);
    int32_t size = static_cast<int32_t>(buffer.size());
    // Neither this result nor that of the recovery is checked: a file that can't be restored is no
    // failure here, where the state of the image is what counts.
    engine->ExtractPreview(record, preview, buffer.data(), size, nullptr);
    engine->RecoverFile(record, RecoverDestinationPath(out, record.Name()), depthOffset);
  }
  for (const FoundFileRecord& folder : root) {
    if (folder.folder()) engine->RecoverFile(folder, RecoverDestinationPath(out, folder.Name()), depthOffset);
  }
}

class NeverWriteTest : public ::testing::TestWithParam<ScanKind> {
 protected:
  test::TempDir dir_;
  test::ScopedDataHome dataHome_;
};

TEST_P(NeverWriteTest, FatImageIsLeftUntouched) {
  const auto image = dir_ / "fat.img";
  ASSERT_TRUE(test::MakeFatImage(image, {.fatBits = 16, .volumeBytes = 16 << 20, .sectorsPerCluster = 4}));
  const test::FatVolume volume{image};
  ASSERT_TRUE(test::FatMakeDir(volume, "/Clips"));
  ASSERT_TRUE(test::FatWriteFile(volume, "/Clips/a.bin", test::PatternBytes(70000, 1)));
  ASSERT_TRUE(test::FatWriteFile(volume, "/b.txt", test::PatternBytes(3000, 2)));
  ASSERT_TRUE(test::FatDelete(volume, "/Clips/a.bin"));
  ASSERT_TRUE(test::FatDelete(volume, "/b.txt"));
  // Taken after the last delete, since preparing the image writes to it; a later difference then
  // points to the scan or the recovery.
  const MediumFingerprint before = Fingerprint(image);
  ExerciseEverything(image, GetParam(), dir_ / "out");
  EXPECT_TRUE(Fingerprint(image) == before);
}

TEST_P(NeverWriteTest, NtfsImageIsLeftUntouched) {
  const auto image = dir_ / "ntfs.img";
  ASSERT_TRUE(test::MakeNtfsImage(image, {.volumeBytes = 16 << 20}));
  {
    std::optional<test::NtfsMount> mount;
    std::filesystem::create_directories(dir_ / "mnt");
    ZELVO_MOUNT_NTFS(mount, image, dir_ / "mnt");
    std::filesystem::create_directories(dir_ / "mnt/Clips");
    // 200000 bytes need clusters of their own, while the 300 of the other file are few enough for
    // NTFS to keep inside the file's record.
    test::WriteFileBytes(dir_ / "mnt/Clips/a.bin", test::PatternBytes(200000, 3));
    test::WriteFileBytes(dir_ / "mnt/b.txt", test::PatternBytes(300, 4));
    std::filesystem::remove(dir_ / "mnt/Clips/a.bin");
    std::filesystem::remove(dir_ / "mnt/b.txt");
    // The mount has to be gone before the fingerprint is taken: writes flushed later would change
    // the image and look like the engine's doing.
    ASSERT_TRUE(mount->Unmount());
  }
  const MediumFingerprint before = Fingerprint(image);
  ExerciseEverything(image, GetParam(), dir_ / "out");
  EXPECT_TRUE(Fingerprint(image) == before);
}

// Runs both tests with each kind, and the lambda's suffix replaces the index in the test name.
// Names have to be unique, so a third kind would need its own branch.
INSTANTIATE_TEST_SUITE_P(QuickAndDeep, NeverWriteTest, ::testing::Values(ScanKind::kQuick, ScanKind::kDeep),
                         [](const auto& info) { return info.param == ScanKind::kQuick ? "Quick" : "Deep"; });

}  // namespace
}  // namespace zelvo
