/*
 * Turns read failures on a medium into the sentences the command line prints. ReportScanNotices
 * takes the notices out of the engine, prints each one and passes the first error that may have
 * cost files to MediumAdvice, which maps an error code to one piece of advice. The two range
 * functions render the same list, as prose and as JSON, and ParseSeconds reads a time limit typed
 * by the user.
 */
#include "cli/failing_medium_text.h"

#include <cstdlib>

#include "engines/deep/saved_scans.h"
#include "storage/error_codes.h"

namespace zelvo::cli {

bool ParseSeconds(const std::string& text, uint32_t& milliseconds) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // Writing !(value >= 0) instead of value < 0 also turns away "nan", which strtod accepts; "inf"
  // fails the upper bound. What passes is at most 86,400,000 ms, so the cast below fits 32 bits.
  // On failure the caller's value stays untouched.
  if (text.empty() || *end != '\0' || !(value >= 0) || value > 86400) return false;
  // Adding 0.5 before the cast rounds to the nearest millisecond: "1.2346" gives 1234.6, then
  // 1235.1, stored as 1235.
  milliseconds = static_cast<uint32_t>(value * 1000 + 0.5);
  return true;
}

std::string MediumAdvice(int32_t error, const std::string& target) {
  const std::string image = "make an image first (`zelvo image " + target +
                            " --out card.img`, which goes on past bad places and can be resumed), then scan "
                            "the image";
  switch (error) {
    case kErrorIoDevice:
      return "the medium has sectors that cannot be read; " + image;
    case kErrorReadTimeout:
      return "the device stalls on some reads; " + image + " (a shorter --read-timeout gets on faster)";
    case kErrorDeviceGone:
      return "check the cable or card reader and plug the medium in again, then run the same command "
             "(a deep scan resumes); on a failing card " + image;
    case kErrorReadFault:
      return "the medium is shorter than when it was opened (it shrank, or another one took its place); "
             "plug the same medium in again and run the same command, or " + image;
    case kErrorDiskFull:
      return "the program's state folder " + ScanLogFolder().string() +
             " is full, so the scan's logs could not take every find: what is listed was kept, the rest was "
             "lost; free space there (or give --state DIR with room) and scan again";
    default: return "";
  }
}

bool ReportScanNotices(IFileRecoveryParse& engine, const char* verb, const std::string& target, bool deep) {
  std::vector<ScanNotice> notices;
  engine.CollectScanNotices(notices);
  bool missing = false;
  int32_t advised = kSuccess;
  for (const ScanNotice& notice : notices) {
    std::fprintf(stderr, "%s: could not read %s (at byte %llu: %s)%s\n", verb, notice.what.c_str(),
                 static_cast<unsigned long long>(notice.offset), DescribeError(notice.error).c_str(),
                 notice.filesMissing ? "; files it holds may be missing from this list" : "");
    missing = missing || notice.filesMissing;
    // The first error that may cost files decides the advice; later ones are printed above but do
    // not change it.
    if (advised == kSuccess && notice.filesMissing) advised = notice.error;
  }
  if (!missing) return false;
  if (!deep) {
    std::fprintf(stderr,
                 "%s: a deep scan finds files without these structures: run it with --deep; on a failing "
                 "card make an image first (`zelvo image %s --out card.img`) and scan the image\n",
                 verb, target.c_str());
  } else if (const std::string advice = MediumAdvice(advised, target); !advice.empty()) {
    std::fprintf(stderr, "%s: %s\n", verb, advice.c_str());
  }
  return true;
}

std::string UnreadRangesText(const std::vector<UnreadRange>& ranges) {
  std::string text;
  for (const UnreadRange& range : ranges) {
    if (!text.empty()) text += ", ";
    // The end is inclusive, hence the -1: 512 bytes at offset 1024 read as "512 bytes at
    // 1024-1535".
    text += std::to_string(range.length) + " bytes at " + std::to_string(range.offset) + "-" +
            std::to_string(range.offset + range.length - 1);
  }
  return text;
}

std::string UnreadRangesJson(const std::vector<UnreadRange>& ranges) {
  std::string json = "[";
  for (const UnreadRange& range : ranges) {
    // The opening bracket alone has size 1, so a longer string means a pair is already there and
    // needs a comma.
    if (json.size() > 1) json += ",";
    json += "[" + std::to_string(range.offset) + "," + std::to_string(range.length) + "]";
  }
  return json + "]";
}

}  // namespace zelvo::cli
