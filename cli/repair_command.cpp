// zelvo repair BROKEN [--reference GOOD] --out FIXED [--no-check]: rebuilds the lost
// index of a clip from a good clip of the same camera (or from the set-up
// that the stream repeats) and says in one line what came of it.

#include <cstdio>
#include <filesystem>
#include <string>

#include "cli/commands.h"
#include "cli/console_progress.h"
#include "cli/output_text.h"
#include "cli/record_output.h"
#include "app/clip_repair.h"

namespace zelvo::cli {
namespace {

void PrintRepairUsage() {
  std::fprintf(stderr, "usage: zelvo repair BROKEN [--reference GOOD] --out FIXED [--no-check]\n");
}

// The switch has no default label, so a compiler can warn when a status is added without a case;
// the return after it serves a value outside the listed ones.
int ExitCodeOf(RepairStatus status) {
  switch (status) {
    case RepairStatus::kRepaired: return kExitDone;
    case RepairStatus::kBrokenUnreadable:
    case RepairStatus::kReferenceUnreadable: return kExitBadTarget;
    case RepairStatus::kReferenceMismatch: return kExitReferenceMismatch;
    case RepairStatus::kNeedsReference: return kExitNeedsReference;
    case RepairStatus::kNothingFound: return kExitFailed;
    case RepairStatus::kOutputFailed: return kExitBadDestination;
    case RepairStatus::kCancelled: return kExitCancelled;
  }
  return kExitFailed;
}

}  // namespace

int RunRepair(const std::vector<std::string>& args) {
  RepairRequest request;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // An option given last without its value fails this test and, as it starts with '-', ends in
    // the refusal below: "repair a.mp4 --out" reports '--out' as unexpected.
    if ((arg == "--reference" || arg == "--out") && i + 1 < args.size()) {
      (arg == "--out" ? request.output : request.reference) = args[++i];
    } else if (arg == "--no-check") {
      request.checkPlayable = false;
    } else if (arg == "--help" || arg == "-h") {
      PrintRepairUsage();
      return kExitDone;
    } else if (!arg.empty() && arg[0] != '-' && request.broken.empty()) {
      // Only the first plain argument is taken; a second one finds the path already filled and is
      // refused.
      request.broken = arg;
    } else {
      std::fprintf(stderr, "zelvo repair: unexpected '%s'\n", PrintableText(arg).c_str());
      PrintRepairUsage();
      return kExitUsage;
    }
  }
  if (request.broken.empty() || request.output.empty()) {
    PrintRepairUsage();
    return kExitUsage;
  }
  const std::string broken = PrintableText(request.broken.string());
  const std::string fixed = PrintableText(request.output.string());
  std::error_code ec;
  // symlink_status looks at the link itself, so a dangling symbolic link at the output path also
  // counts as existing and is refused before any repair work starts.
  if (std::filesystem::exists(std::filesystem::symlink_status(request.output, ec))) {
    std::fprintf(stderr, "zelvo repair: %s already exists; give --out a new name\n", fixed.c_str());
    return kExitBadDestination;
  }
  // Installed only after the arguments have passed, just before the long work that watches the
  // flag.
  request.cancel = InstallCancelOnInterrupt();
  const RepairReport report = RepairVideo(request);
  if (report.status != RepairStatus::kRepaired) {
    std::fprintf(stderr, "zelvo repair: %s: %s\n", broken.c_str(), PrintableText(report.why).c_str());
    return ExitCodeOf(report.status);
  }
  const app::RepairSummary summary = app::SummariseRepair(request, report);
  std::printf("%s\n", app::RepairedLine(summary, fixed).c_str());
  // A repair can succeed and still leave a clip that is not whole; the separate exit code lets a
  // script tell the two apart.
  return summary.whole ? kExitDone : kExitRepairDamaged;
}

}  // namespace zelvo::cli
