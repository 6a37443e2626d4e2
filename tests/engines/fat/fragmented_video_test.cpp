// Camera clips on a nearly full FAT32 card: written into the holes that
// deleted fillers left, split into many pieces and wrapping around the
// volume's end, then deleted. Their chains are gone; the recovery follows
// the allocator's order and the clips' own sample tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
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
    EXPECT_TRUE(got == bytes) << name << " differs from byte " << (differ.first - got.begin()) << " of " << got.size();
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

// The first cluster of a live file or folder.
uint32_t FirstClusterOf(const test::FatVolume& volume, const std::string& path) {
  const auto runs = Extents(volume, path);
  return runs.empty() ? 0 : runs.front().first;
}

// A clip copied onto the card keeps its source's (older) time while the
// fillers around it carry today's, and the card's empty folders, made
// between the fillers, are deleted after the clip was written: neither
// the times nor the folders' freed clusters may steer the plan.
TEST(FragmentedVideoCopiedIn, OldTimesAndDeletedFoldersBetweenTheHolesDoNotSteerThePlan) {
  if (const std::string why = test::FragmentedCardUnavailable(); !why.empty()) GTEST_SKIP() << why;
  struct Variant {
    const char* what;
    bool oldTime;
    bool folders;
  };
  const Variant variants[] = {
      {"copied with last year's time", true, false},
      {"deleted folders between the holes", false, true},
      {"both", true, true},
  };
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.what);
    test::TempDir dir;
    test::ScopedDataHome dataHome;
    test::FragmentedCard card;
    if (v.folders) card.foldersAfter = {2, 6, 9, 14};
    ASSERT_TRUE(card.Build(dir.path()));
    ASSERT_TRUE(test::FatMakeDir(card.volume, "/DCIM"));
    const std::vector<uint8_t> clip = test::MakeCameraClip(dir.path(), "a.mp4", false, 0);
    test::WriteFileBytes(dir / "CLIP.MP4", clip);
    ASSERT_TRUE(
        test::CopyInWithTime(card.volume, dir / "CLIP.MP4", "/DCIM/CLIP.MP4", v.oldTime ? "2019-06-01 12:00" : "now"));
    const auto pieces = Extents(card.volume, "/DCIM/CLIP.MP4");
    ASSERT_GT(pieces.size(), 10u);
    ASSERT_LT(pieces.back().first, pieces.front().first) << "the allocation did not wrap";
    for (const uint32_t i : card.foldersAfter) {
      char name[32];
      std::snprintf(name, sizeof name, "/FILL/D%05u", i);
      const uint32_t folder = FirstClusterOf(card.volume, name);
      ASSERT_TRUE(folder > pieces[1].first && folder < pieces.back().first)
          << name << " at " << folder << " is not between the holes " << pieces[1].first << " and "
          << pieces.back().first;
    }
    ASSERT_TRUE(card.DeleteFolders());
    ASSERT_TRUE(test::FatDelete(card.volume, "/DCIM/CLIP.MP4"));
    const auto recovered = RecoverClips(card.volume.image, dir / "out");
    ASSERT_TRUE(recovered.count(clip.size()));
    EXPECT_TRUE(test::ReadFileBytes(recovered.at(clip.size())) == clip);
    EXPECT_EQ(CheckPlayable(recovered.at(clip.size())), PlayableVerdict::kIntact);
  }
}

// Windows clears the high word of a deleted FAT32 entry's first cluster.
// Contiguous camera clips at the volume's start, fillers over the rest
// with every other one deleted, the clips deleted too, and every deleted
// entry's high word cleared: a filler whose start was past cluster 65,535
// could also start inside a clip (high word 0), where its clip's intact
// header says the run is the clip's own.
TEST(FragmentedVideoWindowsDeleted, ContiguousClipsBesideFillersWithoutHighWordsComeBackWhole) {
  if (const std::string why = test::FragmentedCardUnavailable(); !why.empty()) GTEST_SKIP() << why;
  test::TempDir dir;
  test::ScopedDataHome dataHome;
  test::FragmentedCard card;
  std::vector<std::vector<uint8_t>> clips;
  card.beforeFillers = [&](const test::FatVolume& volume) -> testing::AssertionResult {
    if (auto made = test::FatMakeDir(volume, "/DCIM"); !made) return made;
    for (int i = 0; i < 3; ++i) {
      const std::string name = "V" + std::to_string(i) + ".MP4";
      clips.push_back(test::MakeCameraClip(dir.path(), "v.mp4", i == 1, i));
      test::WriteFileBytes(dir / name, clips.back());
      if (auto copied = test::CopyInWithTime(volume, dir / name, "/DCIM/" + name, "2019-06-01 12:00"); !copied) {
        return copied;
      }
    }
    return testing::AssertionSuccess();
  };
  ASSERT_TRUE(card.Build(dir.path()));
  const uint32_t clipStart = FirstClusterOf(card.volume, "/DCIM/V0.MP4");
  ASSERT_EQ(Extents(card.volume, "/DCIM/V2.MP4").size(), 1u) << "the clips are not contiguous";
  char last[32];
  std::snprintf(last, sizeof last, "/FILL/F%05u.BIN", (card.fillers - 1) & ~1u);
  ASSERT_GT(FirstClusterOf(card.volume, last), 65536 + clipStart + 1000) << "no filler's low word falls in a clip";
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(test::FatDelete(card.volume, "/DCIM/V" + std::to_string(i) + ".MP4"));
  ASSERT_TRUE(card.ClearDeletedHighWords("/FILL"));
  ASSERT_TRUE(card.ClearDeletedHighWords("/DCIM"));

  const auto recovered = RecoverClips(card.volume.image, dir / "out");
  for (size_t i = 0; i < clips.size(); ++i) {
    ASSERT_TRUE(recovered.count(clips[i].size())) << "V" << i;
    EXPECT_TRUE(test::ReadFileBytes(recovered.at(clips[i].size())) == clips[i]) << "V" << i;
    EXPECT_EQ(CheckPlayable(recovered.at(clips[i].size())), PlayableVerdict::kIntact) << "V" << i;
  }
}

}  // namespace
}  // namespace zelvo
