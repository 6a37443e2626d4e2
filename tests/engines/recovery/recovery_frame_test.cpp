// The shared recovery frame: destination naming, safe creation below the
// destination root, the file copy, the breadth-first folder walk and the
// preview copy, driven by small in-memory readers.
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "engines/recovery/recover_naming.h"
#include "engines/recovery/recovery_frame.h"
#include "engines/recovery/output_folder.h"
#include "tests/support/test_support.h"

namespace zelvo {
namespace {
namespace fs = std::filesystem;
using test::ReadFileBytes;
using test::TempDir;

// The cases pin three kinds of change. Separators and control bytes each become one underscore.
// The names "", "." and ".." gain an underscore, so the result can't mean a folder or nothing at
// all. Bytes that are not valid UTF-8 become U+FFFD: one for a lone FF, two for C0 AF. The entry
// with a zero byte passes its length of 4, since a plain literal would end at that byte.
TEST(RecoverNaming, SanitizedNamesStayOneSafeComponent) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"../x", ".._x"},       {"a/b", "a_b"},         {"a\\b", "a_b"},
      {".", "_."},            {"..", "_.."},          {"", "_"},
      {"x\x01y\nz\x7F", "x_y_z_"}, {std::string("n\0ul", 4), "n_ul"},
      {"\xFF.jpg", "\xEF\xBF\xBD.jpg"}, {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"Holiday 2024.MP4", "Holiday 2024.MP4"}, {"\xC3\xA9t\xC3\xA9.txt", "\xC3\xA9t\xC3\xA9.txt"},
  };
  for (const Case& c : cases) EXPECT_EQ(SanitizeFileName(c.in), c.out) << c.in;
}

TEST(RecoverNaming, LongNamesAreCutOnACharacterAndKeepTheirExtension) {
  // 300 characters of two bytes make a 600-byte stem, so the cut has to fall inside the stem while
  // ".mp4" survives.
  std::string longName;
  for (int i = 0; i < 300; ++i) longName += "\xC3\xA9";  // two bytes each
  const std::string clean = SanitizeFileName(longName + ".mp4");
  EXPECT_LE(clean.size(), kMaxDestinationNameBytes);
  EXPECT_TRUE(clean.ends_with(".mp4")) << clean;
  // Cleaning twice must change nothing. A cut between the two bytes of a character would leave a
  // lone C3, which the second pass would replace, and the strings would differ.
  EXPECT_EQ(SanitizeFileName(clean), clean);  // still valid UTF-8: nothing replaced
  // The name may already fill the limit, so the four bytes of "(12)" have to be taken from the
  // stem, again on a character boundary.
  const std::string numbered = NumberedName(clean, 12);
  EXPECT_LE(numbered.size(), kMaxDestinationNameBytes);
  EXPECT_TRUE(numbered.ends_with("(12).mp4")) << numbered;
  EXPECT_EQ(SanitizeFileName(numbered), numbered);
}

TEST(RecoverNaming, ClashesGetNumbersBeforeTheExtension) {
  TempDir dir;
  // The path is only computed here. Nothing is created, which is why the test makes the parent
  // folder and the file itself before it asks again.
  const fs::path first = RecoverDestinationPath(dir.path(), "img_0001.jpg");
  EXPECT_EQ(first, dir / "photo/img_0001.jpg");
  fs::create_directories(first.parent_path());
  test::WriteFileBytes(first, {1});
  // The root is given with a trailing slash this time, and the result must still compare equal to
  // the path built without one.
  EXPECT_EQ(RecoverDestinationPath(dir.path().string() + "/", "img_0001.jpg"), dir / "photo/img_0001(1).jpg");
  test::WriteFileBytes(dir / "photo/img_0001(1).jpg", {1});
  EXPECT_EQ(RecoverDestinationPath(dir.path(), "img_0001.jpg"), dir / "photo/img_0001(2).jpg");
  // A dangling link counts as taken too.
  fs::create_directories(dir / "others");
  // A check that follows links would call this name free, because the target does not exist. The
  // probe therefore has to look at the link itself.
  fs::create_symlink(dir / "nowhere", dir / "others/readme");
  EXPECT_EQ(RecoverDestinationPath(dir.path(), "readme"), dir / "others/readme(1)");
  // Separators turn into underscores before the path is joined, so the climbing name ends up as
  // one file name inside "others".
  EXPECT_EQ(RecoverDestinationPath(dir.path(), "../../etc/passwd"), dir / "others/.._.._etc_passwd");
  // The category is found without regard to case, while the name keeps the case it came with.
  EXPECT_EQ(RecoverDestinationPath(dir.path(), "clip.MOV"), dir / "video/clip.MOV");
}

