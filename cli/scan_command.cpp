// zelvo scan TARGET [--deep] [--json]: scans an image, a disk or a partition
// and lists what was found.
#include <algorithm>
#include <cstdio>
#include <string>

#include "cli/commands.h"
#include "cli/console_progress.h"
#include "cli/deep_resume.h"
#include "cli/failing_medium_text.h"
#include "cli/hole_report.h"
#include "cli/partition_option.h"
#include "cli/output_text.h"
#include "cli/record_output.h"
#include "app/session.h"
#include "storage/error_codes.h"

namespace zelvo::cli {
namespace {

void PrintScanUsage() {
  std::fprintf(stderr,
               "usage: zelvo scan TARGET[@PARTITION] [--partition N] [--deep [--resume | --restart]] [--json]\n"
               "                  [--state DIR] [--read-timeout SECONDS] [--deleted-only]\n");
}

// A carved file whose length the next recognised header decided.
bool EndGuessed(const FoundFileRecord& record) {
  // The kind must be tested too, because dataStart means something else in other records: a FAT
  // file with its data area at sector 2048 also differs from kCarvedEndByStructure, yet nothing
  // about its end was guessed.
  return record.kind() == EngineKind::kCarved && record.dataStart != kCarvedEndByStructure;
}

void PrintTextLine(const app::ListedRecord& listed, bool withPartition) {
  const FoundFileRecord& record = listed.entry.record;
  const std::string modified = FileTimeToIso8601(record.modified);
  // Four digits and two spaces, the same width as the PART heading that RunScan prints under the
  // same condition.
  if (withPartition) std::printf("%4u  ", listed.partition);
  // The names come as string views, which need not end in NUL, so they are copied into temporary
  // strings; those live until printf returns. The folder path carries its own trailing slash, so
  // "A/B/" and "x.jpg" print as A/B/x.jpg without a separator here.
  std::printf("%6s  %-11s  %-7s  %12llu  %-20s  %-10s  %s%s%s\n", app::ListedIdText(listed.id, listed.scan).c_str(),
              std::string(RecordStateName(record.state)).c_str(), app::IsDeletedRecord(record) ? "yes" : "no",
              static_cast<unsigned long long>(record.size),
              modified.empty() ? "-" : modified.c_str(), std::string(EngineKindName(record.engineKind)).c_str(),
              PrintableText(listed.entry.folderPath).c_str(), PrintableText(record.Name()).c_str(),
              record.folder() ? "/" : EndGuessed(record) ? "  (end guessed)" : "");
}

}  // namespace

int RunScan(const std::vector<std::string>& args) {
  std::string target;
  std::string stateFolder;  // --state: the program's own files go there
  bool deep = false;
  bool json = false;
  bool deletedOnly = false;  // leave out the live folders listed as the way to lost files
  ResumeChoice resume = ResumeChoice::kAsk;
  uint32_t partition = 0;
  ReadGuardOptions guard;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--state") {
      if (i + 1 >= args.size()) {
        std::fprintf(stderr, "zelvo scan: --state needs a folder for the program's own files\n");
        return kExitUsage;
      }
      stateFolder = args[++i];
    } else if (arg == "--read-timeout") {
      // The bounds test comes first, so ++i never steps past the last argument. A missing value
      // and one that does not parse share the same message.
      if (i + 1 >= args.size() || !ParseSeconds(args[++i], guard.timeoutMs)) {
        std::fprintf(stderr, "zelvo scan: --read-timeout needs a number of seconds (0 = no limit)\n");
        return kExitUsage;
      }
    } else if (arg == "--partition") {
      if (i + 1 >= args.size() || !ParsePartitionNumber(args[++i], partition)) {
        std::fprintf(stderr, "zelvo scan: --partition needs a partition number (see zelvo info TARGET)\n");
        return 2;
      }
    } else if (arg == "--deep") {
      deep = true;
    } else if (ParseResumeOption(arg, resume)) {
    } else if (arg == "--json") {
      json = true;
    } else if (arg == "--deleted-only") {
      deletedOnly = true;
    } else if (arg == "--help" || arg == "-h") {
      PrintScanUsage();
      return 0;
    } else if (!arg.empty() && arg[0] == '-') {
      std::fprintf(stderr, "zelvo scan: unknown option '%s'\n", arg.c_str());
      PrintScanUsage();
      return 2;
    } else if (target.empty()) {
      target = arg;
    } else {
      PrintScanUsage();
      return 2;
    }
  }
  if (target.empty()) {
    PrintScanUsage();
    return kExitUsage;
  }
  // This check and the next run once the loop has seen the complete argument list, and before the
  // target is opened, so a bad combination costs no device access.
  if (const std::string problem = ResumeOptionsProblem(args); !problem.empty()) {
    std::fprintf(stderr, "zelvo scan: %s\n", problem.c_str());
    return kExitUsage;
  }
  if (const std::string problem = PartitionOptionProblem(target, partition); !problem.empty()) {
    std::fprintf(stderr, "zelvo scan: %s\n", problem.c_str());
    return kExitUsage;
  }
  // The session owns the steps that follow, and their order matters: open the target, set the
  // state folder and read guard, create the engine, settle any saved scan, then scan and list.
  app::ScanSession session;
  if (!session.Open(target, partition)) {
    std::fprintf(stderr, "zelvo scan: %s: %s\n", target.c_str(), session.Problem().message.c_str());
    return TargetExitCode(session.Problem().error);
  }
  // Must precede CreateEngine, which can already fail because of the state folder.
  session.SetStateFolder(stateFolder);
  // Ctrl-C is heard even while the device holds a read.
  const std::atomic<bool>* cancel = InstallCancelOnInterrupt();
  // The read guard and the scan share one flag, so a single Ctrl-C reaches both.
  guard.cancel = cancel;
  session.GuardReads(guard);
  const bool created = session.CreateEngine(deep ? ScanKind::kDeep : ScanKind::kQuick);
  // Printed before the result is examined, so the note appears whether or not an engine was
  // created.
  if (!session.StateNote().empty()) std::fprintf(stderr, "zelvo scan: %s\n", session.StateNote().c_str());
  if (!created) {
    // A state folder problem gets its own exit code and leaves the target out of the message,
    // because the target is not at fault.
    if (session.Problem().cause == app::SessionFailure::kStateFolder) {
      std::fprintf(stderr, "zelvo scan: %s\n", session.Problem().message.c_str());
      return kExitStateFolder;
    }
    std::fprintf(stderr, "zelvo scan: %s: %s\n", target.c_str(), session.Problem().message.c_str());
    return kExitNoFileSystem;
  }
  std::string note;
  // The engine pointer may be dereferenced only because creation succeeded above. Questions and
  // notes go to stderr, which leaves stdout to the listing alone.
  SettleSavedScan(*session.Engine(), resume, stdin, stderr, &note);
  if (!note.empty()) std::fprintf(stderr, "zelvo scan: %s\n", note.c_str());
  ConsoleProgress progress;
  if (!deep) progress.ReadsStructuresOnly();
  const int32_t result = session.Scan(cancel, [&](const ScanProgress& p) { progress.Show(p); });
  // The progress ends on the count the summary gives: the listing's files.
  const int32_t listError = session.List();
  // The listing is taken whatever the scan returned, so a cancelled or failed scan still shows
  // what it had found. This is a reference into the session, which therefore has to outlive its
  // use below.
  const std::vector<app::ListedRecord>& listed = session.Listed();
  size_t files = 0;
  // Adds 1 for a file and 0 for a folder; the summary gets its folder count by subtracting this
  // from the list size.
  for (const app::ListedRecord& record : listed) files += !record.entry.record.folder();
  progress.Finish(static_cast<int64_t>(files));
  if (result == kScanCancelled) {
    std::fprintf(stderr, "zelvo scan: cancelled; listing what was found so far\n");
  } else if (result == kErrorDiskFull) {
    // The state folder, not a destination, ran out of room.
    std::fprintf(stderr, "zelvo scan: %s\n", MediumAdvice(result, target).c_str());
  } else if (result != kSuccess) {
    std::fprintf(stderr, "zelvo scan: %s: %s\n", target.c_str(), DescribeError(result).c_str());
  }
  const bool filesMissing = ReportScanNotices(*session.Engine(), "zelvo scan", target, deep);
  // Cancellation and a full state folder are left out because each has had its message above; for
  // the full folder that message was this same advice.
  if (deep && result != kSuccess && result != kScanCancelled && result != kErrorDiskFull) {
    if (const std::string advice = MediumAdvice(result, target); !advice.empty()) {
      std::fprintf(stderr, "zelvo scan: the scan is saved where it stopped; %s\n", advice.c_str());
    }
  }
  ReportHoles(session.Holes(), "zelvo scan");
  // One record with a partition number turns the column on for the whole table, so rows whose
  // number is 0 still line up.
  const bool withPartition =
      std::any_of(listed.begin(), listed.end(), [](const app::ListedRecord& record) { return record.partition != 0; });
  if (!json) {
    if (withPartition) std::printf("%4s  ", "PART");
    std::printf("%6s  %-11s  %-7s  %12s  %-20s  %-10s  %s\n", "ID", "STATE", "DELETED", "SIZE", "MODIFIED (UTC)", "KIND",
                "PATH");
  }
  for (const app::ListedRecord& record : listed) {
    // Filters the printed rows only. With 10 files listed, 3 of them deleted, three file rows
    // appear, but the summary below still says 10 files.
    if (deletedOnly && !app::IsDeletedRecord(record.entry.record)) continue;
    if (json) {
      // One object per line; RecordJsonFields gives the members and the braces are added here. No
      // heading is printed in this mode, so each stdout line can be parsed by itself.
      std::printf("{%s}\n", RecordJsonFields(record).c_str());
    } else {
      PrintTextLine(record, withPartition);
    }
  }
  // Goes to stderr so that it does not mix with a redirected table or JSON.
  std::fprintf(stderr, "%zu files and %zu folders found\n", files, listed.size() - files);
  // Judged by files alone: a quick scan that met only folders also gets the hint. A failed or
  // cancelled scan does not, since its empty result proves nothing.
  if (files == 0 && !deep && result == kSuccess) std::fprintf(stderr, "zelvo scan: %s\n", kTryDeepScan);
  if (listError != kSuccess) {
    std::fprintf(stderr, "zelvo scan: listing: %s\n", DescribeError(listError).c_str());
    // A listing error decides the exit code only when the scan itself succeeded; otherwise the
    // scan's own result is reported at the end.
    if (result == kSuccess) return 1;
  }
  // A quick scan that could not read what lists the files has not shown the
  // medium empty.
  if (result == kSuccess && filesMissing && !deep) return kExitFailed;
  return ExitCodeFor(result);
}

}  // namespace zelvo::cli
