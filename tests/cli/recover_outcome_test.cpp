// What `zelvo recover` says it did against what it left on disk: the summary
// line, the JSON lines and the files in the destination agree, a file that
// two engines found is written once, and cut or failed copies never pass for
// good ones.
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <optional>
#include <sstream>

#include <sys/stat.h>

#include "tests/support/failing_medium.h"
#include "tests/support/image_tools.h"
#include "tests/support/media_samples.h"
#include "tests/support/cli_output.h"
#include "tests/support/test_support.h"

namespace zelvo {
namespace {
namespace fs = std::filesystem;

using test::JsonField;
using test::Lines;

// Photo bytes the listing keeps (a damaged photo is never listed).
std::vector<uint8_t> Jpeg(size_t length, uint32_t seed) { return test::JpegBytes(length, seed); }

struct RecoverReport {
  std::map<std::string, uint64_t> statusCounts;  // from the JSON lines
  uint64_t jsonBytes = 0;
  std::vector<std::string> json;
  uint64_t summary[3] = {};  // recovered, partial, failed
  uint64_t summaryBytes = 0;
  uint64_t overwritten = 0;  // from the "overwritten N:" line
  bool hasSummary = false;
};

RecoverReport ParseRecover(const std::string& output) {
  RecoverReport report;
  const std::regex summary(R"(recovered (\d+), partial (\d+), failed (\d+), .*\((\d+) bytes\))");
  const std::regex overwrittenLine(R"(^overwritten (\d+): )");
  for (const std::string& line : Lines(output)) {
    std::smatch match;
    if (!line.empty() && line[0] == '{') {
      report.json.push_back(line);
      ++report.statusCounts[JsonField(line, "status")];
      report.jsonBytes += std::stoull(JsonField(line, "bytes"));
    } else if (std::regex_search(line, match, summary)) {
      report.hasSummary = true;
      for (int i = 0; i < 3; ++i) report.summary[i] = std::stoull(match[i + 1].str());
      report.summaryBytes = std::stoull(match[4].str());
    } else if (std::regex_search(line, match, overwrittenLine)) {
      report.overwritten = std::stoull(match[1].str());
    }
  }
  return report;
}

// Regular files under `root` with their sizes.
std::map<fs::path, uint64_t> FilesUnder(const fs::path& root) {
  std::map<fs::path, uint64_t> files;
  if (!fs::exists(root)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) files[fs::relative(entry.path(), root)] = entry.file_size();
  }
  return files;
}

// The summary, the JSON lines (one per file) and the destination agree.
void ExpectReportMatchesDisk(const RecoverReport& report, const fs::path& out) {
  ASSERT_TRUE(report.hasSummary);
  uint64_t diskBytes = 0;
  for (const auto& [path, size] : FilesUnder(out)) diskBytes += size;
  EXPECT_EQ(report.summaryBytes, diskBytes);
  EXPECT_EQ(report.jsonBytes, diskBytes);
  EXPECT_EQ(report.summary[0], report.statusCounts.count("recovered") ? report.statusCounts.at("recovered") : 0);
  EXPECT_EQ(report.summary[1], report.statusCounts.count("partial") ? report.statusCounts.at("partial") : 0);
  EXPECT_EQ(report.summary[2], report.statusCounts.count("failed") ? report.statusCounts.at("failed") : 0);
  const uint64_t overwritten = report.statusCounts.count("overwritten") ? report.statusCounts.at("overwritten") : 0;
  EXPECT_EQ(report.overwritten, overwritten);
}

class RecoverOutcome : public testing::Test {
 protected:
  void SetUp() override {
    ZELVO_REQUIRE_TOOL("mkfs.fat");
    ZELVO_REQUIRE_TOOL("mcopy");
  }

  test::ToolResult Zelvo(std::vector<std::string> args) {
    args.insert(args.begin(), ZELVO_CLI_PATH);
    args.insert(args.begin(), {"env", "XDG_DATA_HOME=" + home_.path().string()});
    return test::RunTool(args);
  }

