/*
 * Exercises the scan result store against real files in a temporary data home: appending
 * fixed-size records, filing them in folders, listing, counting, searching, walking up folder
 * chains and reopening. The fixture opens a store, tests fill it through Add, and several then
 * close it, edit its files by hand and open it again. Three files per log carry the state: the
 * records, "_Relation" with the record ids of each folder, and "_DirInfo" with the named folders.
 * Ids start at 1 and follow the order of appending, so expected values depend on the order of the
 * Add calls. The text parsers and the sort order are also tested alone, without a store.
 */
#include "engines/store/result_store.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engines/deep/saved_scans.h"
#include "storage/error_codes.h"
#include "tests/support/test_support.h"

namespace zelvo {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> Names(const std::vector<FoundFileRecord>& records) {
  std::vector<std::string> names;
  for (const FoundFileRecord& r : records) names.emplace_back(r.Name());
  return names;
}

std::string ReadText(const fs::path& path) {
  const std::vector<uint8_t> bytes = test::ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

class ResultStoreTest : public ::testing::Test {
 protected:
  // ASSERT rather than EXPECT: a fatal failure in SetUp keeps the test body from running on a
  // store that did not open.
  void SetUp() override { ASSERT_EQ(store_.OpenIn(folder_, kLog), kSuccess); }

  // Appends one record and files it in folder `parent` at `depth`; a folder
  // record's children live under (depth + 1, firstCluster).
  uint32_t Add(uint32_t parent, uint32_t depth, const std::string& name, bool folder, uint32_t firstCluster,
               uint32_t state = 1, uint64_t size = 0) {
    // AppendRecord hands out the record inside the store and has already set its id; the caller
    // fills in the fields afterwards.
    FoundFileRecord* r = store_.AppendRecord();
    EXPECT_NE(r, nullptr);
    r->isFolder = folder ? 1 : 0;
    r->state = state;
    r->firstCluster = firstCluster;
    r->size = size;
    r->location = 1000 + r->recordId;
    r->SetName(name);
    // A name is passed for folders only. It is what produces a "_DirInfo" entry; ids filed with
    // nullptr appear in "_Relation" alone.
    store_.AddToFolder(parent, depth, r->recordId, firstCluster, folder ? name.c_str() : nullptr);
    return r->recordId;
  }

  // root (key 0): b.TXT, a folder "Docs" (cluster 5) and "apple.doc";
  // Docs: a damaged JPEG, a damaged MP3, a good photo and a folder "Inner" (cluster 9)
  // Inner: one file.
  void AddSampleTree() {
    // These calls give ids 1 to 8 in order, and tests rely on them: Docs is 2, Inner is 7 and
    // deep.avi is 8. New entries belong at the end.
    Add(0, 0, "b.TXT", false, 20);
    Add(0, 0, "Docs", true, 5);
    Add(0, 0, "apple.doc", false, 21);
    Add(5, 1, "broken.JPG", false, 22, 0);
    Add(5, 1, "broken.mp3", false, 23, 0);
    Add(5, 1, "Zebra.png", false, 24);
    Add(5, 1, "Inner", true, 9);
    Add(9, 2, "deep.avi", false, 25);
  }

  // Members are built in this order and destroyed in reverse: folder_ needs home_ for its path,
  // and store_ goes first at the end, while the folder still belongs to the fixture.
  test::ScopedDataHome home_;
  const fs::path folder_ = home_.path() / "nested" / "scan";
  static constexpr const char* kLog = "Fast_0_2026121714 5";
  CScanResultStore store_;
};

TEST_F(ResultStoreTest, ListsSortedFoldersWithDamagedPhotosHiddenButCounted) {
  AddSampleTree();
  std::vector<FoundFileRecord> root, docs, absent;
  ASSERT_EQ(store_.ListFolder(0, 0, root), kSuccess);
  // Files come before folders, and case is ignored within each group, so "Docs" is last although
  // 'D' sorts before 'a' in ASCII.
  EXPECT_EQ(Names(root), (std::vector<std::string>{"apple.doc", "b.TXT", "Docs"}));
  ASSERT_EQ(store_.ListFolder(5, 1, docs), kSuccess);
  // Both broken files have state 0, yet only the JPEG disappears: the listing hides damaged
  // photos, not damaged files in general.
  EXPECT_EQ(Names(docs), (std::vector<std::string>{"broken.mp3", "Zebra.png", "Inner"}));
  // An unknown folder is an empty list, not an error, and asking for it must not leave an empty
  // entry behind in the folder map.
  ASSERT_EQ(store_.ListFolder(77, 3, absent), kSuccess);
  EXPECT_TRUE(absent.empty());
  EXPECT_EQ(store_.folders().count(MakeFolderKey(3, 77)), 0u);

  uint32_t count = 0;
  ASSERT_EQ(store_.CountFolderFiles(0, 0, count), kSuccess);
  // Counting descends into subfolders and leaves out the folder records: 8 records less Docs and
  // Inner is 6. From Docs it is its three files plus deep.avi, 4.
  EXPECT_EQ(count, 6u);  // both damaged files included
  ASSERT_EQ(store_.CountFolderFiles(5, 1, count), kSuccess);
  EXPECT_EQ(count, 4u);
}

TEST_F(ResultStoreTest, ReopenedStoreReadsBackTheSameRecordsAndContinuesIds) {
  AddSampleTree();
  std::vector<FoundFileRecord> before;
  ASSERT_EQ(store_.ListFolder(5, 1, before), kSuccess);
  store_.Close();
  EXPECT_FALSE(store_.IsOpen());
  // Eight records do not fill the write buffer, so this size shows that Close writes a partly
  // filled one.
  EXPECT_EQ(fs::file_size(folder_ / kLog), 8 * kRecordBytes);

  CScanResultStore again;
  ASSERT_EQ(again.OpenIn(folder_, kLog), kSuccess);
  // count() covers records appended since opening; those already in the file are reported by
  // recordsAtOpen(). The next id continues from the latter, 8 + 1 = 9.
  EXPECT_EQ(again.count(), 0u);
  EXPECT_EQ(again.recordsAtOpen(), 8u);
  std::vector<FoundFileRecord> after;
  ASSERT_EQ(again.ListFolder(5, 1, after), kSuccess);
  ASSERT_EQ(after.size(), before.size());
  // Comparing raw bytes also covers fields that no other check here looks at, and the unused tail
  // of the name.
  for (size_t i = 0; i < after.size(); ++i) EXPECT_EQ(std::memcmp(&after[i], &before[i], kRecordBytes), 0) << i;
  uint32_t count = 0;
  ASSERT_EQ(again.CountFolderFiles(0, 0, count), kSuccess);
  EXPECT_EQ(count, 6u);

  FoundFileRecord* added = again.AppendRecord();
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(uint32_t{added->recordId}, 9u);
  added->SetName("new.txt");
  FoundFileRecord first;
  // This read happens while record 9 is still unwritten. If Close wrote wherever the read had left
  // the file, record 9 would land on an old record and the size checked below would stay at 8
  // records.
  ASSERT_EQ(again.ReadRecord(1, first), kSuccess);  // id 1 sits at offset 0
  EXPECT_EQ(first.Name(), "b.TXT");
  again.Close();
  EXPECT_EQ(fs::file_size(folder_ / kLog), 9 * kRecordBytes);
}

TEST_F(ResultStoreTest, SideFilesMatchTheGoldenBytes) {
  for (int id = 1; id <= 12; ++id) store_.AppendRecord()->firstCluster = static_cast<uint32_t>(id);
  // The folder's cluster comes from the argument 3, not from the record, whose firstCluster is 1;
  // the "_DirInfo" bytes below show the 3.
  store_.AddToFolder(0, 0, 1, 3, "Photos");
  for (uint32_t id : {7u, 8u, 12u}) store_.AddToFolder(3, 1, id, 0, nullptr);
  ASSERT_EQ(store_.Flush(), kSuccess);

  // A folder key holds the depth in the upper 32 bits and the cluster in the lower: depth 1,
  // cluster 3 is 4294967296 + 3 = 4294967299.
  EXPECT_EQ(ReadText(folder_ / (std::string(kLog) + "_Relation")), " | 0 - [1] | 4294967299 - [7,8,12]");
  // An entry is the cluster, the record id at byte 4 and the name from byte 8, padded with zeros.
  // The low byte of each number comes first.
  std::vector<uint8_t> expected(kDirInfoEntryBytes, 0);
  expected[0] = 3;  // first cluster
  expected[4] = 1;  // record id
  std::memcpy(expected.data() + 8, "Photos", 6);
  EXPECT_EQ(test::ReadFileBytes(folder_ / (std::string(kLog) + "_DirInfo")), expected);
  EXPECT_EQ(fs::file_size(folder_ / kLog), 12 * kRecordBytes);
}

TEST_F(ResultStoreTest, RecordsCrossingTheBufferAreReadFromFileAndBuffer) {
  for (uint32_t i = 0; i < kStoreBufferRecords + 50; ++i) store_.AppendRecord()->size = i * 7;
  EXPECT_EQ(fs::file_size(folder_ / kLog), kStoreBufferBytes);  // one full buffer written
  FoundFileRecord r;
  // The buffer holds 200 records, so ids 1 and 200 are the ends of the part in the file, and 201
  // and 250 the ends of the part still in memory.
  for (uint32_t id : {1u, 200u, 201u, 250u}) {
    ASSERT_EQ(store_.ReadRecord(id, r), kSuccess) << id;
    EXPECT_EQ(uint32_t{r.recordId}, id);
    EXPECT_EQ(uint64_t{r.size}, (id - 1) * 7);
  }
  // Valid ids run from 1 to the number of records, 250 here; 0 and 251 are the nearest values
  // outside.
  EXPECT_EQ(store_.ReadRecord(0, r), kErrorInvalidParameter);
  EXPECT_EQ(store_.ReadRecord(251, r), kErrorInvalidParameter);
}

TEST_F(ResultStoreTest, SearchMatchesWholeExtensionsAndReportsProgress) {
  AddSampleTree();
  Add(0, 0, "noextension", false, 30);
  Add(0, 0, "camera.JPG", false, 31);
  Add(0, 0, "clip.mp4", false, 32);
  Add(0, 0, "snap.jp", false, 34);
  Add(0, 0, "folder.jpg", true, 33);
  Add(0, 0, "stream.ts", false, 35);
  Add(0, 0, "card.mts", false, 36);
  std::vector<int32_t> progress;
  store_.SetSearchCallback([&](int32_t percent) {
    progress.push_back(percent);
    return 0;
  });
  std::vector<FoundFileRecord> found;
  EXPECT_EQ(store_.SearchFiles("*.jpg|*.mp3|*.avi|*.mts|", found), 1);
  // An extension is one whole entry of the list: "jp" is not "*.jpg|", nor
  // "ts" "*.mts|". The damaged JPEG and the folder are left out, as is the
  // name without a dot.
  EXPECT_EQ(Names(found), (std::vector<std::string>{"broken.mp3", "camera.JPG", "card.mts", "deep.avi"}));
  // Progress is reported once per buffer of records read; these 15 fit in one, hence a single 100.
  // The matches above are sorted by name: deep.avi has a lower id than camera.JPG but comes last.
  EXPECT_EQ(progress, std::vector<int32_t>{100});
  found.clear();
  EXPECT_EQ(store_.SearchFiles("*.ts|", found), 1);
  EXPECT_EQ(Names(found), (std::vector<std::string>{"stream.ts"}));
}

TEST_F(ResultStoreTest, SearchStopsWhenTheCallbackSaysSoAndFailsWithoutRecordFile) {
  // Three full buffers, so the first report comes after a third of the records, at 33 percent.
  for (uint32_t i = 0; i < 3 * kStoreBufferRecords; ++i) store_.AppendRecord()->SetName("x.mov");
  int calls = 0;
  store_.SetSearchCallback([&](int32_t percent) {
    ++calls;
    EXPECT_EQ(percent, 33);
    return kScanCancelled;
  });
  std::vector<FoundFileRecord> found;
  // A stopped search still returns 1 and keeps what it found up to then, one buffer's worth. The
  // return value 0 is left for a failure, as below.
  EXPECT_EQ(store_.SearchFiles("*.mov|", found), 1);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(found.size(), kStoreBufferRecords);

  fs::remove(folder_ / kLog);
#ifdef _WIN32
  if (fs::exists(folder_ / kLog)) GTEST_SKIP() << "an open file keeps its name until it is closed here";
#endif
  found.clear();
  EXPECT_EQ(store_.SearchFiles("*.mov|", found), 0);
  EXPECT_TRUE(found.empty());
}

TEST_F(ResultStoreTest, FolderChainWalksUpToTheRootsChild) {
  AddSampleTree();
  FoundFileRecord deep;
  ASSERT_EQ(store_.ReadRecord(8, deep), kSuccess);
  std::vector<FoundFileRecord> chain;
  ASSERT_EQ(store_.GetFolderChain(deep, chain), kSuccess);
  // The chain runs from the nearest folder upwards and contains neither the record itself nor the
  // root.
  EXPECT_EQ(Names(chain), (std::vector<std::string>{"Inner", "Docs"}));

  FoundFileRecord docs;
  ASSERT_EQ(store_.FindFolderRecord(5, docs), kSuccess);
  EXPECT_EQ(docs.Name(), "Docs");
  // Cluster 20 belongs to b.TXT. A match on the cluster alone is not enough; the record must be a
  // folder.
  EXPECT_EQ(store_.FindFolderRecord(20, docs), kErrorInvalidParameter);  // a file, not a folder
  EXPECT_EQ(store_.FindFolderRecord(4242, docs), kErrorInvalidParameter);
}

// The chain's lookups follow what is filed after a chain was asked for,
// and come back from the side files when the log is opened again.
TEST_F(ResultStoreTest, FolderChainFollowsLaterFoldersAndAReopen) {
  AddSampleTree();
  FoundFileRecord record;
  std::vector<FoundFileRecord> chain;
  ASSERT_EQ(store_.ReadRecord(8, record), kSuccess);
  // This result is not checked. The call is here so that a chain has been asked for before the
  // next two records are filed.
  ASSERT_EQ(store_.GetFolderChain(record, chain), kSuccess);
  Add(9, 2, "Third", true, 12);
  const uint32_t late = Add(12, 3, "late.mov", false, 26);
  const auto chainOf = [&](uint32_t id) {
    FoundFileRecord r;
    std::vector<FoundFileRecord> out;
    EXPECT_EQ(store_.ReadRecord(id, r), kSuccess);
    EXPECT_EQ(store_.GetFolderChain(r, out), kSuccess);
    return Names(out);
  };
  // late.mov lies in cluster 12 (Third), which lies in 9 (Inner), which lies in 5 (Docs), which
  // lies in the root.
  const std::vector<std::string> expected = {"Third", "Inner", "Docs"};
  EXPECT_EQ(chainOf(late), expected);
  store_.Close();
  ASSERT_EQ(store_.OpenIn(folder_, kLog), kSuccess);
  EXPECT_EQ(chainOf(late), expected);
  EXPECT_EQ(chainOf(8), (std::vector<std::string>{"Inner", "Docs"}));
}

TEST_F(ResultStoreTest, FolderChainNamesAFolderKnownOnlyByAFileLostFolder) {
  Add(0, 0, "root.txt", false, 1);
  Add(0, 0, "same-cluster.bin", false, 40);  // shares the number of the missing folder
  const uint32_t orphan = Add(40, 1, "orphan.txt", false, 41);
  FoundFileRecord record;
  ASSERT_EQ(store_.ReadRecord(orphan, record), kSuccess);
  std::vector<FoundFileRecord> chain;
  ASSERT_EQ(store_.GetFolderChain(record, chain), kSuccess);
  // No folder record has cluster 40, but a file does, so the chain ends in a made-up name built
  // from the number. Without any record of that cluster, as for 50 below, the call fails instead.
  EXPECT_EQ(Names(chain), std::vector<std::string>{"LostFolder40"});

  const uint32_t stray = Add(50, 1, "stray.txt", false, 51);  // no record has cluster 50
  ASSERT_EQ(store_.ReadRecord(stray, record), kSuccess);
  chain.clear();
  EXPECT_EQ(store_.GetFolderChain(record, chain), kErrorInvalidParameter);
}

TEST_F(ResultStoreTest, FolderChainOfFoldersContainingEachOtherEnds) {
  Add(0, 0, "root.txt", false, 1);
  Add(7, 1, "A", true, 6);  // A lies in 7, B lies in 6
  Add(6, 1, "B", true, 7);
  const uint32_t file = Add(6, 1, "f.txt", false, 60);
  FoundFileRecord record;
  ASSERT_EQ(store_.ReadRecord(file, record), kSuccess);
  std::vector<FoundFileRecord> chain;
  ASSERT_EQ(store_.GetFolderChain(record, chain), kSuccess);
  // From cluster 6 the walk goes to A, on to 7 and B, and then back to 6, which it has already
  // seen. It stops there with success, each folder named once.
  EXPECT_EQ(Names(chain), (std::vector<std::string>{"A", "B"}));
}

TEST(RelationTextTest, ParsesWholeAndCutEntries) {
  using Map = std::map<FolderKey, std::vector<uint32_t>>;
  // A cut entry keeps the ids read before the cut, and the last one counts even without its
  // bracket. An entry that yields no id adds no key. Text that is not a number ends its entry, so
  // "[1,x,3]" gives only 1. A key too large for 64 bits or an id too large for 32 (4294967296 is
  // 2^32) drops that entry here, and parsing goes on with the next. A repeated key adds to the
  // first.
  const struct {
    std::string text;
    Map expected;
  } cases[] = {
      {" | 0 - [1] | 4294967299 - [7,8,12]", {{0, {1}}, {4294967299ull, {7, 8, 12}}}},
      {" | 5 - [1,2,3", {{5, {1, 2, 3}}}},
      {" | 5 - [1,2,3] | 6 - [4,", {{5, {1, 2, 3}}, {6, {4}}}},
      {" | 5 - [1] | 6 - [", {{5, {1}}}},
      {" | 5 - [1] | 6 -", {{5, {1}}}},
      {" | 5 - [1] | 42", {{5, {1}}}},
      {" | 5 - [1] | ", {{5, {1}}}},
      {" | 5 - [1,x,3]", {{5, {1}}}},
      {" | 99999999999999999999999 - [1] | 2 - [9]", {{2, {9}}}},
      {" | 3 - [4294967296] | 2 - [9]", {{2, {9}}}},
      {" | 3 - [1] | 3 - [2]", {{3, {1, 2}}}},
      {"garbage without separators", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    Map parsed;
    ParseRelationText(c.text, parsed);
    EXPECT_EQ(parsed, c.expected) << '"' << c.text << '"';
  }
}

TEST(DirInfoTest, KeepsWholeEntriesAndTerminatesNames) {
  // Two whole entries and 100 spare bytes, which must be dropped. The names are filled to the last
  // byte, so the parser itself has to place the terminating zero.
  std::string bytes(2 * kDirInfoEntryBytes + 100, 'n');
  bytes[0] = 9;
  std::vector<DirInfoEntry> entries;
  ParseDirInfo(bytes, entries);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name[kRecordNameBytes - 1], '\0');
}

TEST_F(ResultStoreTest, CutRelationFileLoadsTheIdsBeforeTheCutAndIsRewrittenWhole) {
  AddSampleTree();
  store_.Close();
  const fs::path relation = folder_ / (std::string(kLog) + "_Relation");
  std::string text = ReadText(relation);
  ASSERT_EQ(text, " | 0 - [1,2,3] | 4294967301 - [4,5,6,7] | 8589934601 - [8]");
  // The file now ends inside the entry of Docs: the id 7 is followed by a blank instead of a
  // bracket, and the entry of Inner (2 * 4294967296 + 9) is gone.
  text = text.substr(0, text.find("6,7]")) + "6,7 trailing junk that the rewrite must not leave behind";
  test::WriteFileBytes(relation, std::vector<uint8_t>(text.begin(), text.end()));

  ASSERT_EQ(store_.OpenIn(folder_, kLog), kSuccess);
  std::vector<FoundFileRecord> docs;
  ASSERT_EQ(store_.ListFolder(5, 1, docs), kSuccess);
  EXPECT_EQ(Names(docs), (std::vector<std::string>{"broken.mp3", "Zebra.png", "Inner"}));
  ASSERT_EQ(store_.Flush(), kSuccess);
  // The new text is shorter than the file it replaces, so the old content has to be truncated and
  // not just overwritten. Inner's lost entry does not come back.
  EXPECT_EQ(ReadText(relation), " | 0 - [1,2,3] | 4294967301 - [4,5,6,7]");
}

TEST_F(ResultStoreTest, IdsBeyondTheRecordFileGiveAnErrorNotACrash) {
  // Closing comes first because Close writes the side files itself and would replace the text
  // prepared here. The record file is empty, so both ids lie beyond it.
  store_.Close();
  const std::string text = " | 0 - [1,99]";
  test::WriteFileBytes(folder_ / (std::string(kLog) + "_Relation"), std::vector<uint8_t>(text.begin(), text.end()));
  ASSERT_EQ(store_.OpenIn(folder_, kLog), kSuccess);
  std::vector<FoundFileRecord> out;
  EXPECT_EQ(store_.ListFolder(0, 0, out), kErrorInvalidParameter);
  uint32_t count = 0;
  EXPECT_EQ(store_.CountFolderFiles(0, 0, count), kErrorInvalidParameter);
}

TEST_F(ResultStoreTest, TornRecordTailIsOverwrittenByTheNextRecord) {
  store_.AppendRecord()->SetName("one");
  store_.AppendRecord()->SetName("two");
  store_.Close();
  std::vector<uint8_t> bytes = test::ReadFileBytes(folder_ / kLog);
  bytes.resize(bytes.size() + 100, 0xEE);  // half a record from an interrupted write
  test::WriteFileBytes(folder_ / kLog, bytes);

  ASSERT_EQ(store_.OpenIn(folder_, kLog), kSuccess);
  // Only whole records count. Record 3 then starts right after record 2, over the 100 stray bytes;
  // written behind them, it would be out of step with its id and the file would end 100 bytes too
  // long.
  EXPECT_EQ(store_.recordsAtOpen(), 2u);
  FoundFileRecord* r = store_.AppendRecord();
  EXPECT_EQ(uint32_t{r->recordId}, 3u);
  r->SetName("three");
  store_.Close();
  ASSERT_EQ(store_.OpenIn(folder_, kLog), kSuccess);
  FoundFileRecord back;
  ASSERT_EQ(store_.ReadRecord(3, back), kSuccess);
  EXPECT_EQ(back.Name(), "three");
  EXPECT_EQ(fs::file_size(folder_ / kLog), 3 * kRecordBytes);
}

TEST(ResultStoreOpenTest, OpensInTheCurrentScanFolderAndReportsFailures) {
  test::ScopedDataHome home;
  CScanResultStore store;
  ASSERT_EQ(store.Open("Fast_0_x"), kSuccess);
  // The record file and both side files exist as soon as the store is open, before anything is
  // appended.
  EXPECT_TRUE(fs::is_regular_file(ScanLogFolder() / "0" / "Fast_0_x"));
  EXPECT_TRUE(fs::is_regular_file(ScanLogFolder() / "0" / "Fast_0_x_Relation"));
  EXPECT_TRUE(fs::is_regular_file(ScanLogFolder() / "0" / "Fast_0_x_DirInfo"));

  // A path that leads through a regular file cannot be created, whatever rights the test runs
  // with.
  test::WriteFileBytes(home.path() / "plainfile", {1});
  CScanResultStore blocked;
  EXPECT_NE(blocked.OpenIn(home.path() / "plainfile" / "sub", "log"), kSuccess);
  EXPECT_FALSE(blocked.IsOpen());
  EXPECT_EQ(blocked.AppendRecord(), nullptr);
}

TEST(RecordOrderTest, FilesFirstThenNamesIgnoringAsciiCase) {
  auto make = [](const char* name, bool folder) {
    FoundFileRecord r = EmptyRecord();
    r.isFolder = folder;
    r.SetName(name);
    return r;
  };
  EXPECT_TRUE(RecordOrderLess(make("z.txt", false), make("a", true)));
  EXPECT_FALSE(RecordOrderLess(make("a", true), make("z.txt", false)));
  EXPECT_TRUE(RecordOrderLess(make("Apple", false), make("banana", false)));
  // When one name is the beginning of the other, the shorter comes first.
  EXPECT_TRUE(RecordOrderLess(make("abc", false), make("ABCD", false)));
  // Names that differ only in case are equal, and neither is less than the other, as std::sort
  // requires of a comparison.
  EXPECT_FALSE(RecordOrderLess(make("ABC", false), make("abc", false)));
}

}  // namespace
}  // namespace zelvo
