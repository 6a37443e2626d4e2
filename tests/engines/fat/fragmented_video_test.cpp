// Camera clips on a nearly full FAT32 card: written into the holes that
// deleted fillers left, split into many pieces and wrapping around the
// volume's end, then deleted. Their chains are gone; the recovery follows
// the allocator's order and the clips' own sample tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>

#include "engines/api/engine_factory.h"
#include "engines/recovery/playable_check.h"
#include "engines/recovery/recover_naming.h"
#include "tests/support/fragmented_card.h"
#include "tests/support/test_support.h"

namespace zelvo {
namespace {

namespace fs = std::filesystem;

// The clusters of a live file as mshowfat lists them ("<2-5><9-12>").
std::vector<std::pair<uint32_t, uint32_t>> Extents(const test::FatVolume& volume, const std::string& path) {
  const std::string text = test::RunToolOrFail({"mshowfat", "-i", volume.MtoolsImageArg(), "::" + path});
  std::vector<std::pair<uint32_t, uint32_t>> runs;
  const std::regex run("<(\\d+)(?:-(\\d+))?>");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), run); it != std::sregex_iterator(); ++it) {
    const uint32_t first = static_cast<uint32_t>(std::stoul((*it)[1]));
    runs.emplace_back(first, (*it)[2].matched ? static_cast<uint32_t>(std::stoul((*it)[2])) : first);
  }
  return runs;
}

// Quick-scans the card and recovers every deleted clip into `out`: size ->
// path (a deleted entry's first letter is gone, and so may its long name be).
std::map<uint64_t, fs::path> RecoverClips(const fs::path& image, const fs::path& out) {
  std::map<uint64_t, fs::path> recovered;
  auto engine = CreateEngineForImage(image, 1, ScanKind::kQuick);
  EXPECT_NE(engine, nullptr);
  if (!engine) return recovered;
  EXPECT_EQ(engine->Scan(std::nullopt), 0);
  std::vector<FoundFileRecord> found;
  engine->SearchFiles("*.mp4|", found);
  fs::create_directories(out);
  for (const FoundFileRecord& record : found) {
    const fs::path destination = RecoverDestinationPath(out, record.Name());
    EXPECT_EQ(engine->RecoverFile(record, destination, CountSeparators(out)), 0) << record.Name();
    recovered[record.size] = destination;
  }
  return recovered;
}

class FragmentedVideo : public testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = test::FragmentedCardUnavailable(); !why.empty()) GTEST_SKIP() << why;
    card_.fillerExtension = FillerExtension();
    ASSERT_TRUE(card_.Build(dir_.path()));
    ASSERT_TRUE(test::FatMakeDir(card_.volume, "/DCIM"));
  }

  virtual std::string FillerExtension() const { return "BIN"; }

  void WriteClip(const std::string& name, const std::vector<uint8_t>& bytes) {
    ASSERT_TRUE(test::FatWriteFile(card_.volume, "/DCIM/" + name, bytes));
  }

  test::TempDir dir_;
  test::ScopedDataHome dataHome_;
  test::FragmentedCard card_;
};

TEST_F(FragmentedVideo, ClipsSplitOverHolesAndWrappedComeBackIntact) {
  const std::map<std::string, std::vector<uint8_t>> clips = {
      {"clip_end.mp4", test::MakeCameraClip(dir_.path(), "a.mp4", false, 0)},
      {"clip_start.mp4", test::MakeCameraClip(dir_.path(), "b.mp4", true, 1)},
  };
  for (const auto& [name, bytes] : clips) WriteClip(name, bytes);
  // The first clip starts in the free space at the volume's end and goes on
  // at its start; both lie in many pieces.
  const auto first = Extents(card_.volume, "/DCIM/clip_end.mp4");
  ASSERT_GT(first.size(), 10u);
  EXPECT_LT(first.back().first, first.front().first) << "the allocation did not wrap";
  EXPECT_GT(Extents(card_.volume, "/DCIM/clip_start.mp4").size(), 10u);
  for (const auto& [name, bytes] : clips) ASSERT_TRUE(test::FatDelete(card_.volume, "/DCIM/" + name));
  // The holes the clips took were claimed by deleted fillers: the sample
  // tables decide that those claims were overwritten, and that the live
  // fillers between the holes are passed over.
  const auto recovered = RecoverClips(card_.volume.image, dir_.path() / "out");
  ASSERT_EQ(recovered.size(), clips.size());
  for (const auto& [name, bytes] : clips) {
    ASSERT_TRUE(recovered.count(bytes.size())) << name;
    const std::vector<uint8_t> got = test::ReadFileBytes(recovered.at(bytes.size()));
    const auto differ = std::mismatch(got.begin(), got.end(), bytes.begin(), bytes.end());
    EXPECT_TRUE(got == bytes) << name << " differs from byte " << (differ.first - got.begin()) << " of "
                              << got.size();
    EXPECT_EQ(CheckPlayable(recovered.at(bytes.size())), PlayableVerdict::kIntact) << name;
  }
}

