// Scanning a failing card directly: FAT32, exFAT and NTFS cards built at test
// time with their own tools, served through a failing FUSE file (bad ranges
// at the boot sector, the FAT, the root folder, a sub-folder, the MFT start
// and middle, file data; stalls at a root folder, a sub-folder, file data), a server killed and a loop device shrunk
// mid-scan, Ctrl-C while the device stalls. Each row says what the quick and
// deep scans and recovery must list, recover and say.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "engines/api/le_bytes.h"
#include "tests/support/failing_medium.h"
#include "tests/support/image_tools.h"
#include "tests/support/media_samples.h"
#include "tests/support/test_support.h"

namespace zelvo {
namespace {
namespace fs = std::filesystem;
using test::FailingRange;
using test::FailurePlan;
using Clock = std::chrono::steady_clock;

constexpr size_t kClipBytes = 192 * 1024;

struct CliRun {
  int exitCode = -1;  // -1: still running when the wait ended
  std::string out, err;
};

// zelvo with its own stdout and stderr files, not waited for.
pid_t StartZelvo(const std::vector<std::string>& args, const fs::path& scratch) {
  const fs::path out = scratch / "out.txt";
  const fs::path err = scratch / "err.txt";
  std::vector<std::string> argv = {ZELVO_CLI_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
    ::dup2(::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
    ::dup2(::open("/dev/null", O_RDONLY), 0);
    std::vector<char*> raw;
    for (std::string& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    ::execv(raw[0], raw.data());
    ::_exit(127);
  }
  return pid;
}

CliRun WaitZelvo(pid_t pid, const fs::path& scratch, std::chrono::milliseconds limit = std::chrono::seconds(120)) {
  CliRun run;
  const auto deadline = Clock::now() + limit;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      status = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (status != -1) run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  const auto text = [](const fs::path& p) {
    const std::vector<uint8_t> bytes = test::ReadFileBytes(p);
    return std::string(bytes.begin(), bytes.end());
  };
  run.out = text(scratch / "out.txt");
  run.err = text(scratch / "err.txt");
  return run;
}

CliRun Zelvo(const std::vector<std::string>& args, const fs::path& scratch) {
  return WaitZelvo(StartZelvo(args, scratch), scratch);
}

// A JPEG of its own: the sample with a comment segment naming it after its
// first segment (cameras put APP0/APP1 first, and detectors expect them).
std::vector<uint8_t> Photo(const std::vector<uint8_t>& jpeg, const std::string& tag) {
  const size_t first = 4 + (size_t{jpeg[4]} << 8 | jpeg[5]);
  std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(first));
  const std::string text = "zelvo test photo " + tag;
  const size_t length = text.size() + 2;
  out.insert(out.end(), {0xFF, 0xFE, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)});
  out.insert(out.end(), text.begin(), text.end());
  out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(first), jpeg.end());
  return out;
}

enum class Fs { kFat32, kExfat, kNtfs };
const char* FsName(Fs fs) { return fs == Fs::kFat32 ? "FAT32" : fs == Fs::kExfat ? "exFAT" : "NTFS"; }

// A card with DCIM/p0..p2.jpg, root.jpg and clip.bin written and deleted.
struct Card {
  fs::path image;
  std::map<std::string, std::vector<uint8_t>> files;  // name -> bytes
  std::string error;  // why it could not be made
};

std::vector<uint8_t> Bytes(const fs::path& image) { return test::ReadFileBytes(image); }

// Builds the card once per test program; an empty image with `error` when
// the tools are missing here.
const Card& CardOf(Fs kind) {
  static std::map<Fs, Card> cards;
  static test::TempDir* dir = new test::TempDir;  // lives as long as the program
  if (auto it = cards.find(kind); it != cards.end()) return it->second;
  Card& card = cards[kind];
  card.image = dir->path() / (std::string(FsName(kind)) + ".img");
  if (const std::string why = test::MediaToolsUnavailable(); !why.empty()) {
    card.error = why;
    return card;
  }
  const test::MediaSample* jpeg = nullptr;
  for (const test::MediaSample& sample : test::MediaSamples()) {
    if (sample.extension == "jpg") jpeg = &sample;
  }
  if (jpeg == nullptr) {
    card.error = "no JPEG sample";
    return card;
  }
  for (int i = 0; i < 3; ++i) card.files["p" + std::to_string(i) + ".jpg"] = Photo(jpeg->bytes, "p" + std::to_string(i));
  card.files["root.jpg"] = Photo(jpeg->bytes, "root");
  card.files["clip.bin"] = test::PatternBytes(kClipBytes, 77);
  const auto place = [&](const std::string& name) { return name.rfind("p", 0) == 0 ? "DCIM/" + name : name; };
  if (kind == Fs::kFat32) {
    if (!test::MakeFatImage(card.image, {.fatBits = 32})) card.error = "mkfs.fat failed";
    const test::FatVolume volume{card.image};
    test::FatMakeDir(volume, "/DCIM");
    for (const auto& [name, bytes] : card.files) test::FatWriteFile(volume, "/" + place(name), bytes);
    for (const auto& [name, bytes] : card.files) test::FatDelete(volume, "/" + place(name));
    return card;
  }
  const fs::path mnt = dir->path() / (std::string(FsName(kind)) + "-mnt");
  fs::create_directories(mnt);
  const auto fill = [&](const fs::path& root) {
    fs::create_directories(root / "DCIM");
    for (const auto& [name, bytes] : card.files) test::WriteFileBytes(root / place(name), bytes);
    ::sync();
    for (const auto& [name, bytes] : card.files) fs::remove(root / place(name));
  };
  if (kind == Fs::kNtfs) {
    if (const std::string why = test::NtfsMount::Unavailable(); !why.empty()) {
      card.error = why;
      return card;
    }
    if (!test::MakeNtfsImage(card.image, {.volumeBytes = 16 << 20})) card.error = "mkntfs failed";
    test::NtfsMount mount(card.image, mnt);
    if (!mount.Mounted()) card.error = mount.Error();
    if (card.error.empty()) fill(mnt);
    mount.Unmount();
    return card;
  }
  if (const std::string why = test::ExfatCard::Unavailable(); !why.empty()) {
    card.error = why;
    return card;
  }
  test::ExfatCard exfat(card.image, {.volumeBytes = 32 << 20}, mnt);
  if (!exfat.Mounted()) card.error = exfat.Error();
  if (card.error.empty()) fill(mnt);
  exfat.Detach();
  return card;
}

// Where the card's structures lie, read from its boot sector.
struct Layout {
  uint64_t fatStart = 0, fatBytes = 0;  // FAT32 and exFAT: the first FAT
  uint64_t root = 0, cluster = 0;       // the root folder's first cluster
  uint64_t dcim = 0;                    // FAT32: the DCIM folder's first cluster
  uint64_t mft = 0;                     // NTFS
  uint64_t photoRecords = 0;            // NTFS: the records of p0.jpg, p1.jpg and p2.jpg, in a row
  uint64_t clip = 0;                    // clip.bin's first byte
};

Layout LayoutOf(Fs kind, const Card& card) {
  const std::vector<uint8_t> image = Bytes(card.image);
  const uint8_t* b = image.data();
  Layout layout;
  if (kind == Fs::kFat32) {
    const uint64_t bps = Le16(b + 11), spc = b[13], reserved = Le16(b + 14), fats = b[16], fatSize = Le32(b + 36);
    layout.cluster = bps * spc;
    layout.fatStart = reserved * bps;
    layout.fatBytes = fatSize * bps;
    const uint64_t data = (reserved + fats * fatSize) * bps;
    const auto clusterAt = [&](uint64_t c) { return data + (c - 2) * layout.cluster; };
    layout.root = clusterAt(Le32(b + 44));
    for (uint64_t at = layout.root; at < layout.root + layout.cluster; at += 32) {
      if (std::memcmp(b + at, "DCIM       ", 11) == 0) {
        layout.dcim = clusterAt(uint64_t{Le16(b + at + 20)} << 16 | Le16(b + at + 26));
      }
    }
  } else if (kind == Fs::kExfat) {
    const uint64_t bps = 1ull << b[108];
    layout.cluster = bps << b[109];
    layout.fatStart = Le32(b + 80) * bps;
    layout.fatBytes = Le32(b + 84) * bps;
    layout.root = Le32(b + 88) * bps + (Le32(b + 96) - 2) * layout.cluster;
    // DCIM: a file entry set in the root whose name entry reads "DCIM".
    for (uint64_t at = layout.root; at + 96 <= layout.root + layout.cluster; at += 32) {
      const uint8_t* name = b + at + 64;
      if (b[at] == 0x85 && b[at + 32] == 0xC0 && name[0] == 0xC1 && name[2] == 'D' && name[4] == 'C' &&
          name[6] == 'I' && name[8] == 'M') {
        layout.dcim = Le32(b + 88) * bps + (Le32(b + at + 32 + 20) - 2) * layout.cluster;
      }
    }
  } else {
    layout.cluster = uint64_t{Le16(b + 11)} * b[13];
    layout.mft = Le64(b + 0x30) * layout.cluster;
    // p0.jpg's file record: not a folder's (whose index may still name it).
    const uint8_t name[] = {'p', 0, '0', 0, '.', 0, 'j', 0, 'p', 0, 'g', 0};
    for (uint64_t at = layout.mft; at + 1024 <= image.size() && layout.photoRecords == 0; at += 1024) {
      const bool folder = (Le16(b + at + 22) & 2) != 0;
      if (std::memcmp(b + at, "FILE", 4) != 0 || folder) continue;
      if (std::search(b + at, b + at + 1024, std::begin(name), std::end(name)) != b + at + 1024) layout.photoRecords = at;
    }
  }
  const std::vector<uint8_t>& clip = card.files.at("clip.bin");
  const auto found = std::search(image.begin(), image.end(), clip.begin(), clip.begin() + 512);
  layout.clip = found == image.end() ? 0 : static_cast<uint64_t>(found - image.begin());
  return layout;
}

// The card's files that came back byte-identical under `folder`, by name.
std::set<std::string> Identical(const Card& card, const fs::path& folder) {
  std::set<std::string> same;
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(folder, ec)) {
    if (!entry.is_regular_file()) continue;
    const std::vector<uint8_t> bytes = test::ReadFileBytes(entry.path());
    for (const auto& [name, original] : card.files) {
      if (bytes == original) same.insert(name);
    }
  }
  return same;
}