  test::ScopedDataHome home_;
  test::TempDir dir_;
};

// A deleted folder tree of a FAT32 card: the quick engine finds its files
// under their folder and the deep FAT engine again in a rebuilt folder.
TEST_F(RecoverOutcome, DeepRecoveryWritesEachFileOnceAndCountsItsBytes) {
  test::FatVolume volume{dir_ / "card.img"};
  ASSERT_TRUE(test::MakeFatImage(volume.image, {.fatBits = 32, .volumeBytes = 34 << 20, .sectorsPerCluster = 1}));
  ASSERT_TRUE(test::FatMakeDir(volume, "/DCIM"));
  ASSERT_TRUE(test::FatMakeDir(volume, "/DCIM/100CAM"));
  std::map<std::string, std::vector<uint8_t>> files;
  for (int i = 0; i < 4; ++i) {  // one 512-byte directory cluster
    const std::string name = "Holiday Photo " + std::to_string(i) + ".jpg";
    files[name] = Jpeg(3000 + 1700 * i, 40 + i);
    ASSERT_TRUE(test::FatWriteFile(volume, "/DCIM/100CAM/" + name, files[name]));
  }
  ASSERT_TRUE(test::FatDeleteTree(volume, "/DCIM"));

  const fs::path out = dir_ / "out";
  const test::ToolResult run =
      Zelvo({"recover", volume.image.string(), "--deep", "--restart", "--json", "--to", out.string()});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const RecoverReport report = ParseRecover(run.output);
  ExpectReportMatchesDisk(report, out);
  EXPECT_EQ(report.summary[0], files.size()) << run.output;
  EXPECT_EQ(report.json.size(), files.size()) << run.output;
  const std::map<fs::path, uint64_t> written = FilesUnder(out);
  EXPECT_EQ(written.size(), files.size());
  for (const auto& [name, bytes] : files) {
    EXPECT_EQ(test::ReadFileBytes(out / "photo" / name), bytes) << name;
  }
}

// A deleted file whose clusters went to a file written after it.
TEST_F(RecoverOutcome, AnOverwrittenFileIsListedAsSuchAndStillCopied) {
  test::FatVolume volume{dir_ / "card.img"};
  ASSERT_TRUE(test::MakeFatImage(volume.image, {.fatBits = 32, .volumeBytes = 34 << 20, .sectorsPerCluster = 1}));
  const std::vector<uint8_t> lost = Jpeg(6000, 7), kept = Jpeg(4000, 8), live = Jpeg(5000, 9);
  ASSERT_TRUE(test::FatMakeDir(volume, "/DCIM"));
  ASSERT_TRUE(test::FatWriteFile(volume, "/DCIM/Lost Photo.jpg", lost));
  ASSERT_TRUE(test::FatWriteFile(volume, "/DCIM/Kept Photo.jpg", kept));
  // The rest of the card is full, so the next file takes the freed clusters.
  const test::ToolResult info = test::RunTool({"minfo", "-i", volume.image.string(), "::"});
  std::smatch free;
  const std::regex freeClusters(R"(free clusters=(\d+))");
  ASSERT_TRUE(std::regex_search(info.output, free, freeClusters)) << info.output;
  ASSERT_TRUE(test::FatWriteFile(volume, "/filler.bin", std::vector<uint8_t>((std::stoull(free[1].str()) - 1) * 512, 0x5A)));
  ASSERT_TRUE(test::FatDelete(volume, "/DCIM/Lost Photo.jpg"));
  ASSERT_TRUE(test::FatWriteFile(volume, "/New Photo.jpg", live));

  const test::ToolResult scan = Zelvo({"scan", volume.image.string(), "--json"});
  ASSERT_EQ(scan.exitCode, 0) << scan.output;
  std::string lostLine;
  for (const std::string& line : Lines(scan.output)) {
    if (line.find("Lost Photo.jpg") != std::string::npos) lostLine = line;
  }
  EXPECT_EQ(JsonField(lostLine, "state"), "overwritten") << scan.output;

  ASSERT_TRUE(test::FatDelete(volume, "/DCIM/Kept Photo.jpg"));
  const fs::path out = dir_ / "out";
  const test::ToolResult run = Zelvo({"recover", volume.image.string(), "--json", "--to", out.string()});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  ExpectReportMatchesDisk(ParseRecover(run.output), out);
  EXPECT_EQ(test::ReadFileBytes(out / "photo/Kept Photo.jpg"), kept);
  // Copied when asked (its own clusters are partly another file's now),
  // under a name that says so, and counted apart.
  size_t lostCopies = 0;
  for (const auto& [path, size] : FilesUnder(out)) lostCopies += path.string().rfind("photo/Lost Photo", 0) == 0;
  EXPECT_EQ(lostCopies, 1u);
  EXPECT_TRUE(fs::exists(out / "photo/Lost Photo (overwritten).jpg") ||
              fs::exists(out / "photo/Lost Photo (overwritten) (incomplete).jpg"));
  EXPECT_NE(run.output.find("recovered 1, partial 0, failed 0"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("overwritten 1:"), std::string::npos) << run.output;

  // --skip-overwritten leaves it out.
  const fs::path skipped = dir_ / "skipped";
  const test::ToolResult without =
      Zelvo({"recover", volume.image.string(), "--skip-overwritten", "--to", skipped.string()});
  ASSERT_EQ(without.exitCode, 0) << without.output;
  EXPECT_EQ(test::ReadFileBytes(skipped / "photo/Kept Photo.jpg"), kept);
  for (const auto& [path, size] : FilesUnder(skipped)) EXPECT_EQ(path.string().find("Lost Photo"), std::string::npos);
  EXPECT_EQ(without.output.find("overwritten 1:"), std::string::npos) << without.output;
}

// The same on NTFS: clusters of a deleted file's runs that $Bitmap gives to
// a live file make it overwritten.
TEST_F(RecoverOutcome, AnOverwrittenNtfsFileIsListedAsSuch) {
  ZELVO_REQUIRE_TOOL("mkntfs");
  const fs::path image = dir_ / "ntfs.img";
  ASSERT_TRUE(test::MakeNtfsImage(image, {.volumeBytes = 8 << 20}));
  {
    std::optional<test::NtfsMount> mount;
    ZELVO_MOUNT_NTFS(mount, image, dir_ / "mnt");
    test::WriteFileBytes(mount->Dir() / "Lost Photo.jpg", Jpeg(60000, 41));
    test::WriteFileBytes(mount->Dir() / "Kept Photo.jpg", Jpeg(30000, 42));
    // Fill the volume, so the next file can only take the freed clusters.
    const fs::space_info space = fs::space(mount->Dir());
    test::WriteFileBytes(mount->Dir() / "filler.bin", std::vector<uint8_t>(space.available - 64 * 1024, 0x5A));
    fs::remove(mount->Dir() / "Lost Photo.jpg");
    fs::remove(mount->Dir() / "Kept Photo.jpg");
    test::WriteFileBytes(mount->Dir() / "New Photo.jpg", Jpeg(80000, 43));
    ASSERT_TRUE(mount->Unmount());
  }
  const test::ToolResult scan = Zelvo({"scan", image.string(), "--json"});
  ASSERT_EQ(scan.exitCode, 0) << scan.output;
  std::map<std::string, std::string> states;
  for (const std::string& line : Lines(scan.output)) {
    if (!line.empty() && line[0] == '{') states[JsonField(line, "name")] = JsonField(line, "state");
  }
  EXPECT_EQ(states["Lost Photo.jpg"], "overwritten") << scan.output;
  EXPECT_EQ(states["Kept Photo.jpg"], "overwritten") << scan.output;
}

// An NTFS image cut short inside a deleted file's data: the file is listed
// damaged and its copy keeps what is there, named as incomplete.
TEST_F(RecoverOutcome, AFileOfACutNtfsImageIsDamagedAndItsCopyIncomplete) {
  ZELVO_REQUIRE_TOOL("mkntfs");
  const fs::path image = dir_ / "ntfs.img";
  ASSERT_TRUE(test::MakeNtfsImage(image, {.volumeBytes = 8 << 20}));
  const std::vector<uint8_t> clip = test::PatternBytes(200000, 51);
  {
    std::optional<test::NtfsMount> mount;
    ZELVO_MOUNT_NTFS(mount, image, dir_ / "mnt");
    fs::create_directory(mount->Dir() / "Trip");
    test::WriteFileBytes(mount->Dir() / "Trip/Long Notes.txt", clip);
    fs::remove_all(mount->Dir() / "Trip");
    ASSERT_TRUE(mount->Unmount());
  }
  const test::ToolResult whole = Zelvo({"scan", image.string(), "--json"});
  ASSERT_NE(whole.output.find(R"("name":"Long Notes.txt")"), std::string::npos) << whole.output;
  EXPECT_NE(whole.output.find(R"("state":"good")"), std::string::npos) << whole.output;
  std::vector<uint8_t> bytes = test::ReadFileBytes(image);
  const auto at = std::search(bytes.begin(), bytes.end(), clip.begin(), clip.begin() + 4096);
  ASSERT_NE(at, bytes.end());
  const size_t start = static_cast<size_t>(at - bytes.begin());
  ASSERT_GT(start, 1u << 20);  // the file system's records lie before the data
  bytes.resize(start + 65536);
  test::WriteFileBytes(image, bytes);

  const fs::path out = dir_ / "out";
  const test::ToolResult run = Zelvo({"recover", image.string(), "--json", "--to", out.string(), "--ext", "txt"});
  const RecoverReport report = ParseRecover(run.output);
  ExpectReportMatchesDisk(report, out);
  ASSERT_EQ(report.json.size(), 1u) << run.output;
  EXPECT_EQ(JsonField(report.json[0], "state"), "damaged");
  EXPECT_EQ(JsonField(report.json[0], "status"), "partial");
  EXPECT_EQ(test::ReadFileBytes(out / "document/Long Notes (incomplete).txt"),
            std::vector<uint8_t>(clip.begin(), clip.begin() + 65536));

  // Picked through its folder, the file has its own line and `short:` line.
  std::string folderId;
  for (const std::string& line : Lines(Zelvo({"scan", image.string(), "--json"}).output)) {
    if (JsonField(line, "name") == "Trip") folderId = JsonField(line, "id");
  }
  ASSERT_FALSE(folderId.empty()) << whole.output;
  const fs::path byFolder = dir_ / "by-folder";
  const test::ToolResult folderRun = Zelvo({"recover", image.string(), "--json", "--to", byFolder.string(), "--id", folderId});
  const RecoverReport folderReport = ParseRecover(folderRun.output);
  ExpectReportMatchesDisk(folderReport, byFolder);
  ASSERT_EQ(folderReport.json.size(), 1u) << folderRun.output;
  EXPECT_EQ(JsonField(folderReport.json[0], "name"), "Long Notes.txt");
  EXPECT_EQ(JsonField(folderReport.json[0], "status"), "partial");
  EXPECT_NE(folderRun.output.find("short: " + (byFolder / "others/Trip/Long Notes (incomplete).txt").string() +
                                  " (65536 of 200000 bytes)"),
            std::string::npos)
      << folderRun.output;
}

// MFT records that cannot be read: a recovery whose scan did not complete
// fails (exit 1) whether it found nothing or copied what it did find, and
// never says that the scan found no files.
TEST_F(RecoverOutcome, ARecoveryAfterAFailedScanFails) {
  ZELVO_REQUIRE_TOOL("mkntfs");
  const fs::path image = dir_ / "ntfs.img";
  ASSERT_TRUE(test::MakeNtfsImage(image, {.volumeBytes = 8 << 20}));
  {
    std::optional<test::NtfsMount> mount;
    ZELVO_MOUNT_NTFS(mount, image, dir_ / "mnt");
    for (const char* name : {"aaaa.txt", "bbbb.txt", "cccc.txt"}) {
      test::WriteFileBytes(mount->Dir() / name, test::PatternBytes(9000, name[0]));
      fs::remove(mount->Dir() / name);
    }
    ASSERT_TRUE(mount->Unmount());
  }
  // Where the record of "bbbb.txt" lies (its name is stored in UTF-16).
  const std::vector<uint8_t> bytes = test::ReadFileBytes(image);
  const std::string wide("b\0b\0b\0b\0.\0t\0x\0t\0", 16);
  const auto name = std::search(bytes.begin(), bytes.end(), wide.begin(), wide.end());
  ASSERT_NE(name, bytes.end());
  const uint64_t record = static_cast<uint64_t>(name - bytes.begin()) / 1024 * 1024;
  const uint64_t mftStart = 4 * 4096;  // mkntfs places $MFT at cluster 4 of small volumes; files from record 16
  struct Case {
    const char* what;
    test::FailingRange bad;
    const char* says;
  };
  const Case cases[] = {
      {"one record", {record, 1024}, "zelvo recover: scan: "},
      {"every file's record", {mftStart + 16 * 1024, 240 * 1024}, "nothing recovered: the scan did not complete"},
  };
  for (const Case& c : cases) {
    std::optional<test::FailingMediumMount> failing;
    ZELVO_MOUNT_FAILING_MEDIUM(failing, image, test::FailurePlan{{c.bad}, {}});
    const fs::path out = dir_ / c.what;
    const test::ToolResult run = Zelvo({"recover", failing->File().string(), "--to", out.string()});
    EXPECT_EQ(run.exitCode, 1) << c.what << "\n" << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << c.what << "\n" << run.output;
    EXPECT_EQ(run.output.find("found no files"), std::string::npos) << c.what << "\n" << run.output;
  }
}

// A card image cut short in the middle of a deleted video: the video is
// listed damaged, and its copy keeps what the image holds under a name that
// says so.
// A whole copy of a file whose own name says " (incomplete)" is whole:
// the copy, not the name, tells a short one.
TEST_F(RecoverOutcome, AWholeCopyNamedIncompleteCountsAsRecovered) {
  test::FatVolume volume{dir_ / "card.img"};
  ASSERT_TRUE(test::MakeFatImage(volume.image, {.fatBits = 16, .volumeBytes = 8 << 20, .sectorsPerCluster = 1}));
  const std::vector<uint8_t> note = test::PatternBytes(3000, 61);
  ASSERT_TRUE(test::FatWriteFile(volume, "/notes (incomplete).txt", note));
  ASSERT_TRUE(test::FatDelete(volume, "/notes (incomplete).txt"));
  const fs::path out = dir_ / "out";
  const test::ToolResult run = Zelvo({"recover", volume.image.string(), "--json", "--to", out.string()});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  const RecoverReport report = ParseRecover(run.output);
  ASSERT_EQ(report.json.size(), 1u) << run.output;
  EXPECT_EQ(JsonField(report.json[0], "status"), "recovered") << run.output;
  EXPECT_EQ(run.output.find("short: "), std::string::npos) << run.output;
  EXPECT_EQ(test::ReadFileBytes(out / "document" / "notes (incomplete).txt"), note);
}

TEST_F(RecoverOutcome, AShortCopyKeepsWhatWasReadUnderAnIncompleteName) {
  if (const std::string why = test::MediaToolsUnavailable(); !why.empty()) GTEST_SKIP() << why;
  const test::MediaSample* clip = nullptr;
  for (const test::MediaSample& sample : test::MediaSamples()) {
    if (sample.extension == "mp4") clip = &sample;
  }
  ASSERT_NE(clip, nullptr);
  ASSERT_GT(clip->bytes.size(), 4096u);
  test::FatVolume volume{dir_ / "card.img"};
  ASSERT_TRUE(test::MakeFatImage(volume.image, {.fatBits = 16, .volumeBytes = 8 << 20, .sectorsPerCluster = 1}));
  ASSERT_TRUE(test::FatWriteFile(volume, "/Holiday Clip.mp4", clip->bytes));
  ASSERT_TRUE(test::FatDelete(volume, "/Holiday Clip.mp4"));
  std::vector<uint8_t> image = test::ReadFileBytes(volume.image);
  const auto at = std::search(image.begin(), image.end(), clip->bytes.begin(), clip->bytes.begin() + 512);
  ASSERT_NE(at, image.end());
  const size_t start = static_cast<size_t>(at - image.begin());
  const size_t kept = (clip->bytes.size() / 2) / 512 * 512;
  image.resize(start + kept);
  test::WriteFileBytes(volume.image, image);

  const test::ToolResult scan = Zelvo({"scan", volume.image.string(), "--json"});
  ASSERT_EQ(scan.exitCode, 0) << scan.output;
  EXPECT_NE(scan.output.find(R"("name":"Holiday Clip.mp4")"), std::string::npos) << scan.output;
  EXPECT_NE(scan.output.find(R"("state":"damaged")"), std::string::npos) << scan.output;

  const fs::path out = dir_ / "out";
  const test::ToolResult run = Zelvo({"recover", volume.image.string(), "--json", "--to", out.string()});
  const RecoverReport report = ParseRecover(run.output);
  ExpectReportMatchesDisk(report, out);
  ASSERT_EQ(report.json.size(), 1u) << run.output;
  EXPECT_EQ(JsonField(report.json[0], "status"), "partial");
  EXPECT_EQ(JsonField(report.json[0], "destination"), (out / "video/Holiday Clip (incomplete).mp4").string());
  EXPECT_EQ(report.summary[1], 1u);
  const std::vector<uint8_t> copied = test::ReadFileBytes(out / "video/Holiday Clip (incomplete).mp4");
  EXPECT_EQ(copied, std::vector<uint8_t>(clip->bytes.begin(), clip->bytes.begin() + kept));
  EXPECT_FALSE(fs::exists(out / "video/Holiday Clip.mp4"));
}

// A destination that takes no file larger than 4 KiB (a full card): the
// copies that do not fit fail and leave nothing, not even a cut file.
TEST_F(RecoverOutcome, AFailedCopyLeavesNothing) {
  test::FatVolume volume{dir_ / "card.img"};
  ASSERT_TRUE(test::MakeFatImage(volume.image, {.fatBits = 16, .volumeBytes = 8 << 20, .sectorsPerCluster = 1}));
  const std::vector<uint8_t> small = Jpeg(3000, 21), large = Jpeg(20000, 22);
  ASSERT_TRUE(test::FatWriteFile(volume, "/Small Photo.jpg", small));
  ASSERT_TRUE(test::FatWriteFile(volume, "/Large Photo.jpg", large));
  ASSERT_TRUE(test::FatDelete(volume, "/Small Photo.jpg"));
  ASSERT_TRUE(test::FatDelete(volume, "/Large Photo.jpg"));

  const fs::path out = dir_ / "out";
  // Writes past the limit fail with "file too large" instead of a signal.
  const test::ToolResult run = test::RunTool(
      {"env", "XDG_DATA_HOME=" + home_.path().string(), "sh", "-c", "trap '' XFSZ; ulimit -f 8; exec \"$@\"", "sh",
       ZELVO_CLI_PATH, "recover", volume.image.string(), "--json", "--to", out.string()});
  EXPECT_NE(run.exitCode, 0) << run.output;
  const RecoverReport report = ParseRecover(run.output);
  ExpectReportMatchesDisk(report, out);
  EXPECT_EQ(report.summary[0], 1u) << run.output;
  EXPECT_EQ(report.summary[2], 1u) << run.output;
  const std::map<fs::path, uint64_t> files = FilesUnder(out);
  ASSERT_EQ(files.size(), 1u) << run.output;
  EXPECT_EQ(test::ReadFileBytes(out / "photo/Small Photo.jpg"), small);
}

// A deleted folder whose directory takes several clusters, with the files'
// data between them: every file comes back, as many as a peer tool finds.
TEST_F(RecoverOutcome, ADeletedFolderIsReadThroughAllItsDirectoryClusters) {
  test::FatVolume volume{dir_ / "card.img"};
  ASSERT_TRUE(test::MakeFatImage(volume.image, {.fatBits = 32, .volumeBytes = 34 << 20, .sectorsPerCluster = 1}));
  ASSERT_TRUE(test::FatMakeDir(volume, "/DCIM"));
  std::map<std::string, std::vector<uint8_t>> files;
  for (int i = 1; i <= 40; ++i) {
    const std::string name = "Holiday picture " + std::to_string(i) + ".jpg";
    files[name] = Jpeg(1000 + 37 * i, 100 + i);
    ASSERT_TRUE(test::FatWriteFile(volume, "/DCIM/" + name, files[name]));
  }
  ASSERT_TRUE(test::FatDeleteTree(volume, "/DCIM"));

  const fs::path out = dir_ / "out";
  const test::ToolResult run = Zelvo({"recover", volume.image.string(), "--json", "--to", out.string()});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  ExpectReportMatchesDisk(ParseRecover(run.output), out);
  EXPECT_EQ(FilesUnder(out).size(), files.size());
  for (const auto& [name, bytes] : files) EXPECT_EQ(test::ReadFileBytes(out / "photo" / name), bytes) << name;

  if (!test::HaveTool("tsk_recover")) GTEST_SKIP() << "tsk_recover not installed: no peer count to compare";
  const fs::path peer = dir_ / "peer";
  test::RunToolOrFail({"tsk_recover", volume.image.string(), peer.string()});
  EXPECT_EQ(FilesUnder(peer).size(), FilesUnder(out).size());
}

// Long names up to the longest a FAT volume holds (20 long-name parts)
// come back whole instead of as the short alias.
TEST_F(RecoverOutcome, LongNamesOfUpTo255CharactersAreKept) {
  test::FatVolume volume{dir_ / "card.img"};
  ASSERT_TRUE(test::MakeFatImage(volume.image, {.fatBits = 16, .volumeBytes = 8 << 20, .sectorsPerCluster = 1}));
  std::vector<std::string> names;
  for (const size_t length : {200, 247, 248, 251, 255}) {
    std::string name = "Long name " + std::to_string(length) + " ";
    name += std::string(length - name.size() - 4, 'x') + ".jpg";
    ASSERT_EQ(name.size(), length);
    names.push_back(name);
    ASSERT_TRUE(test::FatWriteFile(volume, "/" + name, Jpeg(700, static_cast<uint32_t>(length))));
  }
  // Live entries in a deleted folder keep their long-name parts as written.
  const std::string inFolder = names.back().substr(0, 250) + ".mp4";
  ASSERT_TRUE(test::FatMakeDir(volume, "/KEEP"));
  ASSERT_TRUE(test::FatWriteFile(volume, "/KEEP/" + inFolder, test::PatternBytes(900, 5)));
  for (const std::string& name : names) ASSERT_TRUE(test::FatDelete(volume, "/" + name));
  std::vector<uint8_t> image = test::ReadFileBytes(volume.image);
  const std::string shortName = "KEEP       ";
  const auto entry = std::search(image.begin(), image.end(), shortName.begin(), shortName.end());
  ASSERT_NE(entry, image.end());
  *entry = 0xE5;  // only the folder's own entry is deleted
  test::WriteFileBytes(volume.image, image);
  names.push_back(inFolder);
  const test::ToolResult scan = Zelvo({"scan", volume.image.string(), "--json"});
  ASSERT_EQ(scan.exitCode, 0) << scan.output;
  for (const std::string& name : names) {
    EXPECT_NE(scan.output.find("\"name\":\"" + name + "\""), std::string::npos) << name.size() << "\n" << scan.output;
  }
}

// Volumes with 4096-byte sectors, reformatted: the deep scan rebuilds their
// files in the volume's own sectors and carves a video from the free space.
class FourKiBSectors : public RecoverOutcome {
 protected:
  // Deep-recovers `image` and checks that every file of `files` came back
  // byte for byte below `out`, and the video laid into the free space too.
  void ExpectDeepRecovery(const fs::path& image, const std::map<std::string, std::vector<uint8_t>>& files,
                          const test::MediaSample& clip) {
    const fs::path out = dir_ / ("out-" + image.stem().string());
    const test::ToolResult run =
        Zelvo({"recover", image.string(), "--deep", "--restart", "--json", "--to", out.string()});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    ExpectReportMatchesDisk(ParseRecover(run.output), out);
    for (const auto& [name, bytes] : files) EXPECT_EQ(test::ReadFileBytes(out / "photo" / name), bytes) << name;
    bool carved = false;
    for (const auto& [path, size] : FilesUnder(out)) {
      if (path.string().rfind("video/", 0) == 0) carved = carved || test::ReadFileBytes(out / path) == clip.bytes;
    }
    EXPECT_TRUE(carved) << run.output;
  }

  // Writes the clip at a 4096-byte boundary of the last MiB of the image.
  static void LayClip(const fs::path& image, const test::MediaSample& clip) {
    const uint64_t size = fs::file_size(image);
    const uint64_t at = (size - (1 << 20)) / 4096 * 4096;
    ASSERT_LT(at + clip.bytes.size(), size);
    std::fstream file(image, std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(static_cast<std::streamoff>(at));
    file.write(reinterpret_cast<const char*>(clip.bytes.data()), static_cast<std::streamsize>(clip.bytes.size()));
    ASSERT_TRUE(file.good());
  }

  const test::MediaSample* Clip() {
    for (const test::MediaSample& sample : test::MediaSamples()) {
      if (sample.extension == "mp4" && sample.exactLength) return &sample;
    }
    return nullptr;
  }
};

TEST_F(FourKiBSectors, ReformattedFat32IsRebuiltAndCarved) {
  if (const std::string why = test::MediaToolsUnavailable(); !why.empty()) GTEST_SKIP() << why;
  const test::MediaSample* clip = Clip();
  ASSERT_NE(clip, nullptr);
  test::FatVolume volume{dir_ / "fat4k.img"};
  const test::FatImageOptions options{.fatBits = 32, .volumeBytes = 300 << 20, .sectorSize = 4096, .sectorsPerCluster = 1};
  ASSERT_TRUE(test::MakeFatImage(volume.image, options));
  ASSERT_TRUE(test::FatMakeDir(volume, "/DCIM"));
  std::map<std::string, std::vector<uint8_t>> files;
  for (int i = 1; i <= 3; ++i) {
    const std::string name = "Beach picture " + std::to_string(i) + ".jpg";
    files[name] = Jpeg(20000 + 3000 * i, 200 + i);
    ASSERT_TRUE(test::FatWriteFile(volume, "/DCIM/" + name, files[name]));
  }
  ASSERT_TRUE(test::MakeFatImage(volume.image, options));  // reformatted
  LayClip(volume.image, *clip);
  ExpectDeepRecovery(volume.image, files, *clip);
}

TEST_F(FourKiBSectors, ReformattedNtfsIsRebuiltAndCarved) {
  if (const std::string why = test::MediaToolsUnavailable(); !why.empty()) GTEST_SKIP() << why;
  ZELVO_REQUIRE_TOOL("mkntfs");
  const test::MediaSample* clip = Clip();
  ASSERT_NE(clip, nullptr);
  const fs::path image = dir_ / "ntfs4k.img";
  const test::NtfsImageOptions options{.volumeBytes = 16 << 20, .sectorSize = 4096};
  ASSERT_TRUE(test::MakeNtfsImage(image, options));
  std::map<std::string, std::vector<uint8_t>> files;
  {
    std::optional<test::NtfsMount> mount;
    ZELVO_MOUNT_NTFS(mount, image, dir_ / "mnt");
    fs::create_directories(mount->Dir() / "Trip");
    for (int i = 1; i <= 2; ++i) {
      const std::string name = "Trip picture " + std::to_string(i) + ".jpg";
      files[name] = Jpeg(50000 + 3000 * i, 300 + i);
      test::WriteFileBytes(mount->Dir() / "Trip" / name, files[name]);
    }
    ASSERT_TRUE(mount->Unmount());
  }
  ASSERT_TRUE(test::MakeNtfsImage(image, options));  // reformatted
  LayClip(image, *clip);
  ExpectDeepRecovery(image, files, *clip);
}

// A small card with a deleted folder of two photos and a deleted video.
class RecoverOptions : public RecoverOutcome {
 protected:
  void SetUp() override {
    RecoverOutcome::SetUp();
    if (IsSkipped()) return;
    volume_.image = dir_ / "card.img";
    ASSERT_TRUE(test::MakeFatImage(volume_.image, {.fatBits = 16, .volumeBytes = 8 << 20, .sectorsPerCluster = 1}));
    ASSERT_TRUE(test::FatMakeDir(volume_, "/Trip"));
    ASSERT_TRUE(test::FatWriteFile(volume_, "/Trip/Beach Photo.jpg", Jpeg(3000, 31)));
    ASSERT_TRUE(test::FatWriteFile(volume_, "/Trip/Hill Photo.jpg", Jpeg(5000, 32)));
    ASSERT_TRUE(test::FatWriteFile(volume_, "/Old Clip.mp4", test::PatternBytes(7000, 33)));
    ASSERT_TRUE(test::FatDeleteTree(volume_, "/Trip"));
    ASSERT_TRUE(test::FatDelete(volume_, "/Old Clip.mp4"));
  }

  // The id the listing gives the record named `name`, as it prints it.
  std::string IdOf(const std::vector<std::string>& scanArgs, const std::string& name) {
    const test::ToolResult scan = Zelvo(scanArgs);
    for (const std::string& line : Lines(scan.output)) {
      if (line.find("\"name\":\"" + name + "\"") != std::string::npos) return JsonField(line, "id");
    }
    ADD_FAILURE() << name << " not listed:\n" << scan.output;
    return "";
  }

  test::FatVolume volume_;
};

TEST_F(RecoverOptions, EveryMistakeGetsItsOwnMessageAndExitCode) {
  const std::string image = volume_.image.string(), out = (dir_ / "out").string();
  const fs::path aFile = dir_ / "a-file";
  test::WriteFileBytes(aFile, {1, 2, 3});
  const fs::path fifo = dir_ / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string says;
  };
  const Case cases[] = {
      {{"recover", image, "--to", out, "--id", "999999"}, 5, "no found file has id 999999"},
      {{"recover", image, "--to", out, "--id", "d1"}, 2, "is from a deep scan; add --deep"},
      {{"recover", image, "--to", out, "--deep", "--id", "1"}, 2, "deep scan's ids start with d"},
      {{"recover", image, "--to", out, "--types", "audio"}, 6, "no found file matches"},
      {{"recover", image, "--to", out, "--id", "1", "--types", "photo"}, 2, "cannot narrow it"},
      {{"recover", image, "--to", aFile.string()}, 4, "is not a folder"},
      {{"scan", image, "--resume"}, 2, "add --deep"},
      {{"scan", image, "--deep", "--resume", "--restart"}, 2, "cannot be used together"},
      {{"recover", image, "--to", out, "--restart"}, 2, "add --deep"},
      {{"scan", dir_.path().string()}, 3, "is a folder, not a medium"},
      {{"scan", "/dev/null"}, 3, "character device"},
      {{"scan", "/dev/zero"}, 3, "character device"},
      {{"scan", fifo.string()}, 3, "pipe"},
      {{"scan", (dir_ / "missing.img").string()}, 3, "no such file, disk or volume"},
      {{"scan", "disk97"}, 3, "no such file, disk or volume; see `zelvo media`"},
      {{"--version"}, 0, "zelvo 0."},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& arg : c.args) shown += arg + " ";
    SCOPED_TRACE(shown);
    const test::ToolResult run = Zelvo(c.args);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
  }
  EXPECT_FALSE(fs::exists(out));  // none of them wrote anything

  // A state folder that cannot be written is named, not blamed on the
  // image; a deep scan keeps its logs elsewhere, and a --state folder that
  // cannot be written stops the command.
  const fs::path blocked = dir_ / "blocked";
  test::WriteFileBytes(blocked, {0});  // a file where the folder should be
  for (const char* verb : {"scan", "recover"}) {
    std::vector<std::string> args = {"env", "XDG_DATA_HOME=" + blocked.string(), ZELVO_CLI_PATH, verb, image, "--deep",
                                     "--restart"};
    if (std::string(verb) == "recover") args.insert(args.end(), {"--to", out});
    const test::ToolResult run = test::RunTool(args);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("the state folder " + blocked.string() + "/ZelvoVideoRecovery cannot be written; "
                              "this scan keeps its logs in"),
              std::string::npos)
        << run.output;
    args = {ZELVO_CLI_PATH, verb, image, "--state", (blocked / "s").string()};
    if (std::string(verb) == "recover") args.insert(args.end(), {"--to", out});
    const test::ToolResult chosen = test::RunTool(args);
    EXPECT_EQ(chosen.exitCode, 8) << chosen.output;
    EXPECT_NE(chosen.output.find("cannot write the state folder " + (blocked / "s").string()), std::string::npos)
        << chosen.output;
  }
}

