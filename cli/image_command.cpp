// `zelvo image SOURCE --out FILE.img`: copies a catalogue entry, a block
// device or an image file into a raw image file. The copy goes on past
// unreadable sectors (zeros in the image), keeps FILE.img.map beside the
// image, and resumes from that map when run again.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "cli/commands.h"
#include "cli/failing_medium_text.h"
#include "cli/console_progress.h"
#include "cli/partition_option.h"
#include "app/scan_target.h"
#include "app/medium_argument.h"
#include "cli/record_output.h"
#include "shell/text_format.h"
#include "storage/disk_image.h"
#include "storage/disk_table.h"
#include "storage/error_codes.h"
#include "storage/rescue_copy.h"

namespace zelvo::cli {
namespace fs = std::filesystem;
namespace {

// Holes listed one by one in the summary; the map holds them all.
constexpr size_t kHolesListed = 20;

// Returns 0 so that --help can hand this result straight back as the exit status; Usage() prints
// the same text for a bad command line and returns 2 instead. The hole status is passed in as an
// argument, so the help follows kExitImageHoles if its value changes.
int PrintUsage() {
  std::fprintf(stderr,
               "usage: zelvo image SOURCE[@PARTITION] --out FILE.img [--retries N] [--read-timeout SECONDS] [--force]\n"
               "  SOURCE: a number from `zelvo media`, diskN, a device node or an image file;\n"
               "  SOURCE@N is partition N of the table inside it (see zelvo info SOURCE)\n"
               "  Unreadable sectors become zeros; FILE.img.map records what was read. Run the\n"
               "  same command again to resume; --retries N tries the bad sectors N more times.\n"
               "  A read that takes longer than --read-timeout (default 30, 0 = none) counts as bad.\n"
               "  An existing FILE.img without its map is replaced only with --force.\n"
               "  Exit status %d: the image is complete but has unreadable sectors.\n",
               kExitImageHoles);
  return 0;
}

int Usage() {
  PrintUsage();
  return 2;
}

// FormatSize takes a signed count while the rescue counters are unsigned, so the cast is kept in
// this one place.
std::string Size(uint64_t bytes) { return FormatSize(static_cast<int64_t>(bytes)); }

// Draws the state in place on a terminal; elsewhere prints a line at most
// every few seconds and at every change of pass.
class RescuePrinter {
 public:
  // Asks about descriptor 2 because the progress goes to stderr: redirecting stdout alone does not
  // switch off the in-place line.
  RescuePrinter() : terminal_(::isatty(2) == 1) {}
  // Called by RescueImage through the lambda in RunImage. It returns 0 whether it printed or not;
  // a stop by the user travels through the separate cancel flag, not through this result.
  int32_t operator()(const RescueProgress& p) {
    const auto now = std::chrono::steady_clock::now();
    const auto gap = terminal_ ? std::chrono::milliseconds(200) : std::chrono::milliseconds(5000);
    const bool finished = p.remainingBytes == 0;
    // A report is dropped only when the pass is unchanged, bytes remain and the gap has not run
    // out. On a terminal, reports of one pass at 0, 50 and 210 ms print the first and the third.
    if (p.pass == lastPass_ && !finished && now - lastLine_ < gap) return 0;
    // Finished reports skip the gap above, so without this flag repeated ones would print the same
    // final line again. A later report with bytes remaining clears the flag, and the next finish
    // is printed once more.
    if (finished && printedFinished_) return 0;
    printedFinished_ = finished;
    lastPass_ = p.pass;
    lastLine_ = now;
    // The product is taken in 128 bits because bytes times 100 overflows 64 bits from about 184
    // PB. The division rounds down: 749 of 1000 bytes done gives 74, and 100 appears only when
    // nothing remains. An empty source counts as 100 and avoids dividing by zero.
    const int percent =
        p.totalBytes ? static_cast<int>(static_cast<unsigned __int128>(p.totalBytes - p.remainingBytes) * 100 /
                                        p.totalBytes)
                     : 100;
    // A negative secondsLeft means there is no estimate, and a speed of zero is likewise shown as
    // dashes.
    const std::string left = p.secondsLeft < 0 ? "--" : FormatDuration(p.secondsLeft);
    const std::string line = "pass " + std::to_string(p.pass) + "  " + std::to_string(percent) + "%  read " +
                             Size(p.readBytes) + "  bad " + Size(p.badBytes) + "  remaining " +
                             Size(p.remainingBytes) + "  " + (p.bytesPerSecond ? Size(p.bytesPerSecond) + "/s" : "--/s") +
                             "  left " + left;
    if (terminal_) {
      // The carriage return goes back over the previous line, and the three spaces cover up to
      // three characters left over from a longer one. No newline is written, which is why shown_
      // is set for Finish().
      std::fprintf(stderr, "\r%s   ", line.c_str());
      shown_ = true;
    } else {
      std::fprintf(stderr, "%s\n", line.c_str());
    }
    std::fflush(stderr);
    return 0;
  }
  // Ends the in-place line so that the next message starts on a line of its own. Off a terminal
  // shown_ stays false and nothing is printed, as those lines already end in a newline.
  void Finish() const {
    if (shown_) std::fputc('\n', stderr);
  }

