// `zelvo scan --deep` and the question about an interrupted deep scan: on a
// terminal, through --resume / --restart, and without either.
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <cstdio>

#include "cli/deep_resume.h"
#include "engines/api/engine_factory.h"
#include "engines/deep/deep_coordinator.h"
#include "engines/deep/saved_scans.h"
#include "tests/support/cli_output.h"
#include "tests/support/image_tools.h"
#include "tests/support/media_samples.h"
#include "tests/support/test_support.h"

namespace zelvo {
namespace {

namespace fs = std::filesystem;


// Checks how a saved deep scan is picked up again, both by running the command line as a child
// process and by calling the engine and the resume question in-process. Each test scans the raw
// image that the fixture builds. A scan stopped on purpose, or one run to its end, leaves saved
// state in the current data home, and the next scan of the same image finds it there. That state
// is shared between the child process and the test, so a case that counts saved scans or scan
// numbers first opens a data home of its own.
struct CliRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// The shell receives the program path as $0 and the arguments as "$@", so they need no quoting,
// and exec makes the exit code the program's own. Stderr goes to a file named through the
// environment, which keeps `out` free of messages and lets two listings be compared byte for byte.
// Each call overwrites the same file in `scratch`.
CliRun RunZelvo(const std::vector<std::string>& args, const test::TempDir& scratch) {
  const fs::path errFile = scratch / "stderr.txt";
  std::vector<std::string> argv = {"sh", "-c", "exec \"$0\" \"$@\" 2>\"$ERRFILE\"", ZELVO_CLI_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  setenv("ERRFILE", errFile.c_str(), 1);
  const test::ToolResult run = test::RunTool(argv);
  const std::vector<uint8_t> err = test::ReadFileBytes(errFile);
  return {run.exitCode, run.output, std::string(err.begin(), err.end())};
}

// Counts newline characters, so a last line without one is not counted.
size_t JsonLines(const std::string& out) { return static_cast<size_t>(std::count(out.begin(), out.end(), '\n')); }

// The question a terminal is asked about the saved deep scan of `image`
// (answered with Enter).
std::string AskAboutTheSavedScan(const fs::path& image) {
  auto engine = CreateEngineForImage(image, 'Z', ScanKind::kDeep);
  int master = -1, slave = -1;
  if (engine == nullptr || openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return "";
  EXPECT_EQ(write(master, "\n", 1), 1);
  std::FILE* in = fdopen(slave, "r");
  std::FILE* out = std::tmpfile();
  EXPECT_TRUE(cli::SettleSavedScan(*engine, cli::ResumeChoice::kAsk, in, out));
  std::fclose(in);
  close(master);
  std::rewind(out);
  char asked[300] = {};
  const bool read = std::fgets(asked, sizeof asked, out) != nullptr;
  std::fclose(out);
  return read ? asked : "";
}

class DeepScanCli : public testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = test::MediaToolsUnavailable(); !why.empty()) GTEST_SKIP() << why;
    // The medium starts with 64 KiB (128 * 512) of zeros. The samples are then laid twice with
    // different last arguments, and 300 KiB of pattern bytes follow them.
    std::vector<uint8_t> bytes(128 * 512, 0);
    std::vector<const test::MediaSample*> samples;
    for (const test::MediaSample& sample : test::MediaSamples()) samples.push_back(&sample);
    test::LaySamples(bytes, bytes.size(), samples, 3);
    test::LaySamples(bytes, bytes.size(), samples, 4);
    const std::vector<uint8_t> tail = test::PatternBytes(300 * 1024, 8);
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    image_ = fs::canonical(dir_.path()) / "raw.img";
    test::WriteFileBytes(image_, bytes);
  }