// A run of copies numbers clashes from where it left off: the names are
// those of probing from 1, each copy probes only once, and a number someone
// else holds is passed over.
TEST(RecoverNaming, ARunNumbersClashesWithOneProbeEach) {
  // Only number 3 is held from the start, so the run has to step over it exactly once.
  std::set<fs::path> taken = {"/out/video/clip(3).mov"};
  uint64_t probes = 0;
  const auto isTaken = [&](const fs::path& path) {
    ++probes;
    return taken.count(path) != 0;
  };
  // This object carries the numbering from one call to the next. With a fresh one for each copy,
  // the probe bound below would not hold.
  DestinationNames names;
  std::vector<std::string> given;
  for (int i = 0; i < 300; ++i) {
    const fs::path path = RecoverDestinationPath("/out", "clip.mov", names, isTaken);
    // The overload without the carried state serves as the yardstick. It has its own lambda so
    // that its probes stay out of the count, and it must run before the path is inserted below, or
    // it would see that name as taken and answer with the next number.
    EXPECT_EQ(path, RecoverDestinationPath("/out", "clip.mov", [&](const fs::path& p) { return taken.count(p) != 0; }));
    taken.insert(path);
    if (i < 5) given.push_back(path.filename().string());
  }
  EXPECT_EQ(given, (std::vector<std::string>{"clip.mov", "clip(1).mov", "clip(2).mov", "clip(4).mov", "clip(5).mov"}));
  // 300 copies need one probe each, plus one more for the held "clip(3).mov", which gives 301.
  // Probing from the start for every copy would take more than 45,000.
  EXPECT_LE(probes, 301u);
  // Another name, or the same name in another folder, starts from the name itself.
  EXPECT_EQ(RecoverDestinationPath("/out", "other.mov", names, isTaken), fs::path("/out/video/other.mov"));
  // The remembered number belongs to folder and name together. If it went by name alone, this call
  // would return a numbered clip although the folder has none.
  EXPECT_EQ(RecoverDestinationPath("/elsewhere", "clip.mov", names, isTaken), fs::path("/elsewhere/video/clip.mov"));
}

TEST(RecoverNaming, DepthOffsetNamesTheRoot) {
  // A trailing slash does not count, so "/tmp/out/" and "/tmp/out" give the same offset. The file
  // system root gives 0.
  EXPECT_EQ(CountSeparators("/tmp/out/"), 2u);
  EXPECT_EQ(CountSeparators("/"), 0u);
  EXPECT_EQ(DestinationRootOf("/tmp/out/photo/a.jpg", 2), "/tmp/out");
  EXPECT_EQ(DestinationRootOf("/photo/a.jpg", 0), "/");
  // An offset deeper than the path falls back to the folder that holds the file, here "/tmp/out"
  // for an offset of 7.
  EXPECT_EQ(DestinationRootOf("/tmp/out/a.jpg", 7), "/tmp/out");
}