std::set<std::string> Photos() { return {"p0.jpg", "p1.jpg", "p2.jpg", "root.jpg"}; }
std::set<std::string> AllFiles() { return {"p0.jpg", "p1.jpg", "p2.jpg", "root.jpg", "clip.bin"}; }

class FailingCard : public testing::Test {
 protected:
  // Mounts the card of `kind` with the failures that `plan` places on it.
  bool Serve(Fs kind, const std::function<FailurePlan(const Layout&)>& plan) {
    const Card& card = CardOf(kind);
    if (!card.error.empty()) {
      skip_ = card.error;
      return false;
    }
    card_ = &card;
    layout_ = LayoutOf(kind, card);
    // A copy of its own: rows that shrink the medium truncate it.
    backing_ = scratch_.path() / "card.img";
    fs::copy_file(card.image, backing_);
    if (const std::string why = test::FailingMediumMount::Unavailable(); !why.empty()) {
      skip_ = why;
      return false;
    }
    mount_.emplace(backing_, plan(layout_));
    EXPECT_TRUE(mount_->Mounted()) << mount_->Error();
    return mount_->Mounted();
  }
  std::string Medium() const { return mount_->File().string(); }
  fs::path Out(const std::string& name) const { return scratch_.path() / name; }

  test::TempDir scratch_;
  test::ScopedDataHome dataHome_;
  const Card* card_ = nullptr;
  Layout layout_;
  fs::path backing_;
  std::optional<test::FailingMediumMount> mount_;
  std::string skip_;
};