// Deep ids carry a "d": the id a deep listing shows picks the same file in a
// deep recovery, and a quick recovery refuses it.
TEST_F(RecoverOptions, IdsPickTheFileTheirOwnKindOfScanListed) {
  const std::string image = volume_.image.string();
  const std::string deepId = IdOf({"scan", image, "--deep", "--restart", "--json"}, "Old Clip.mp4");
  ASSERT_EQ(deepId[0], 'd');
  const fs::path out = dir_ / "deep";
  const test::ToolResult run =
      Zelvo({"recover", image, "--deep", "--json", "--to", out.string(), "--id", deepId});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(FilesUnder(out), (std::map<fs::path, uint64_t>{{"video/Old Clip.mp4", 7000}}));
  const test::ToolResult quick = Zelvo({"recover", image, "--to", (dir_ / "quick").string(), "--id", deepId});
  EXPECT_EQ(quick.exitCode, 2) << quick.output;
  EXPECT_FALSE(fs::exists(dir_ / "quick"));
}

// A folder id counts every file it brings back.
TEST_F(RecoverOptions, AFolderIdCountsItsFiles) {
  const std::string folderId = IdOf({"scan", volume_.image.string(), "--json"}, "Trip");
  const fs::path out = dir_ / "out";
  const test::ToolResult run = Zelvo({"recover", volume_.image.string(), "--json", "--to", out.string(), "--id", folderId});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const RecoverReport report = ParseRecover(run.output);
  EXPECT_EQ(report.summary[0], 2u) << run.output;
  EXPECT_EQ(FilesUnder(out).size(), 2u);
  uint64_t diskBytes = 0;
  for (const auto& [path, size] : FilesUnder(out)) diskBytes += size;
  EXPECT_EQ(report.summaryBytes, diskBytes);
  EXPECT_EQ(report.jsonBytes, diskBytes);
}

}  // namespace
}  // namespace zelvo