 private:
  bool terminal_;
  bool shown_ = false;
  bool printedFinished_ = false;
  int lastPass_ = 0;
  std::chrono::steady_clock::time_point lastLine_{};
};

// Accepts 0 to maximum and leaves `out` alone on failure. "12x" fails because strtol stops at the
// x; empty text needs its own test, since there the end pointer already rests on the terminator. A
// number too big for long is clamped to the largest long, which the maximum then refuses.
bool ParseCount(const std::string& text, long maximum, long& out) {
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || value < 0 || value > maximum) return false;
  out = value;
  return true;
}

// sectorSize must not be zero once there are holes, since positions and sizes are divided by it.
void PrintSummary(const RescueReport& report, uint32_t sectorSize, const std::string& mapPath) {
  std::fprintf(stderr, "zelvo image: %s read, %s bad, %s not tried yet\n", Size(report.totals.finished).c_str(),
               Size(report.totals.bad).c_str(), Size(report.totals.remaining()).c_str());
  if (report.holes.empty()) return;
  uint64_t sectors = 0;
  for (const RescueBlock& hole : report.holes) sectors += hole.size / sectorSize;
  std::fprintf(stderr, "zelvo image: %llu sectors of %u bytes could not be read (zeros in the image):\n",
               static_cast<unsigned long long>(sectors), sectorSize);
  for (size_t i = 0; i < report.holes.size() && i < kHolesListed; ++i) {
    const RescueBlock& hole = report.holes[i];
    const uint64_t first = hole.position / sectorSize;
    // end() is the first byte after the hole, so one is taken off before dividing. With 512-byte
    // sectors, a hole from 4096 with end() at 5120 gives first 8, last 9 and a count of 2.
    const uint64_t last = (hole.end() - 1) / sectorSize;
    std::fprintf(stderr, "  sectors %llu-%llu (%llu sectors, bytes 0x%llX-0x%llX) %s\n",
                 static_cast<unsigned long long>(first), static_cast<unsigned long long>(last),
                 static_cast<unsigned long long>(last - first + 1), static_cast<unsigned long long>(hole.position),
                 static_cast<unsigned long long>(hole.end() - 1),
                 hole.status == RescueStatus::kBadSector ? "bad" : "not tried");
  }
  // With 25 holes, 20 are listed and this line reports 5 more.
  if (report.holes.size() > kHolesListed) {
    std::fprintf(stderr, "  ... and %zu more areas\n", report.holes.size() - kHolesListed);
  }
  std::fprintf(stderr, "zelvo image: the image has holes; %s says where\n", mapPath.c_str());
}

}  // namespace