TEST_F(FragmentedVideo, ClipOverwrittenByALaterDeletedClipIsDamagedAndTheLaterOneIntact) {
  const std::vector<uint8_t> older = test::MakeCameraClip(dir_.path(), "a.mp4", false, 0);
  const std::vector<uint8_t> newer = test::MakeCameraClip(dir_.path(), "b.mp4", true, 2, 6);
  // In folders of their own, so that the newer entry does not take the
  // older one's slot.
  ASSERT_TRUE(test::FatMakeDir(card_.volume, "/DCIM/OLD"));
  ASSERT_TRUE(test::FatMakeDir(card_.volume, "/DCIM/NEW"));
  WriteClip("OLD/older.mp4", older);
  const auto olderExtents = Extents(card_.volume, "/DCIM/OLD/older.mp4");
  ASSERT_FALSE(olderExtents.empty());
  ASSERT_TRUE(test::FatDelete(card_.volume, "/DCIM/OLD/older.mp4"));
  // The next file starts where the older one started: its freed holes are reused.
  card_.SetNextFreeHint(olderExtents.front().first - 1);
  WriteClip("NEW/newer.mp4", newer);
  ASSERT_EQ(Extents(card_.volume, "/DCIM/NEW/newer.mp4").front().first, olderExtents.front().first);
  ASSERT_TRUE(test::FatDelete(card_.volume, "/DCIM/NEW/newer.mp4"));

  const auto recovered = RecoverClips(card_.volume.image, dir_.path() / "out");
  ASSERT_EQ(recovered.size(), 2u);
  ASSERT_TRUE(recovered.count(newer.size()) && recovered.count(older.size()));
  EXPECT_TRUE(test::ReadFileBytes(recovered.at(newer.size())) == newer);
  EXPECT_EQ(CheckPlayable(recovered.at(newer.size())), PlayableVerdict::kIntact);
  // The older clip's clusters hold the newer one's bytes: that cannot be
  // undone, and it must not pass for whole.
  EXPECT_NE(test::ReadFileBytes(recovered.at(older.size())), older);
  EXPECT_EQ(CheckPlayable(recovered.at(older.size())), PlayableVerdict::kDamaged);
}

TEST_F(FragmentedVideo, WhenTheClaimedRunsAreFreedTooTheVerdictTellsWhetherTheCopyIsWhole) {
  const std::vector<uint8_t> clip = test::MakeCameraClip(dir_.path(), "b.mp4", true, 1);
  WriteClip("clip.mp4", clip);
  ASSERT_TRUE(test::FatDelete(card_.volume, "/DCIM/clip.mp4"));
  // With the fillers between the holes gone as well, a piece of a frame
  // and a filler cluster of the same length can change places unseen by
  // the sample tables: only decoding can tell, and a copy that is not the
  // clip must never pass for whole.
  ASSERT_TRUE(card_.DeleteRemainingFillers());
  const auto recovered = RecoverClips(card_.volume.image, dir_.path() / "out");
  ASSERT_TRUE(recovered.count(clip.size()));
  const bool same = test::ReadFileBytes(recovered.at(clip.size())) == clip;
  const PlayableVerdict verdict = CheckPlayable(recovered.at(clip.size()));
  RecordProperty("identical", same ? "yes" : "no");
  if (!same) {
    EXPECT_NE(verdict, PlayableVerdict::kIntact);
  } else {
    EXPECT_EQ(verdict, PlayableVerdict::kIntact);
  }
}

class FragmentedVideoAmongPhotos : public FragmentedVideo {
 protected:
  std::string FillerExtension() const override { return "JPG"; }
};

TEST_F(FragmentedVideoAmongPhotos, PhotosDeletedAfterTheClipAreStillTheirsAndPassedOver) {
  // The fillers are photos: one whose header is still there was not
  // reached by the clip, so its run lies between the clip's pieces.
  const std::vector<uint8_t> clip = test::MakeCameraClip(dir_.path(), "b.mp4", true, 1);
  WriteClip("clip.mp4", clip);
  ASSERT_TRUE(test::FatDelete(card_.volume, "/DCIM/clip.mp4"));
  ASSERT_TRUE(card_.DeleteRemainingFillers());
  const auto recovered = RecoverClips(card_.volume.image, dir_.path() / "out");
  ASSERT_TRUE(recovered.count(clip.size()));
  EXPECT_TRUE(test::ReadFileBytes(recovered.at(clip.size())) == clip);
  EXPECT_EQ(CheckPlayable(recovered.at(clip.size())), PlayableVerdict::kIntact);
}

}  // namespace
}  // namespace zelvo