  // Leaves a saved scan of the image that stopped after a few chunks.
  void InterruptAScan() {
    auto engine = CreateEngineForImage(image_, 'Z', ScanKind::kDeep);
    ASSERT_NE(engine, nullptr);
    int reports = 0;
    // Only reports of the deep stage are counted, because && skips the increment for other
    // weights. The third one returns the cancel code, so the scan stops after it has begun its
    // sweep.
    engine->SetCallbacks([&](const ScanProgress& p) { return p.weight == kWeightDeepStage && ++reports == 3 ? kScanCancelled : 0; },
                         nullptr, kWeightWhole);
    ASSERT_EQ(engine->Scan(std::nullopt), kScanCancelled);
    // Exactly one entry is expected, so the data home must hold no saved scan before this helper
    // is called.
    ASSERT_EQ(GetSavedScanList().entries().size(), 1u);
  }

  test::ScopedDataHome home_;
  test::TempDir dir_;
  fs::path image_;
};

TEST_F(DeepScanCli, ResumeRestartOrDefaultAllEndWithTheWholeList) {
  const CliRun whole = RunZelvo({"scan", image_.string(), "--deep", "--json", "--restart"}, dir_);
  ASSERT_EQ(whole.exitCode, 0) << whole.err;
  // Guards the comparisons below: two empty or nearly empty listings would also be equal.
  ASSERT_GT(JsonLines(whole.out), 10u);
  EXPECT_EQ(whole.err.find("resuming"), std::string::npos);

  struct Case {
    std::vector<std::string> extra;
    bool resumes;
  };
  // The row without options runs with no terminal to ask, and is expected to resume just as
  // --resume does.
  const Case cases[] = {{{"--resume"}, true}, {{}, true}, {{"--restart"}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extra.empty() ? "no option, no terminal" : c.extra[0]);
    // Has to come before the interruption: numbering starts over in an empty data home, so the
    // interrupted scan is 1, a resumed one stays 1 and a restarted one becomes 2.
    test::ScopedDataHome fresh;
    InterruptAScan();
    std::vector<std::string> args = {"scan", image_.string(), "--deep", "--json"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const CliRun run = RunZelvo(args, dir_);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err.find("resuming") != std::string::npos, c.resumes) << run.err;
    EXPECT_EQ(run.out, whole.out);
    // A resumed scan keeps its number; a restarted one takes the next.
    EXPECT_EQ(CSavedScanList(ScanLogFolder()).lastScanNumber(), c.resumes ? 1u : 2u);
  }
}

// The question on a terminal: "n" removes the saved scan, anything else resumes.
TEST_F(DeepScanCli, TheTerminalIsAskedAndNoRemovesTheSavedScan) {
  struct Case {
    const char* answer;
    bool resumes;
  };
  // The empty line takes the default, yes; "No" shows that a capital letter and the whole word
  // also count as a refusal.
  for (const Case& c : {Case{"n\n", false}, Case{"\n", true}, Case{"yes\n", true}, Case{"No\n", false}}) {
    SCOPED_TRACE(c.answer);
    test::ScopedDataHome fresh;
    InterruptAScan();
    // Copied now, since the entry is gone from the list after a refusal and the path is still
    // needed to check the disk.
    const std::string folder = GetSavedScanList().entries()[0].folder;
    // Created after the interruption, so that the engine finds the saved scan and reports itself
    // resumable.
    auto engine = CreateEngineForImage(image_, 'Z', ScanKind::kDeep);
    ASSERT_TRUE(dynamic_cast<CProfessionalRecovery&>(*engine).resumable());

    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    // The answer is written before the question is put: the pseudo-terminal holds the line until
    // the other end reads it, so one thread is enough.
    ASSERT_EQ(write(master, c.answer, strlen(c.answer)), static_cast<ssize_t>(strlen(c.answer)));
    std::FILE* in = fdopen(slave, "r");
    std::FILE* out = std::tmpfile();
    const bool resumed = cli::SettleSavedScan(*engine, cli::ResumeChoice::kAsk, in, out);
    // Closing the stream also closes `slave`, which fdopen took over; only `master` is left to
    // close by hand.
    std::fclose(in);
    close(master);
    EXPECT_EQ(resumed, c.resumes);
    std::rewind(out);
    char asked[200] = {};
    ASSERT_NE(std::fgets(asked, sizeof asked, out), nullptr);
    std::fclose(out);
    const std::string question(asked);
    EXPECT_EQ(question.rfind("An interrupted deep scan of this medium is saved (saved ", 0), 0u) << question;
    EXPECT_NE(question.find("Resume it? [Y/n] "), std::string::npos) << question;
    EXPECT_EQ(dynamic_cast<CProfessionalRecovery&>(*engine).resumable(), c.resumes);
    EXPECT_EQ(fs::exists(folder), c.resumes);
    EXPECT_EQ(GetSavedScanList().entries().size(), c.resumes ? 1u : 0u);
  }
}

// A deep scan that ran to its end is saved as such: the next one says so,
// with the date, and offers its results instead of "resuming" it.
TEST_F(DeepScanCli, ACompletedScanIsOfferedAsResultsNotAsAnInterruptedScan) {
  const CliRun whole = RunZelvo({"scan", image_.string(), "--deep", "--json", "--restart"}, dir_);
  ASSERT_EQ(whole.exitCode, 0) << whole.err;
  const CliRun again = RunZelvo({"scan", image_.string(), "--deep", "--json"}, dir_);
  ASSERT_EQ(again.exitCode, 0) << again.err;
  EXPECT_NE(again.err.find("loading the results of the completed deep scan (saved "), std::string::npos) << again.err;
  EXPECT_EQ(again.err.find("interrupted"), std::string::npos) << again.err;
  EXPECT_EQ(again.out, whole.out);

  const std::string question = AskAboutTheSavedScan(image_);
  EXPECT_EQ(question.rfind("A completed deep scan of this medium is saved (saved ", 0), 0u) << question;

  EXPECT_NE(question.find("Load its results instead of scanning again? [Y/n]"), std::string::npos) << question;

  // An interrupted one is still called that.
  test::ScopedDataHome fresh;
  InterruptAScan();
  const CliRun resumed = RunZelvo({"scan", image_.string(), "--deep", "--json"}, dir_);
  EXPECT_NE(resumed.err.find("resuming the interrupted deep scan (saved "), std::string::npos) << resumed.err;
}

// One count for one scan: a deep scan of a card with a deleted folder tree
// finds its files twice (the quick stage, the rebuilt folders) and counts
// folders too, yet the progress's last line, the summary and the next
// scan's question give the listing's count of files.
TEST(DeepScanCount, TheProgressTheSummaryAndTheQuestionGiveOneCount) {
  for (const char* tool : {"mkfs.fat", "mcopy", "mdeltree"}) ZELVO_REQUIRE_TOOL(tool);
  test::TempDir dir;
  test::ScopedDataHome home;
  const test::FatVolume volume{fs::canonical(dir.path()) / "card.img", 0};
  ASSERT_TRUE(test::MakeFatImage(volume.image, {.fatBits = 16, .volumeBytes = 8 << 20, .sectorsPerCluster = 1}));
  ASSERT_TRUE(test::FatMakeDir(volume, "/DCIM"));
  ASSERT_TRUE(test::FatMakeDir(volume, "/DCIM/100CAM"));
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(test::FatWriteFile(volume, "/DCIM/100CAM/Beach " + std::to_string(i) + ".jpg",
                                   test::JpegBytes(3000 + 1000 * i, 10 + i)));
  }
  ASSERT_TRUE(test::FatDeleteTree(volume, "/DCIM"));
  const CliRun scan = RunZelvo({"scan", volume.image.string(), "--deep", "--restart"}, dir);
  ASSERT_EQ(scan.exitCode, 0) << scan.err;
  EXPECT_NE(scan.err.find("\n3 files and "), std::string::npos) << scan.err;
  EXPECT_NE(scan.err.substr(scan.err.rfind("progress ")).find(" found 3 "), std::string::npos) << scan.err;
  const std::string question = AskAboutTheSavedScan(volume.image);
  EXPECT_NE(question.find(", 3 files found."), std::string::npos) << question;
}

}  // namespace
}  // namespace zelvo