// Fills `source` in one of three ways (partition, image file, disk), checks the destination, runs
// the copy and turns its result into a message and an exit status. Only a copy without holes
// returns 0, apart from --help.
int RunImage(const std::vector<std::string>& args) {
  std::string sourceText;
  std::string destination;
  bool force = false;
  RescueOptions options;
  for (size_t i = 0; i < args.size(); ++i) {
    long count = 0;
    // An option whose value is missing or does not parse matches no branch of its own; its leading
    // "--" then keeps it from being taken for the source, and it ends in Usage().
    if (args[i] == "--out" && i + 1 < args.size()) {
      destination = args[++i];
    } else if (args[i] == "--retries" && i + 1 < args.size() && ParseCount(args[i + 1], 1000, count)) {
      options.retries = static_cast<int>(count);
      ++i;
    } else if (args[i] == "--read-timeout" && i + 1 < args.size() && ParseSeconds(args[i + 1], options.readTimeoutMs)) {
      ++i;
    } else if (args[i] == "--force") {
      force = true;
    } else if (args[i] == "--help" || args[i] == "-h") {
      return PrintUsage();
    } else if (sourceText.empty() && args[i].rfind("--", 0) != 0) {
      // Only the first plain argument is the source; a second one falls through to Usage().
      sourceText = args[i];
    } else {
      return Usage();
    }
  }
  if (sourceText.empty() || destination.empty()) return Usage();
  options.commandLine = "zelvo image";
  // Joined with single spaces and no quoting, so this is text to read and cannot be split back
  // into the arguments.
  for (const std::string& arg : args) options.commandLine += " " + arg;

  ImageSource source;
  std::error_code exists;
  // An existing file wins over the partition syntax: a file really named "disk@2" is copied whole.
  // The error_code overload does not throw, and a failed check counts as "does not exist".
  if (sourceText.find('@') != std::string::npos && !fs::exists(sourceText, exists)) {
    // SOURCE@N: partition N of the table inside SOURCE, as scan and recover take it.
    app::OpenedTarget opened;
    if (const int32_t error = app::OpenTarget(sourceText, opened); error != kSuccess) {
      std::fprintf(stderr, "zelvo image: %s: %s\n", sourceText.c_str(),
                   DescribeOpenError(sourceText, error, opened).c_str());
      return TargetExitCode(error);
    }
    // The path is that of the whole medium; the first sector and the count set below narrow the
    // copy to the partition.
    source.path = opened.origin.isImage ? opened.origin.imagePath : fs::path(opened.deviceNode);
    source.firstSector = opened.firstSector;
    source.sectorCount = opened.sectorCount;
    source.sectorSize = opened.sectorSize;
  } else {
    app::ScanTarget target;
    if (const int32_t error = app::ResolveScanTarget(sourceText, target); error != kSuccess) {
      std::fprintf(stderr, "zelvo image: %s: %s\n", sourceText.c_str(),
                   app::DescribeTargetError(sourceText, error).c_str());
      return TargetExitCode(error);
    }
    if (target.kind == app::ScanTarget::Kind::kImage) {
      // For an image file this call fills in `source`; for a disk the fields are set one by one in
      // the other branch.
      if (const int32_t error = DescribeImageSource(target.imagePath, source); error != kSuccess) {
        std::fprintf(stderr, "zelvo image: %s: %s\n", sourceText.c_str(),
                     app::DescribeTargetError(sourceText, error).c_str());
        return TargetExitCode(error);
      }
    } else {
      if (const int32_t error = DiskDevicePath(target.diskNumber, source.path); error != kSuccess) {
        std::fprintf(stderr, "zelvo image: %s: %s\n", sourceText.c_str(), DescribeError(error).c_str());
        return TargetExitCode(error);
      }
      source.firstSector = target.firstSector;
      source.sectorCount = target.sectorCount;
      source.sectorSize = target.bytesPerSector;
    }
  }

  const std::string mapPath = RescueMapPath(destination).string();
  std::error_code ec;
  // Looked up before RescueImage runs, as the copy itself can change the answer. Both files are
  // needed: an image without a map, or a map without an image, is no resume.
  const bool resuming = std::filesystem::exists(destination, ec) && std::filesystem::exists(mapPath, ec);
  const DestinationVerdict verdict = CheckImageDestination(source, destination);
  // A resumed image already holds its space on the volume.
  const bool spaceOnly = verdict.messageKey == kMsgNotEnoughSpace;
  // Lack of space is forgiven only when resuming; any other refusal stands even then.
  if (!verdict.accepted && !(resuming && spaceOnly)) {
    // The message keys are the desktop program's texts; here the English detail says it.
    std::fprintf(stderr, "zelvo image: cannot write the image to %s: %s\n", destination.c_str(),
                 verdict.detail.empty() ? DescribeError(verdict.result).c_str() : verdict.detail.c_str());
    return kExitBadDestination;
  }

  const std::atomic<bool>* cancel = InstallCancelOnInterrupt();
  RescuePrinter printer;
  RescueReport report;
  // The printer is captured by reference because Finish() below needs the shown_ flag set during
  // the copy; a copied printer would keep that flag to itself.
  const int32_t result = RescueImage(
      source, destination, force, options, [&printer](const RescueProgress& p) { return printer(p); }, cancel,
      report);
  // Has to come before the messages below, or the first of them would continue the progress line.
  printer.Finish();
  if (result == kErrorPrivilegeNotHeld || result == kErrorServiceNotActive || result == kErrorBadDevice) {
    // The source could not be opened: nothing was written.
    std::fprintf(stderr, "zelvo image: %s: %s\n", sourceText.c_str(), DescribeError(result).c_str());
    return ExitCodeFor(result);
  }
  if (result == kErrorFileExists) {
    std::fprintf(stderr, "zelvo image: %s exists and has no map %s to resume from; --force replaces it\n",
                 destination.c_str(), mapPath.c_str());
    return kExitBadDestination;
  }
  // The same error code can have other causes, so it is blamed on the map only when both files
  // were there beforehand and the copy did not resume from them. Otherwise it goes on to the
  // general failure branch.
  if (result == kErrorInvalidParameter && report.resumed == false && resuming) {
    std::fprintf(stderr, "zelvo image: %s does not describe this source; remove it or image elsewhere\n",
                 mapPath.c_str());
    return 1;
  }
  if (report.resumed) std::fprintf(stderr, "zelvo image: resumed from %s\n", mapPath.c_str());
  if (result == kScanCancelled) {
    PrintSummary(report, source.sectorSize, mapPath);
    std::fprintf(stderr, "zelvo image: stopped; run the same command again to go on\n");
    return kExitCancelled;
  }
  if (result != kSuccess) {
    // With nothing resumed, read or recorded as a hole, a summary would hold no progress, so the
    // error stands alone. In other cases the summary shows how far the copy got.
    if (!report.resumed && report.totals.finished == 0 && report.holes.empty()) {
      std::fprintf(stderr, "zelvo image: %s\n", DescribeError(result).c_str());
      return 1;
    }
    PrintSummary(report, source.sectorSize, mapPath);
    std::fprintf(stderr, "zelvo image: the copy stopped: %s; run the same command again to go on\n",
                 DescribeError(result).c_str());
    return 1;
  }
  PrintSummary(report, source.sectorSize, mapPath);
  // A separate status lets a script tell a finished image with holes from a whole one.
  if (!report.holes.empty()) return kExitImageHoles;
  std::fprintf(stderr, "zelvo image: %llu bytes written to %s\n",
               static_cast<unsigned long long>(source.sectorCount * source.sectorSize), destination.c_str());
  return 0;
}

}  // namespace zelvo::cli