#define ZELVO_SERVE(kind, ...)                  \
  do {                                          \
    if (!Serve(kind, __VA_ARGS__)) {               \
      if (!skip_.empty()) GTEST_SKIP() << skip_; \
      return;                                   \
    }                                           \
  } while (0)

// Seconds a stalled range holds each read: well past the --read-timeout of
// the rows below.
constexpr double kStall = 3;

// What a quick scan must not do on an unreadable structure: list nothing and
// call it success. Each row: where the bad range lies, what the quick scan
// says and exits with, which files a quick and a deep recovery bring back.
TEST_F(FailingCard, UnreadableStructuresAreReportedAndTheDeepScanRecoversPastThem) {
  struct Row {
    const char* what;
    Fs fs;
    std::function<FailingRange(const Layout&)> bad;  // with seconds: a stall
    int quickExit;
    std::string quickSays;
    std::set<std::string> quickRecovers;  // byte-identical
    std::set<std::string> deepRecovers;   // at least these
  };
  const Row rows[] = {
      {"FAT32 root folder", Fs::kFat32, [](const Layout& l) { return FailingRange{l.root, 4096}; }, 1,
       "could not read the root folder", {}, Photos()},
      {"exFAT root folder", Fs::kExfat, [](const Layout& l) { return FailingRange{l.root, l.cluster}; }, 1,
       "could not read the root folder", {}, Photos()},
      {"FAT32 sub-folder", Fs::kFat32, [](const Layout& l) { return FailingRange{l.dcim, 512}; }, 1,
       "could not read folder", {"root.jpg", "clip.bin"}, Photos()},
      {"exFAT sub-folder", Fs::kExfat, [](const Layout& l) { return FailingRange{l.dcim, 512}; }, 1,
       "could not read folder", {"root.jpg", "clip.bin"}, Photos()},
      {"FAT32 first FAT", Fs::kFat32, [](const Layout& l) { return FailingRange{l.fatStart, l.fatBytes}; }, 0,
       "its second copy was read instead", AllFiles(), Photos()},
      {"FAT32 boot sector", Fs::kFat32, [](const Layout&) { return FailingRange{0, 512}; }, 7,
       "the start of the medium cannot be read", {}, Photos()},
      {"NTFS MFT start (records 0-3)", Fs::kNtfs, [](const Layout& l) { return FailingRange{l.mft, 4096}; }, 0,
       "$MFTMirr was read instead", AllFiles(), Photos()},
      {"NTFS MFT middle (records 16-255)", Fs::kNtfs,
       [](const Layout& l) { return FailingRange{l.mft + 16 * 1024, 240 * 1024}; }, 1, "could not read MFT records",
       {}, Photos()},
      // exFAT keeps one FAT; files written in one piece do not need it.
      {"exFAT first FAT", Fs::kExfat, [](const Layout& l) { return FailingRange{l.fatStart, l.fatBytes}; }, 1,
       "could not read the FAT (chains end early)", AllFiles(), Photos()},
      {"exFAT boot sector", Fs::kExfat, [](const Layout&) { return FailingRange{0, 512}; }, 7,
       "the start of the medium cannot be read", {}, Photos()},
      {"NTFS boot sector", Fs::kNtfs, [](const Layout&) { return FailingRange{0, 512}; }, 7,
       "the start of the medium cannot be read", {}, Photos()},
      // Stalls: reads that outlast --read-timeout count as unreadable.
      {"FAT32 boot sector stalls", Fs::kFat32, [](const Layout&) { return FailingRange{0, 512, kStall}; }, 7,
       "the start of the medium cannot be read", {}, Photos()},
      {"exFAT boot sector stalls", Fs::kExfat, [](const Layout&) { return FailingRange{0, 512, kStall}; }, 7,
       "the start of the medium cannot be read", {}, Photos()},
      {"NTFS boot sector stalls", Fs::kNtfs, [](const Layout&) { return FailingRange{0, 512, kStall}; }, 7,
       "the start of the medium cannot be read", {}, Photos()},
      {"FAT32 first FAT stalls", Fs::kFat32, [](const Layout& l) { return FailingRange{l.fatStart, 4096, kStall}; },
       0, "its second copy was read instead", AllFiles(), Photos()},
      {"exFAT first FAT stalls", Fs::kExfat, [](const Layout& l) { return FailingRange{l.fatStart, 4096, kStall}; },
       1, "could not read the FAT (chains end early)", AllFiles(), Photos()},
      {"FAT32 root folder stalls", Fs::kFat32, [](const Layout& l) { return FailingRange{l.root, 512, kStall}; }, 1,
       "a read took longer than the read timeout", {}, Photos()},
      {"exFAT root folder stalls", Fs::kExfat, [](const Layout& l) { return FailingRange{l.root, 512, kStall}; }, 1,
       "a read took longer than the read timeout", {}, Photos()},
      {"FAT32 sub-folder stalls", Fs::kFat32, [](const Layout& l) { return FailingRange{l.dcim, 512, kStall}; }, 1,
       "a read took longer than the read timeout", {"root.jpg", "clip.bin"}, Photos()},
      {"exFAT sub-folder stalls", Fs::kExfat, [](const Layout& l) { return FailingRange{l.dcim, 512, kStall}; }, 1,
       "a read took longer than the read timeout", {"root.jpg", "clip.bin"}, Photos()},
      {"NTFS MFT start stalls", Fs::kNtfs, [](const Layout& l) { return FailingRange{l.mft, 4096, kStall}; }, 0,
       "$MFTMirr was read instead", AllFiles(), Photos()},
      // The photos' records (each stalled sector costs a read timeout).
      {"NTFS MFT middle stalls", Fs::kNtfs, [](const Layout& l) { return FailingRange{l.photoRecords, 3072, kStall}; },
       1, "a read took longer than the read timeout", {"root.jpg", "clip.bin"}, Photos()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    mount_.reset();
    fs::remove(scratch_.path() / "card.img");
    ZELVO_SERVE(row.fs, [&](const Layout& l) {
      const FailingRange range = row.bad(l);
      return range.seconds > 0 ? FailurePlan{{}, {range}} : FailurePlan{{range}, {}};
    });
    if (std::string(row.what).find("sub-folder") != std::string::npos) {
      ASSERT_NE(layout_.dcim, 0u);
    }
    if (std::string(row.what).find("MFT middle stalls") != std::string::npos) {
      ASSERT_NE(layout_.photoRecords, 0u);
    }
    const std::string timeout = "0.3";
    const CliRun scan = Zelvo({"scan", Medium(), "--read-timeout", timeout}, scratch_.path());
    EXPECT_EQ(scan.exitCode, row.quickExit) << scan.err;
    EXPECT_NE(scan.err.find(row.quickSays), std::string::npos) << scan.err;
    if (row.quickExit == 1) {
      EXPECT_NE(scan.err.find("--deep"), std::string::npos) << scan.err;
    }
    const fs::path quick = Out(std::string("quick-") + row.what);
    const CliRun recover = Zelvo({"recover", Medium(), "--read-timeout", timeout, "--to", quick.string()}, scratch_.path());
    EXPECT_EQ(recover.err.find("nothing to recover"), std::string::npos) << recover.err;
    EXPECT_EQ(recover.exitCode == 0, row.quickExit == 0) << recover.err;
    const std::set<std::string> quickSame = Identical(*card_, quick);
    for (const std::string& name : row.quickRecovers) EXPECT_EQ(quickSame.count(name), 1u) << name << "\n" << recover.err;
    const fs::path deep = Out(std::string("deep-") + row.what);
    const CliRun deepRun =
        Zelvo({"recover", Medium(), "--deep", "--read-timeout", timeout, "--to", deep.string()}, scratch_.path());
    EXPECT_EQ(deepRun.exitCode, 0) << deepRun.err;
    const std::set<std::string> deepSame = Identical(*card_, deep);
    for (const std::string& name : row.deepRecovers) EXPECT_EQ(deepSame.count(name), 1u) << name << "\n" << deepRun.err;
  }
}

// A bad page or a stalled one inside a file costs the copy those bytes, not
// its rest: zeros there, the copy kept as incomplete with the places named.
TEST_F(FailingCard, ACopyGoesOnPastBadAndStalledSectorsWithZeros) {
  for (const Fs kind : {Fs::kFat32, Fs::kExfat, Fs::kNtfs}) {
  for (const bool stall : {false, true}) {
    const std::string what = std::string(FsName(kind)) + (stall ? " stall" : " EIO");
    SCOPED_TRACE(what);
    mount_.reset();
    fs::remove(scratch_.path() / "card.img");
    uint64_t bad = 0;
    ZELVO_SERVE(kind, [&](const Layout& l) {
      bad = l.clip + 64 * 1024;
      return stall ? FailurePlan{{}, {{bad, 4096, 30}}} : FailurePlan{{{bad, 4096}}, {}};
    });
    ASSERT_NE(layout_.clip, 0u);
    const fs::path out = Out(what);
    const CliRun run = Zelvo({"recover", Medium(), "--to", out.string(), "--ext", "bin", "--json", "--read-timeout", "0.2"},
                          scratch_.path());
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::vector<uint8_t> expected = card_->files.at("clip.bin");
    std::fill_n(expected.begin() + 64 * 1024, 4096, 0);
    // A deleted FAT32 entry's first letter is gone: the copy is "?lip (incomplete).bin".
    fs::path copy;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(out / "others", ec)) {
      if (entry.path().filename().string().ends_with("lip (incomplete).bin")) copy = entry.path();
    }
    EXPECT_EQ(test::ReadFileBytes(copy), expected) << run.err;
    EXPECT_NE(run.out.find("\"status\":\"partial\""), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\"unread\":[[" + std::to_string(bad) + ",4096]]"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("short: "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("4096 of 196608 bytes could not be read"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("zelvo image"), std::string::npos) << run.err;
  }
  }
}

// A deep scan whose medium stops answering halfway (the server killed, a
// loop device shrunk under it) says where, keeps its place and fails; Ctrl-C
// ends it at once even while the device holds a read.
TEST_F(FailingCard, AMediumThatGoesAwayOrStallsEndsTheDeepScanHonestly) {
  for (const Fs kind : {Fs::kFat32, Fs::kExfat, Fs::kNtfs}) {
    SCOPED_TRACE(FsName(kind));
    mount_.reset();
    fs::remove(scratch_.path() / "card.img");
    ZELVO_SERVE(kind, [](const Layout&) { return FailurePlan{}; });
    const uint64_t size = fs::file_size(backing_);
    // Reads are held near the end, where the card is free.
    const FailurePlan held{{}, {{size - 2 * 1024 * 1024, 1024 * 1024, 4}}};
    const auto serveHeld = [&](const FailurePlan& plan) {
      mount_.reset();
      mount_.emplace(backing_, plan);
      return mount_->Mounted();
    };
    const auto waitForStall = [&] {
      for (int i = 0; i < 300 && !mount_->HasStalled(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      return mount_->HasStalled();
    };

    // The server dies.
    ASSERT_TRUE(serveHeld(held));
    pid_t pid = StartZelvo({"scan", Medium(), "--deep", "--restart", "--read-timeout", "0"}, scratch_.path());
    EXPECT_TRUE(waitForStall());
    mount_->KillServer();
    CliRun run = WaitZelvo(pid, scratch_.path());
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find("stopped answering"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("the scan is saved where it stopped"), std::string::npos) << run.err;

    // Ctrl-C while a read stalls with no time limit: over within 2 s.
    ASSERT_TRUE(serveHeld({{}, {{size - 2 * 1024 * 1024, 1024 * 1024, 60}}}));
    pid = StartZelvo({"scan", Medium(), "--deep", "--restart", "--read-timeout", "0"}, scratch_.path());
    EXPECT_TRUE(waitForStall());
    ::kill(pid, SIGINT);
    run = WaitZelvo(pid, scratch_.path(), std::chrono::seconds(2));
    EXPECT_EQ(run.exitCode, 130) << run.err;

    // A loop device over the card shrinks to half mid-scan.
    if (const std::string why = test::LoopDevice::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(serveHeld(held));
    std::optional<test::LoopDevice> loop;
    loop.emplace(mount_->File());
    ASSERT_TRUE(loop->Attached()) << loop->Error();
    pid = StartZelvo({"scan", loop->Device().string(), "--deep", "--restart", "--read-timeout", "0"}, scratch_.path());
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    fs::resize_file(backing_, size / 2);
    test::RunTool({"losetup", "-c", loop->Device().string()});
    run = WaitZelvo(pid, scratch_.path());
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find("shorter than when it was opened"), std::string::npos) << run.err;
  }
}

// A deep scan stopped by a medium that went away is kept: with the medium
// back (the server started again, the file at the same path), --resume goes
// on from where it stopped and ends with what an unbroken scan lists, also
// when the medium went while the quick stage was reading its folders.
TEST_F(FailingCard, ADeepScanStoppedByAVanishedMediumResumesWhereItStopped) {
  ZELVO_SERVE(Fs::kFat32, [](const Layout&) { return FailurePlan{}; });
  ASSERT_NE(layout_.dcim, 0u);
  const uint64_t size = fs::file_size(backing_);
  const CliRun unbroken = Zelvo({"scan", Medium(), "--deep", "--restart", "--read-timeout", "0"}, scratch_.path());
  ASSERT_EQ(unbroken.exitCode, 0) << unbroken.err;
  struct Row {
    const char* what;
    FailingRange held;  // where the medium holds a read until the server is killed
    size_t listedWhenStopped;  // the quick stage's finds
    bool inSweep;
  };
  const Row rows[] = {
      {"in the sweep", {size - 1024 * 1024, 512 * 1024, 30}, 6, true},
      {"in the quick stage", {layout_.dcim, 512, 30}, 2, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    mount_.reset();
    mount_.emplace(backing_, FailurePlan{{}, {row.held}});
    ASSERT_TRUE(mount_->Mounted()) << mount_->Error();
    const pid_t pid = StartZelvo({"scan", Medium(), "--deep", "--restart", "--read-timeout", "0"}, scratch_.path());
    for (int i = 0; i < 300 && !mount_->HasStalled(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(mount_->HasStalled());
    mount_->KillServer();
    const CliRun stopped = WaitZelvo(pid, scratch_.path());
    EXPECT_EQ(stopped.exitCode, 1) << stopped.err;
    EXPECT_NE(stopped.err.find("the scan is saved where it stopped"), std::string::npos) << stopped.err;
    // What was found before the medium went is listed (a header line first).
    EXPECT_EQ(static_cast<size_t>(std::count(stopped.out.begin(), stopped.out.end(), '\n')), row.listedWhenStopped + 1)
        << stopped.out;

    mount_->SetPlan({});
    ASSERT_TRUE(mount_->Revive()) << mount_->Error();
    const CliRun resumed = Zelvo({"scan", Medium(), "--deep", "--resume", "--read-timeout", "0"}, scratch_.path());
    EXPECT_EQ(resumed.exitCode, 0) << resumed.err;
    EXPECT_NE(resumed.err.find("resuming the interrupted deep scan"), std::string::npos) << resumed.err;
    EXPECT_EQ(resumed.out, unbroken.out) << stopped.err << "\n" << resumed.err;
    // Swept sectors are not read again.
    if (row.inSweep) {
      EXPECT_EQ(resumed.err.find(" sectors 0/"), std::string::npos) << resumed.err;
    }
  }
}

// A state folder that fills up during a deep scan: the scan says so (not "no
// space on the destination"), lists what its logs kept and fails.
TEST(FailingStateFolder, AFullStateFolderSaysSoAndListsWhatWasKept) {
  if (!test::IsRoot()) GTEST_SKIP() << "needs root to mount a small tmpfs";
  if (const std::string why = test::MediaToolsUnavailable(); !why.empty()) GTEST_SKIP() << why;
  const test::MediaSample* jpeg = nullptr;
  for (const test::MediaSample& sample : test::MediaSamples()) {
    if (sample.extension == "jpg") jpeg = &sample;
  }
  ASSERT_NE(jpeg, nullptr);
  test::TempDir dir;
  std::vector<uint8_t> medium(8 << 20, 0);
  for (size_t i = 0; i < 300; ++i) std::copy(jpeg->bytes.begin(), jpeg->bytes.end(), medium.begin() + (i * 50 + 10) * 512);
  test::WriteFileBytes(dir.path() / "many.img", medium);
  const fs::path small = dir.path() / "small";
  fs::create_directories(small);
  ASSERT_EQ(test::RunTool({"mount", "-t", "tmpfs", "-o", "size=48k", "tmpfs", small.string()}).exitCode, 0);
  const CliRun run =
      Zelvo({"scan", (dir.path() / "many.img").string(), "--deep", "--state", (small / "state").string()}, dir.path());
  test::RunTool({"umount", small.string()});
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_NE(run.err.find("state folder"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("is full"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("no space left on the destination"), std::string::npos) << run.err;
  const size_t listed = static_cast<size_t>(std::count(run.out.begin(), run.out.end(), '\n'));
  EXPECT_GT(listed, 10u);   // what the logs kept is listed
  EXPECT_LT(listed, 300u);  // and the scan did not pretend to have all
}

}  // namespace
}  // namespace zelvo