TEST(RecoveryOutput, PlantedLinksAreNeverFollowedAndFilesNeverOverwritten) {
  TempDir dir;
  const fs::path root = dir / "out";
  const fs::path elsewhere = dir / "elsewhere";
  fs::create_directories(root);
  fs::create_directories(elsewhere);
  // The creation calls get a full path and this number, not the root itself. The number marks
  // where the root ends, and the checks apply to what lies below it.
  const uint32_t offset = CountSeparators(root);
  // A link where a category folder should be.
  fs::create_directory_symlink(elsewhere, root / "photo");
  UniqueFd file;
  // Only failure is required here, not a particular code. What matters is the next check but one:
  // the folder behind the link stays empty after both calls.
  EXPECT_NE(CreateDestinationFile(root / "photo/a.jpg", offset, file), kSuccess);
  EXPECT_NE(CreateDestinationFolder(root / "photo/sub", offset), kSuccess);
  EXPECT_TRUE(fs::is_empty(elsewhere));
  // A link where the file should be.
  fs::create_directories(root / "video");
  test::WriteFileBytes(elsewhere / "victim", {7, 7});
  fs::create_symlink(elsewhere / "victim", root / "video/clip.mp4");
  // The link's target exists and is writable, so opening through the link would succeed. The call
  // must report the name as taken, and the two bytes behind the link must be unchanged.
  EXPECT_EQ(CreateDestinationFile(root / "video/clip.mp4", offset, file), kErrorFileExists);
  EXPECT_EQ(ReadFileBytes(elsewhere / "victim"), (std::vector<uint8_t>{7, 7}));
  // An existing file.
  test::WriteFileBytes(root / "video/old.mp4", {1});
  EXPECT_EQ(CreateDestinationFile(root / "video/old.mp4", offset, file), kErrorFileExists);
  EXPECT_EQ(ReadFileBytes(root / "video/old.mp4"), (std::vector<uint8_t>{1}));
  // Missing parents are made.
  ASSERT_EQ(CreateDestinationFile(root / "others/a/b/c.bin", offset, file), kSuccess);
  EXPECT_TRUE(fs::is_regular_file(root / "others/a/b/c.bin"));
  // A path that climbs out of the root is refused.
  EXPECT_EQ(CreateDestinationFile(root / "others/../../x", offset, file), kErrorInvalidParameter);
}

// Data in pieces, as a FAT engine delivers clusters; `failAfter` pieces then
// a read error, `short` ends the data early.
struct PieceReader {
  // A record whose cluster has no entry makes at() throw, so a test fails loudly if data is
  // requested for a record that should not be read.
  std::map<uint32_t, std::vector<uint8_t>> data;  // by firstCluster
  size_t pieceBytes = 512;
  int32_t failWith = 0;
  size_t failAfter = 0;

  // The limit decides only whether another piece starts; the piece itself is not shortened to it.
  // With 2000 bytes and a limit of 1500, pieces start at 0, 512 and 1024, and the sink receives
  // 1536 bytes. Cutting to the record's size is thus left to the code under test. Data shorter
  // than the limit simply ends with 0, not with an error.
  int32_t operator()(const FoundFileRecord& record, uint64_t limit, const DataSink& sink) const {
    const std::vector<uint8_t>& bytes = data.at(record.firstCluster);
    size_t pieces = 0;
    for (uint64_t at = 0; at < std::min<uint64_t>(limit, bytes.size()); at += pieceBytes, ++pieces) {
      // The check comes before delivery, so a failAfter of 2 hands over exactly two pieces, 1024
      // bytes, and a failAfter of 0 hands over none.
      if (failWith != 0 && pieces == failAfter) return failWith;
      const size_t length = std::min<uint64_t>(pieceBytes, bytes.size() - at);
      // A nonzero answer from the sink ends the read at once and is passed on unchanged, which is
      // how a cancel or a write error gets back to the caller.
      if (const int32_t answer = sink(bytes.data() + at, length); answer != 0) return answer;
    }
    // This covers data that runs out just when the failure is due: 1024 bytes with a failAfter of
    // 2 leave the loop before the check inside it can fire.
    return failWith != 0 && pieces == failAfter ? failWith : 0;
  }
};

