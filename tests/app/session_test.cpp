// The scan session both faces drive: failures by cause, and a recovery whose
// outcomes, totals and byte progress agree with what it left on disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "app/session.h"
#include "storage/error_codes.h"
#include "tests/support/fragmented_card.h"
#include "tests/support/image_tools.h"
#include "tests/support/test_support.h"

namespace zelvo {
namespace {

namespace fs = std::filesystem;

class ScanSessionTest : public testing::Test {
 protected:
  test::ScopedDataHome home_;
  test::TempDir dir_;
};

TEST_F(ScanSessionTest, OpeningAndChoosingAnEngineFailByCause) {
  test::WriteFileBytes(dir_ / "random.img", test::PatternBytes(1 << 20, 7));
  fs::create_directories(dir_ / "folder");
  struct Case {
    std::string target;
    app::SessionFailure cause;
    std::string words;  // in the message
  };
  // The suffix @3 names a partition, and the pattern bytes hold none, so that target is refused as
  // a bad one. The same file without the suffix is refused for its missing file system instead.
  const Case cases[] = {
      {(dir_ / "missing.img").string(), app::SessionFailure::kBadTarget, "no such file"},
      {(dir_ / "folder").string(), app::SessionFailure::kBadTarget, "is a folder"},
      {(dir_ / "random.img@3").string(), app::SessionFailure::kBadTarget, "no such partition"},
      {(dir_ / "random.img").string(), app::SessionFailure::kNoFileSystem, "no file system"},
  };
  for (const Case& c : cases) {
    // A fresh session for each case keeps the Problem() of one target from being read as that of
    // the next.
    app::ScanSession session;
    const bool opened = session.Open(c.target);
    // The table does not say which call has to fail. If Open succeeds, the quick engine must be
    // refused, and either way Problem() holds the cause and the message.
    if (opened) EXPECT_FALSE(session.CreateEngine(ScanKind::kQuick)) << c.target;
    EXPECT_EQ(session.Problem().cause, c.cause) << c.target << ": " << session.Problem().message;
    EXPECT_NE(session.Problem().message.find(c.words), std::string::npos) << session.Problem().message;
  }
  // Random bytes still give a deep scan something to sweep.
  app::ScanSession deep;
  ASSERT_TRUE(deep.Open((dir_ / "random.img").string()));
  EXPECT_TRUE(deep.CreateEngine(ScanKind::kDeep)) << deep.Problem().message;
  // These causes are checked on the mapping from error code to cause alone, with no session
  // involved.
  EXPECT_EQ(app::CauseOfMediumError(kErrorPrivilegeNotHeld), app::SessionFailure::kAccessRefused);
  EXPECT_EQ(app::CauseOfMediumError(kErrorServiceNotActive), app::SessionFailure::kNoStorageService);
  EXPECT_EQ(app::CauseOfMediumError(kErrorReadFault), app::SessionFailure::kUnreadable);
}

// A card cut short inside the last deleted file: one whole copy, one partial
// copy with its byte count, and progress that runs up to the planned bytes.
class CutCard : public ScanSessionTest {
 protected:
  void SetUp() override {
    ZELVO_REQUIRE_TOOL("mkfs.fat");
    ZELVO_REQUIRE_TOOL("mcopy");
    test::FatVolume volume{dir_ / "card.img"};
    ASSERT_TRUE(test::MakeFatImage(volume.image, {.fatBits = 16, .volumeBytes = 8 << 20, .sectorsPerCluster = 1}));
    // Both files are written before either is deleted. Otherwise the second could take over the
    // clusters or the directory entry that the first had just freed.
    ASSERT_TRUE(test::FatWriteFile(volume, "/Notes.txt", notes_));
    ASSERT_TRUE(test::FatWriteFile(volume, "/Zlast.txt", last_));
    ASSERT_TRUE(test::FatDelete(volume, "/Notes.txt"));
    ASSERT_TRUE(test::FatDelete(volume, "/Zlast.txt"));
    std::vector<uint8_t> image = test::ReadFileBytes(volume.image);
    // The file's data is found by its content, since its place in the image is not known here.
    // Deleting on FAT leaves the data where it was, so the first 512 bytes still match.
    const auto at = std::search(image.begin(), image.end(), last_.begin(), last_.begin() + 512);
    ASSERT_NE(at, image.end());
    // Keeps 8192 of the 40000 bytes of Zlast.txt and drops the rest of the image. The allocation
    // tables and the root directory of a FAT16 volume lie before the file data, so both deleted
    // entries can still be found.
    image.resize(static_cast<size_t>(at - image.begin()) + kKept);
    test::WriteFileBytes(volume.image, image);
    // The session opens the image only after the cut, so it works with the shortened size from the
    // start.
    ASSERT_TRUE(session_.Open(volume.image.string())) << session_.Problem().message;
    ASSERT_TRUE(session_.CreateEngine(ScanKind::kQuick)) << session_.Problem().message;
    ASSERT_EQ(session_.Scan(nullptr, nullptr), kSuccess);
    ASSERT_EQ(session_.List(), kSuccess);
    ASSERT_EQ(session_.Listed().size(), 2u);
  }

