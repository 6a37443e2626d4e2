// `zelvo image SOURCE --out FILE.img`: copies a catalogue entry, a block
// device or an image file into a raw image file, with a progress bar.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "cli/commands.h"
#include "app/medium_argument.h"
#include "cli/record_output.h"
#include "shell/text_format.h"
#include "storage/disk_image.h"
#include "storage/disk_table.h"
#include "storage/error_codes.h"

namespace zelvo::cli {
namespace {

int Usage() {
  std::fprintf(stderr, "usage: zelvo image SOURCE --out FILE.img\n"
                       "  SOURCE: a number from `zelvo media`, diskN, a device node or an image file\n");
  return 2;
}

// Draws the bar in place on a terminal; elsewhere prints a line every 10 percent.
class ProgressPrinter {
 public:
  ProgressPrinter() : terminal_(::isatty(2) == 1) {}
  int32_t operator()(int32_t percent, uint64_t done, uint64_t total, int32_t secondsLeft) {
    if (percent == lastPercent_ || (!terminal_ && percent / 10 == lastPercent_ / 10 && percent != 100)) return 0;
    lastPercent_ = percent;
    const std::string left = secondsLeft < 0 ? "estimating" : FormatDuration(secondsLeft) + " left";
    if (terminal_) {
      constexpr int kWidth = 30;
      const int filled = percent * kWidth / 100;
      std::fprintf(stderr, "\r[%s%s] %3d%%  %llu / %llu sectors  %s   ", std::string(filled, '#').c_str(),
                   std::string(kWidth - filled, ' ').c_str(), percent, static_cast<unsigned long long>(done),
                   static_cast<unsigned long long>(total), left.c_str());
    } else {
      std::fprintf(stderr, "%d%% %llu / %llu sectors, %s\n", percent, static_cast<unsigned long long>(done),
                   static_cast<unsigned long long>(total), left.c_str());
    }
    return 0;
  }
  void Finish() const {
    if (terminal_ && lastPercent_ >= 0) std::fputc('\n', stderr);
  }

 private:
  bool terminal_;
  int32_t lastPercent_ = -10;
};

}  // namespace

int RunImage(const std::vector<std::string>& args) {
  std::string sourceText;
  std::string destination;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--out" && i + 1 < args.size()) {
      destination = args[++i];
    } else if (sourceText.empty() && args[i].rfind("--", 0) != 0) {
      sourceText = args[i];
    } else {
      return Usage();
    }
  }
  if (sourceText.empty() || destination.empty()) return Usage();

  app::ScanTarget target;
  if (const int32_t error = app::ResolveScanTarget(sourceText, target); error != kSuccess) {
    std::fprintf(stderr, "zelvo image: %s: %s\n", sourceText.c_str(), DescribeError(error).c_str());
    return 1;
  }
  ImageSource source;
  if (target.kind == app::ScanTarget::Kind::kImage) {
    if (const int32_t error = DescribeImageSource(target.imagePath, source); error != kSuccess) {
      std::fprintf(stderr, "zelvo image: %s: %s\n", sourceText.c_str(), DescribeError(error).c_str());
      return 1;
    }
  } else {
    if (const int32_t error = DiskDevicePath(target.diskNumber, source.path); error != kSuccess) {
      std::fprintf(stderr, "zelvo image: %s: %s\n", sourceText.c_str(), DescribeError(error).c_str());
      return 1;
    }
    source.firstSector = target.firstSector;
    source.sectorCount = target.sectorCount;
    source.sectorSize = target.bytesPerSector;
  }

  const DestinationVerdict verdict = CheckImageDestination(source, destination);
  if (!verdict.accepted) {
    std::fprintf(stderr, "zelvo image: %s%s%s\n", verdict.messageKey.c_str(), verdict.messageKey.empty() ? "" : ": ",
                 verdict.detail.c_str());
    return 1;
  }

  ProgressPrinter printer;
  const ImageProgressCallback progress = [&printer](int32_t p, uint64_t d, uint64_t t, int32_t s) {
    return printer(p, d, t, s);
  };
  const int32_t result = target.kind == app::ScanTarget::Kind::kImage
                             ? CreateImageFromPath(source.path, destination, progress)
                             : CreateDiskImage(target.diskNumber, source.firstSector, source.sectorCount,
                                               destination, progress);
  printer.Finish();
  if (result == kErrorPrivilegeNotHeld || result == kErrorServiceNotActive || result == kErrorBadDevice) {
    // The source could not be opened: nothing was written.
    std::fprintf(stderr, "zelvo image: %s: %s\n", sourceText.c_str(), DescribeError(result).c_str());
    return ExitCodeFor(result);
  }
  if (result != kSuccess) {
    std::fprintf(stderr, "zelvo image: the copy failed: %s (the partial image stays in %s)\n",
                 DescribeError(result).c_str(), destination.c_str());
    return 1;
  }
  std::fprintf(stderr, "zelvo image: %llu bytes written to %s\n",
               static_cast<unsigned long long>(source.sectorCount * source.sectorSize), destination.c_str());
  return 0;
}

}  // namespace zelvo::cli