// The cluster is the key into PieceReader::data, and the size is only what the record claims.
// Tests set the two apart on purpose to model cut or oversized data.
FoundFileRecord Record(uint32_t id, const std::string& name, uint32_t cluster, uint64_t size, bool folder = false) {
  FoundFileRecord record = EmptyRecord();
  record.recordId = id;
  record.firstCluster = cluster;
  record.size = size;
  record.isFolder = folder ? 1 : 0;
  record.SetName(name);
  return record;
}

struct Call {
  int32_t percent, error;
  fs::path path;
};

// The steps share one folder, one reader and one list of calls. The list is cleared before each
// step, and later steps depend on files left by earlier ones, such as a.bin for the clash at the
// end.
TEST(RecoveryFrame, CopiesFilesAndReportsEveryOutcome) {
  TempDir dir;
  PieceReader reader;
  reader.data[5] = test::PatternBytes(2000, 1);
  reader.data[6] = test::PatternBytes(2000, 2);
  std::vector<Call> calls;
  RecoveryFrame frame;
  // The reader is captured by reference, so changing failWith or failAfter later in the test takes
  // effect without setting this callback again.
  frame.readData = [&](const FoundFileRecord& r, uint64_t l, const DataSink& s) { return reader(r, l, s); };
  frame.progress = [&](int32_t percent, int32_t scale, int32_t error, const fs::path& path) {
    EXPECT_EQ(scale, 100);
    calls.push_back({percent, error, path});
    return 0;
  };
  const uint32_t offset = CountSeparators(dir.path());

  // Whole file, cut to the record's size.
  ASSERT_EQ(CopyRecordToDestination(frame, Record(1, "a.bin", 5, 1500), dir / "others/a.bin", offset), 0);
  // The reader holds 2000 bytes for this cluster, but the record claims 1500, so the last 500 must
  // not reach the file.
  std::vector<uint8_t> expected(reader.data[5].begin(), reader.data[5].begin() + 1500);
  EXPECT_EQ(ReadFileBytes(dir / "others/a.bin"), expected);
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().percent, 100);
  EXPECT_EQ(calls.back().error, 0);

  // An empty file: one call with 100.
  calls.clear();
  ASSERT_EQ(CopyRecordToDestination(frame, Record(2, "e.bin", 5, 0), dir / "others/e.bin", offset), 0);
  EXPECT_TRUE(fs::exists(dir / "others/e.bin"));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].percent, 100);

  // Data that ends early: what arrived stays under a name that says so, and
  // the file still ends with 100 naming it.
  calls.clear();
  ASSERT_EQ(CopyRecordToDestination(frame, Record(3, "s.bin", 6, 5000), dir / "others/s.bin", offset), 0);
  EXPECT_FALSE(fs::exists(dir / "others/s.bin"));
  // The record claims 5000 bytes and the reader has 2000. All 2000 are kept, and the copy still
  // returns 0 because nothing failed to read.
  EXPECT_EQ(ReadFileBytes(dir / "others/s (incomplete).bin"), reader.data[6]);
  EXPECT_EQ(calls.back().percent, 100);
  EXPECT_EQ(calls.back().path, dir / "others/s (incomplete).bin");

  // A read error keeps what was read the same way, with the error as reason.
  calls.clear();
  reader.failWith = kErrorReadFault;
  // Two pieces of 512 bytes get through before the error, which is the 1024 bytes expected in the
  // kept file.
  reader.failAfter = 2;
  EXPECT_EQ(CopyRecordToDestination(frame, Record(4, "f.bin", 6, 2000), dir / "others/f.bin", offset),
            kErrorReadFault);
  EXPECT_EQ(fs::file_size(dir / "others/f (incomplete).bin"), 1024u);
  EXPECT_EQ(calls.back().error, kErrorReadFault);
  EXPECT_EQ(calls.back().path, dir / "others/f (incomplete).bin");

  // A read error before any byte leaves nothing at all.
  calls.clear();
  reader.failAfter = 0;
  EXPECT_EQ(CopyRecordToDestination(frame, Record(4, "g.bin", 6, 2000), dir / "others/g.bin", offset),
            kErrorReadFault);
  EXPECT_EQ(calls.back().error, kErrorReadFault);
  // The reader has to work again for the steps that follow, or the cancel and clash checks would
  // meet the read error instead.
  reader.failWith = 0;
  // No temporary file stays behind either.
  for (const auto& entry : fs::directory_iterator(dir / "others")) {
    // rfind with position 0 looks only at the start of the name, and returns 0 exactly when the
    // name begins with the prefix.
    EXPECT_NE(entry.path().filename().string().rfind(".zelvo-partial", 0), 0u) << entry.path();
    EXPECT_NE(entry.path().filename(), "g.bin");
  }

  // A cancel in the middle of a copy leaves no cut file behind.
  calls.clear();
  frame.progress = [&](int32_t percent, int32_t, int32_t error, const fs::path& path) {
    calls.push_back({percent, error, path});
    // The list doubles as the counter: the second call answers with the cancel code. This works
    // only because the list was cleared just before.
    return calls.size() == 2 ? kScanCancelled : 0;
  };
  EXPECT_EQ(CopyRecordToDestination(frame, Record(5, "c.bin", 5, 2000), dir / "others/c.bin", offset),
            kScanCancelled);
  EXPECT_FALSE(fs::exists(dir / "others/c.bin"));
  for (const auto& entry : fs::directory_iterator(dir / "others")) {
    EXPECT_NE(entry.path().filename().string().rfind(".zelvo-partial", 0), 0u) << entry.path();
  }
  // The cancelling callback is replaced by one that lets the copy go on, so the last step reports
  // its own outcome.
  frame.progress = [&](int32_t percent, int32_t, int32_t error, const fs::path& path) {
    calls.push_back({percent, error, path});
    return 0;
  };

  // A name that is taken is refused and reported.
  calls.clear();
  EXPECT_EQ(CopyRecordToDestination(frame, Record(1, "a.bin", 5, 10), dir / "others/a.bin", offset),
            kErrorFileExists);
  EXPECT_EQ(calls.back().error, kErrorFileExists);
  // The refused record claims 10 bytes, so a size of 1500 shows that the first copy was neither
  // replaced nor cut.
  EXPECT_EQ(fs::file_size(dir / "others/a.bin"), 1500u);
}