  static constexpr size_t kKept = 8192;
  // The two patterns differ, so the search in SetUp cannot stop at Notes.txt. Their sizes add up
  // to the 70000 bytes that a full recovery plans.
  const std::vector<uint8_t> notes_ = test::PatternBytes(30000, 1);
  const std::vector<uint8_t> last_ = test::PatternBytes(40000, 2);
  // As a member of the derived class, the session is destroyed before dir_, which holds its image.
  app::ScanSession session_;
};

TEST_F(CutCard, RecoveryCountsWholeAndPartialCopiesAndReportsBytes) {
  const fs::path out = dir_ / "out";
  fs::create_directories(out);
  app::RecoverRun run(out, nullptr);
  // An empty selection stands for the whole listing, here both files. Recover is then given the
  // same selection as Plan.
  ASSERT_EQ(session_.Plan({}, run), 2u);
  std::vector<app::RecoverProgress> reports;
  std::vector<app::RecoverStatus> statuses;
  run.onProgress = [&](const app::RecoverProgress& p) { reports.push_back(p); };
  run.onOutcome = [&](const app::ListedRecord&, const app::RecoverOutcome& o) { statuses.push_back(o.status); };
  // A partial copy does not make the run fail: Recover still returns true, and the shortfall shows
  // in the outcomes and totals.
  EXPECT_TRUE(session_.Recover({}, run));

  const app::RecoverTotals& totals = run.Totals();
  EXPECT_EQ(statuses, (std::vector{app::RecoverStatus::kRecovered, app::RecoverStatus::kPartial}));
  EXPECT_EQ(totals.recovered, 1u);
  EXPECT_EQ(totals.partial, 1u);
  EXPECT_EQ(totals.failed, 0u);
  EXPECT_EQ(totals.skipped, 0u);
  ASSERT_EQ(totals.shortCopies.size(), 1u);
  // A short copy is marked in its name, before the extension, so it cannot be taken for a whole
  // Zlast.txt.
  const fs::path cut = out / "document/Zlast (incomplete).txt";
  EXPECT_EQ(totals.shortCopies[0].destination, cut);
  EXPECT_EQ(totals.shortCopies[0].bytes, fs::file_size(cut));
  EXPECT_LT(totals.shortCopies[0].bytes, last_.size());
  EXPECT_EQ(totals.shortCopies[0].size, last_.size());
  // The total counts bytes really written: 30000 for Notes.txt plus whatever the cut copy holds on
  // disk.
  EXPECT_EQ(totals.bytes, notes_.size() + fs::file_size(cut));
  EXPECT_EQ(test::ReadFileBytes(out / "document/Notes.txt"), notes_);

  ASSERT_FALSE(reports.empty());
  for (size_t i = 1; i < reports.size(); ++i) EXPECT_GE(reports[i].bytesDone, reports[i - 1].bytesDone);
  EXPECT_EQ(reports.back().bytesTotal, notes_.size() + last_.size());
  // Progress ends at 70000 although less was written, so the unreadable part of a file must count
  // as done too. Otherwise the display would stop short of its end.
  EXPECT_EQ(reports.back().bytesDone, reports.back().bytesTotal);
}

TEST_F(CutCard, ACancelSkipsTheFilesNotBegun) {
  const fs::path out = dir_ / "out";
  fs::create_directories(out);
  // The run keeps a pointer to this flag, so the flag is declared first and outlives it.
  std::atomic<bool> cancel{false};
  app::RecoverRun run(out, &cancel);
  session_.Plan({}, run);
  std::vector<app::RecoverStatus> statuses;
  // Cancelled as the first copy begins, as a click would.
  run.onProgress = [&](const app::RecoverProgress&) { cancel = true; };
  run.onOutcome = [&](const app::ListedRecord&, const app::RecoverOutcome& o) { statuses.push_back(o.status); };
  EXPECT_FALSE(session_.Recover({}, run));
  // Only the file already begun gets an outcome. Zlast.txt is never announced and shows up solely
  // as the one skipped file in the totals.
  EXPECT_EQ(statuses, std::vector{app::RecoverStatus::kCancelled});
  EXPECT_TRUE(run.Totals().cancelled);
  EXPECT_EQ(run.Totals().recovered, 0u);
  EXPECT_EQ(run.Totals().skipped, 1u);
  // The interrupted copy must not stay behind under the name of a whole one.
  EXPECT_FALSE(fs::exists(out / "document/Notes.txt"));
  EXPECT_FALSE(fs::exists(out / "document/Zlast.txt"));
}

// The playable checks run on workers beside the copies; the outcomes still
// come in the listing's order, each with the verdict a check of its copy
// alone gives, and the totals count them once the run is finished.
TEST_F(ScanSessionTest, ChecksBesideTheCopiesKeepTheListingsOrder) {
  if (const std::string why = test::FragmentedCardUnavailable(); !why.empty()) GTEST_SKIP() << why;
  test::FatVolume volume{dir_ / "card.img"};
  ASSERT_TRUE(test::MakeFatImage(volume.image, {.fatBits = 16, .volumeBytes = 16 << 20, .sectorsPerCluster = 8}));
  const std::vector<uint8_t> clip = test::MakeCameraClip(dir_.path(), "clip.mp4", true, 0, 2);
  std::vector<uint8_t> swapped = clip;
  // Exchanges two 8 KiB blocks, one near the start and one near the end. The length stays the
  // same, so the copy counts as recovered in full and only the playable check can tell the
  // difference. The clip must have at least 32768 bytes, or the two ranges would overlap.
  std::swap_ranges(swapped.begin() + 8192, swapped.begin() + 16384, swapped.end() - 16384);
  struct File {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* playable;  // "" for no verdict
  };
  // Intact, damaged and unchecked files alternate, so a verdict attached to the wrong file or an
  // outcome out of turn changes the sequence compared below.
  const File files[] = {{"/A1.mp4", clip, "intact"},  {"/A2.mp4", swapped, "damaged"},
                        {"/A3.txt", test::PatternBytes(5000, 3), ""}, {"/A4.mp4", clip, "intact"},
                        {"/A5.mp4", swapped, "damaged"}, {"/A6.mp4", clip, "intact"}};
  // Writing all files before deleting any keeps a later file from reusing the space of an earlier
  // one.
  for (const File& f : files) ASSERT_TRUE(test::FatWriteFile(volume, f.name, f.bytes));
  for (const File& f : files) ASSERT_TRUE(test::FatDelete(volume, f.name));
  app::ScanSession session;
  ASSERT_TRUE(session.Open(volume.image.string())) << session.Problem().message;
  ASSERT_TRUE(session.CreateEngine(ScanKind::kQuick)) << session.Problem().message;
  ASSERT_EQ(session.Scan(nullptr, nullptr), kSuccess);
  ASSERT_EQ(session.List(), kSuccess);
  ASSERT_EQ(session.Listed().size(), std::size(files));

  app::RecoverRun run(dir_ / "out", nullptr);
  session.Plan({}, run);
  std::vector<std::string> seen;
  run.onOutcome = [&](const app::ListedRecord& listed, const app::RecoverOutcome& o) {
    // Deleting overwrites the first byte of a FAT short name, so the first letter is left out of
    // the comparison. A1.mp4 is compared as "1.mp4 intact"; the expected side drops the slash and
    // the letter. A3.txt has no verdict and ends in a bare space on both sides.
    seen.push_back(std::string(listed.entry.record.Name()).substr(1) + " " + o.playable);
    // Outcomes are handed on one by one: the totals so far count this one last.
    EXPECT_EQ(run.Totals().recovered, seen.size());
  };
  EXPECT_TRUE(session.Recover({}, run));
  std::vector<std::string> expected;
  for (const File& f : files) expected.push_back(std::string(f.name).substr(2) + " " + f.playable);
  EXPECT_EQ(seen, expected);
  // A damaged verdict does not lower this count: all six files were copied whole.
  EXPECT_EQ(run.Totals().recovered, std::size(files));
  // The verdicts add up to five, not six, because a file without a verdict adds no entry to the
  // map.
  EXPECT_EQ(run.Totals().playable, (std::map<std::string, uint64_t>{{"damaged", 2}, {"intact", 3}}));
}

}  // namespace
}  // namespace zelvo