// A small found tree: folder 10 holds a.txt, two deleted files that both
// read "!ote.txt", a hostile name and folder 11, which holds b.txt.
struct FakeTree {
  PieceReader reader;
  std::vector<std::pair<uint32_t, uint32_t>> listed;  // (folder id, depth)
  FakeTree() {
    // Clusters 20 to 24 hold 720 to 724 bytes, matching the sizes given in List. Since the lengths
    // differ, a file filled from the wrong record is noticed.
    for (uint32_t c = 20; c < 25; ++c) reader.data[c] = test::PatternBytes(700 + c, c);
  }
  int32_t List(const FoundFileRecord* folder, uint32_t depth, std::vector<FoundFileRecord>& out) {
    // Each request is noted before it is answered, so the tests can check which folders were
    // opened and at what depth.
    listed.push_back({folder->recordId, depth});
    if (folder->recordId == 10) {
      out = {Record(1, "a.txt", 20, 720), Record(2, "!ote.txt", 21, 721), Record(3, "!ote.txt", 22, 722),
             Record(4, "../../evil", 23, 723), Record(11, "sub", 30, 0, true)};
    } else if (folder->recordId == 11) {
      out = {Record(5, "b.txt", 24, 724)};
    }
    return 0;
  }
};

TEST(RecoveryFrame, FolderTreesAreRecoveredBreadthFirstInsideTheDestination) {
  TempDir dir;
  FakeTree tree;
  RecoveryFrame frame;
  frame.readData = [&](const FoundFileRecord& r, uint64_t l, const DataSink& s) { return tree.reader(r, l, s); };
  frame.listFolder = [&](const FoundFileRecord* f, uint32_t d, std::vector<FoundFileRecord>& o) {
    return tree.List(f, d, o);
  };
  const fs::path top = dir / "others/Docs";
  // The walk starts at depth 3, so folder 10 is listed with 3 and its subfolder with 4. Neither
  // folder's cluster has data in the reader, so copying a folder as if it were a file would throw.
  ASSERT_EQ(RecoverRecord(frame, Record(10, "Docs", 7, 0, true), top, CountSeparators(dir.path()), 3), 0);
  EXPECT_EQ(tree.listed, (std::vector<std::pair<uint32_t, uint32_t>>{{10, 3}, {11, 4}}));
  EXPECT_EQ(ReadFileBytes(top / "a.txt"), tree.reader.data[20]);
  EXPECT_EQ(ReadFileBytes(top / "!ote.txt"), tree.reader.data[21]);
  // The names clash in listing order: record 2 keeps the plain name and record 3 gets the number.
  // Neither may overwrite the other.
  EXPECT_EQ(ReadFileBytes(top / "!ote(1).txt"), tree.reader.data[22]);
  EXPECT_EQ(ReadFileBytes(top / ".._.._evil"), tree.reader.data[23]);
  EXPECT_EQ(ReadFileBytes(top / "sub/b.txt"), tree.reader.data[24]);
  size_t entries = 0;
  // The count starts at the temporary folder, not at "Docs", so a file that landed beside the tree
  // would raise the total above five.
  for (const auto& entry : fs::recursive_directory_iterator(dir.path())) entries += entry.is_regular_file();
  EXPECT_EQ(entries, 5u);
}

TEST(RecoveryFrame, FolderWalkStopsOnCancelAndGoesOnAfterErrors) {
  TempDir dir;
  FakeTree tree;
  tree.reader.data[21] = {};  // replaced below by a failing reader
  RecoveryFrame frame;
  frame.readData = [&](const FoundFileRecord& r, uint64_t l, const DataSink& s) -> int32_t {
    if (r.firstCluster == 21) return kErrorReadFault;
    return tree.reader(r, l, s);
  };
  frame.listFolder = [&](const FoundFileRecord* f, uint32_t d, std::vector<FoundFileRecord>& o) {
    return tree.List(f, d, o);
  };
  const uint32_t offset = CountSeparators(dir.path());
  // The failing file comes second in the listing. The files after it and the subfolder are still
  // handled, and the error is what the whole walk returns.
  EXPECT_EQ(RecoverRecord(frame, Record(10, "Docs", 7, 0, true), dir / "one", offset, 1), kErrorReadFault);
  EXPECT_TRUE(fs::exists(dir / "one/sub/b.txt"));  // the walk went on

  int copies = 0;
  frame.progress = [&](int32_t percent, int32_t, int32_t error, const fs::path&) -> int32_t {
    // The counter rises only on calls with 100 percent and no error, because the conditions are
    // tested from left to right. The second such call cancels.
    return percent == 100 && error == 0 && ++copies == 2 ? kScanCancelled : 0;
  };
  EXPECT_EQ(RecoverRecord(frame, Record(10, "Docs", 7, 0, true), dir / "two", offset, 1), kScanCancelled);
  EXPECT_TRUE(fs::exists(dir / "two/a.txt"));
  // The subfolder's file is reached only after the files of the top folder, so a cancel that early
  // must leave it out.
  EXPECT_FALSE(fs::exists(dir / "two/sub/b.txt"));
}

TEST(RecoveryFrame, FullDestinationFailsThatFileAndTheNextOneStillLands) {
  ZELVO_REQUIRE_ROOT();
  TempDir dir;
  const fs::path small = dir / "small";
  fs::create_directories(small);
  if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0) GTEST_SKIP() << "cannot mount tmpfs";
  // Declared after the temporary folder, this object is destroyed before it, so the mount is gone
  // before the folder itself is cleaned up. That also holds when the test leaves early.
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{small};
  PieceReader reader;
  reader.data[1] = test::PatternBytes(200000, 1);
  reader.data[2] = test::PatternBytes(1000, 2);
  std::vector<Call> calls;
  RecoveryFrame frame;
  frame.readData = [&](const FoundFileRecord& r, uint64_t l, const DataSink& s) { return reader(r, l, s); };
  frame.progress = [&](int32_t percent, int32_t, int32_t error, const fs::path& path) {
    calls.push_back({percent, error, path});
    return 0;
  };
  const uint32_t offset = CountSeparators(small);
  // 200,000 bytes can't fit into the 65,536 of the mount, so the write must fail partway and be
  // reported as a full disk, not as a read error.
  EXPECT_EQ(CopyRecordToDestination(frame, Record(1, "big.bin", 1, 200000), small / "others/big.bin", offset),
            kErrorDiskFull);
  EXPECT_EQ(calls.back().error, kErrorDiskFull);
  // remove() returns false for a missing file instead of throwing, so this line works whether or
  // not the failed copy left that name behind.
  fs::remove(small / "others/big.bin");
  EXPECT_EQ(CopyRecordToDestination(frame, Record(2, "s.bin", 2, 1000), small / "others/s.bin", offset), 0);
  EXPECT_EQ(ReadFileBytes(small / "others/s.bin"), reader.data[2]);
}

TEST(RecoveryPreview, PhotosGoToATemporaryFileOtherTypesIntoTheBuffer) {
  TempDir dir;
  PieceReader reader;
  reader.data[1] = test::PatternBytes(3000, 1);
  const RecordDataReader read = [&](const FoundFileRecord& r, uint64_t l, const DataSink& s) {
    return reader(r, l, s);
  };
  std::vector<std::pair<int32_t, int32_t>> calls;
  const PreviewProgressCallback callback = [&](int32_t percent, int32_t error) {
    calls.push_back({percent, error});
    return 0;
  };
  fs::path temp;
  // The size works both ways: it goes in as the room in the buffer and comes back as the number of
  // bytes placed there. It is 0 for the photo, whose data goes to the file.
  int32_t size = 100;
  std::vector<uint8_t> buffer(100);
  const FoundFileRecord photo = Record(1, "IMG.JPG", 1, 3000);
  ASSERT_EQ(ExtractPreviewInFolder(read, &photo, dir.path(), temp, buffer.data(), size, callback), 0);
  EXPECT_EQ(temp, dir / "tmp.jpg");
  EXPECT_EQ(size, 0);
  EXPECT_EQ(ReadFileBytes(temp), reader.data[1]);

  const FoundFileRecord text = Record(2, "notes.txt", 1, 3000);
  fs::path noTemp;
  // The photo call set this to 0, so the buffer's room has to be stated again.
  size = 100;
  ASSERT_EQ(ExtractPreviewInFolder(read, &text, dir.path(), noTemp, buffer.data(), size, callback), 0);
  EXPECT_TRUE(noTemp.empty());
  EXPECT_EQ(size, 100);
  // Only the first 100 of the record's 3000 bytes fit, and a preview cut this way counts as
  // success.
  EXPECT_EQ(buffer, std::vector<uint8_t>(reader.data[1].begin(), reader.data[1].begin() + 100));

  // A failed copy leaves no temporary file behind.
  reader.failWith = kErrorReadFault;
  reader.failAfter = 1;
  calls.clear();
  const FoundFileRecord clip = Record(3, "clip.mp4", 1, 3000);
  size = 0;
  EXPECT_EQ(ExtractPreviewInFolder(read, &clip, dir.path(), temp, nullptr, size, callback), kErrorReadFault);
  EXPECT_FALSE(fs::exists(dir / "tmp.avi"));
  // A failed preview also ends with a call at 100, with the error beside it, so a listener waiting
  // for 100 is released in either case.
  EXPECT_EQ(calls.back(), std::make_pair(100, kErrorReadFault));
  EXPECT_EQ(ExtractPreviewInFolder(read, nullptr, dir.path(), temp, nullptr, size, callback),
            kErrorInvalidParameter);
}

}  // namespace
}  // namespace zelvo
