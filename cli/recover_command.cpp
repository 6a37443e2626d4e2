// zelvo recover TARGET --to DIR [--types LIST] [--ext LIST] [--id N ...]
// [--json] [--deep] [--force]: scans, then copies the matching found files
// into DIR's category folders.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "cli/commands.h"
#include "cli/console_progress.h"
#include "cli/deep_resume.h"
#include "cli/failing_medium_text.h"
#include "cli/filter_options.h"
#include "cli/hole_report.h"
#include "cli/partition_option.h"
#include "app/destination_check.h"
#include "app/existing_copies.h"
#include "cli/output_text.h"
#include "cli/record_output.h"
#include "app/session.h"
#include "engines/recovery/output_folder.h"
#include "shell/text_format.h"
#include "storage/error_codes.h"

namespace zelvo::cli {
namespace {

void PrintRecoverUsage() {
  std::fprintf(stderr,
               "usage: zelvo recover TARGET[@PARTITION] --to DIR [--partition N]\n"
               "                     [--types video,audio,photo,document,archive,others]\n"
               "                     [--ext mp4,mov] [--id N ...] [--json] [--deep [--resume | --restart]] [--force]\n"
               "                     [--state DIR] [--read-timeout SECONDS] [--verify sampled|full]\n"
               "                     [--skip-overwritten] [--skip-existing] [--keep-paths]\n"
               "                     [--min-size SIZE] [--max-size SIZE] [--after YYYY-MM-DD] [--before YYYY-MM-DD]\n"
               "                     [--name GLOB ...] [--file-state good,damaged,overwritten] [--deleted-only]\n");
}

// Splits a comma list for --types, --ext and --id alike. Items lose their outer spaces and one
// leading dot and are lowered, and empty ones are dropped: " .MP4,, mov" gives "mp4" and "mov".
std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  std::string part;
  while (std::getline(in, part, ',')) {
    while (!part.empty() && part.front() == ' ') part.erase(part.begin());
    while (!part.empty() && part.back() == ' ') part.pop_back();
    // Comes after the trimming, because the dot is at the front only once the spaces before it are
    // gone.
    if (!part.empty() && part.front() == '.') part.erase(part.begin());
    LowerAscii(part);
    if (!part.empty()) parts.push_back(part);
  }
  return parts;
}

struct RecoverOptions {
  std::string target;
  std::string destination;
  std::string stateFolder;  // --state: the program's own files go there
  app::RecoverFilter filter;
  std::vector<std::string> idTexts;  // read once the kind of scan is known
  bool json = false;
  bool deep = false;
  bool force = false;
  bool keepPaths = false;
  bool skipExisting = false;
  ResumeChoice resume = ResumeChoice::kAsk;
  // 0 means that --partition was not given; ParsePartitionNumber refuses a typed 0, so the two
  // cannot be confused.
  uint32_t partition = 0;
  ReadGuardOptions guard;
  VerifyDepth verify = VerifyDepth::kSampled;
};

// 0 to go on, otherwise the exit code.
int ParseOptions(const std::vector<std::string>& args, RecoverOptions& options) {
  static const std::set<std::string> kCategories = {"video", "audio", "photo", "document", "archive", "others"};
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const auto value = [&](std::string& out) {
      if (i + 1 >= args.size()) return false;
      out = args[++i];
      return true;
    };
    std::string text;
    if (const int filter = ReadFilterOption(args, i, options.filter); filter != 0) {
      if (filter < 0) return kExitUsage;
    } else if (arg == "--keep-paths") {
      options.keepPaths = true;
    } else if (arg == "--skip-existing") {
      options.skipExisting = true;
    } else if (arg == "--to") {
      if (!value(options.destination)) return 2;
    } else if (arg == "--state") {
      if (!value(options.stateFolder)) return 2;
    } else if (arg == "--read-timeout") {
      if (!value(text) || !ParseSeconds(text, options.guard.timeoutMs)) {
        std::fprintf(stderr, "zelvo recover: --read-timeout needs a number of seconds (0 = no limit)\n");
        return 2;
      }
    } else if (arg == "--verify") {
      if (!value(text) || !ParseVerifyDepth(text, options.verify)) {
        std::fprintf(stderr, "zelvo recover: --verify needs 'sampled' or 'full'\n");
        return 2;
      }
    } else if (arg == "--partition") {
      if (!value(text) || !ParsePartitionNumber(text, options.partition)) {
        std::fprintf(stderr, "zelvo recover: --partition needs a partition number (see zelvo info TARGET)\n");
        return 2;
      }
    } else if (arg == "--skip-overwritten") {
      options.filter.skipOverwritten = true;
    } else if (arg == "--types") {
      if (!value(text)) return 2;
      for (const std::string& type : SplitList(text)) {
        if (kCategories.count(type) == 0) {
          std::fprintf(stderr, "zelvo recover: unknown type '%s'\n", type.c_str());
          return 2;
        }
        options.filter.categories.insert(type);
      }
    } else if (arg == "--ext") {
      if (!value(text)) return 2;
      for (const std::string& extension : SplitList(text)) options.filter.extensions.insert(extension);
    } else if (arg == "--id") {
      // --id N, --id N,M or --id N M ...
      bool any = false;
      while (i + 1 < args.size() && !args[i + 1].empty() && args[i + 1][0] != '-') {
        for (const std::string& part : SplitList(args[++i])) {
          options.idTexts.push_back(part);
          any = true;
        }
      }
      if (!any) return kExitUsage;
    } else if (arg == "--json") {
      options.json = true;
    } else if (arg == "--deep") {
      options.deep = true;
    } else if (ParseResumeOption(arg, options.resume)) {
    } else if (arg == "--force") {
      options.force = true;
    } else if (arg == "--help" || arg == "-h") {
      PrintRecoverUsage();
      return -1;
    } else if (!arg.empty() && arg[0] == '-') {
      std::fprintf(stderr, "zelvo recover: unknown option '%s'\n", arg.c_str());
      return 2;
    } else if (options.target.empty()) {
      options.target = arg;
    } else {
      return 2;
    }
  }
  if (options.target.empty() || options.destination.empty()) return kExitUsage;
  if (const std::string problem = ResumeOptionsProblem(args); !problem.empty()) {
    std::fprintf(stderr, "zelvo recover: %s\n", problem.c_str());
    return kExitUsage;
  }
  if (const std::string problem = PartitionOptionProblem(options.target, options.partition); !problem.empty()) {
    std::fprintf(stderr, "zelvo recover: %s\n", problem.c_str());
    return kExitUsage;
  }
  if (!options.idTexts.empty() && (!options.filter.categories.empty() || !options.filter.extensions.empty())) {
    std::fprintf(stderr, "zelvo recover: --id picks the files itself; --types and --ext cannot narrow it\n");
    return kExitUsage;
  }
  const ScanKind kind = options.deep ? ScanKind::kDeep : ScanKind::kQuick;
  for (const std::string& text : options.idTexts) {
    uint64_t id = 0;
    std::string why;
    if (!app::ParseListedId(text, kind, id, why)) {
      std::fprintf(stderr, "zelvo recover: %s\n", why.c_str());
      return kExitUsage;
    }
    options.filter.ids.insert(id);
  }
  return 0;
}

// Why files cannot be written below `destination`, or "" when they can: it
// (or the nearest folder above it that exists) must be a writable folder.
std::string DestinationProblem(const std::filesystem::path& destination) {
  std::error_code ec;
  // Made absolute so that a relative path has parents to climb. With only /mnt present, /mnt/a/b
  // climbs to /mnt, and whether that folder can be written decides the answer for the folders
  // still to be made.
  std::filesystem::path probe = std::filesystem::absolute(destination, ec);
  // symlink_status does not follow links, so a link to nothing ends the climb here. is_directory
  // below does follow it and reports that it is not a folder; a test that followed links here
  // would climb past it and judge its parent instead.
  while (!probe.empty() && !std::filesystem::exists(std::filesystem::symlink_status(probe, ec))) {
    // The root is its own parent, so without this the loop would not end if the root could not be
    // found either.
    if (probe == probe.parent_path()) break;
    probe = probe.parent_path();
  }
  // The message says "it" for the folder the user gave, and shows the path when a folder above it
  // is the obstacle.
  const std::string shown = probe == std::filesystem::absolute(destination, ec) ? std::string("it") : probe.string();
  if (!std::filesystem::is_directory(probe, ec)) return shown + " is not a folder; give a folder to --to";
  if (!app::CanWriteFolder(probe)) return shown + " cannot be written; choose a folder you may write to";
  return "";
}

}  // namespace

int RunRecover(const std::vector<std::string>& args) {
  RecoverOptions options;
  if (const int parsed = ParseOptions(args, options); parsed != 0) {
    if (parsed == -1) return 0;
    PrintRecoverUsage();
    return parsed;
  }
  app::ScanSession session;
  if (!session.Open(options.target, options.partition)) {
    std::fprintf(stderr, "zelvo recover: %s: %s\n", options.target.c_str(), session.Problem().message.c_str());
    return TargetExitCode(session.Problem().error);
  }
  if (const std::string why = app::DestinationOnMedium(options.destination, session.Target()); !why.empty()) {
    if (!options.force) {
      std::fprintf(stderr,
                   "zelvo recover: refusing to write to the medium being scanned (%s); "
                   "choose another folder, or add --force\n",
                   why.c_str());
      return kExitBadDestination;
    }
    std::fprintf(stderr, "zelvo recover: warning: %s (--force)\n", why.c_str());
  }
  if (const std::string problem = DestinationProblem(options.destination); !problem.empty()) {
    std::fprintf(stderr, "zelvo recover: --to %s: %s\n", PrintableText(options.destination).c_str(), problem.c_str());
    return kExitBadDestination;
  }
  session.SetStateFolder(options.stateFolder);
  // Ctrl-C is heard even while the device holds a read.
  const std::atomic<bool>* cancel = InstallCancelOnInterrupt();
  options.guard.cancel = cancel;
  session.GuardReads(options.guard);
  const bool created = session.CreateEngine(options.deep ? ScanKind::kDeep : ScanKind::kQuick);
  if (!session.StateNote().empty()) std::fprintf(stderr, "zelvo recover: %s\n", session.StateNote().c_str());
  if (!created) {
    if (session.Problem().cause == app::SessionFailure::kStateFolder) {
      std::fprintf(stderr, "zelvo recover: %s\n", session.Problem().message.c_str());
      return kExitStateFolder;
    }
    std::fprintf(stderr, "zelvo recover: %s: %s\n", options.target.c_str(), session.Problem().message.c_str());
    return kExitNoFileSystem;
  }
  std::string note;
  SettleSavedScan(*session.Engine(), options.resume, stdin, stderr, &note);
  if (!note.empty()) std::fprintf(stderr, "zelvo recover: %s\n", note.c_str());
  ConsoleProgress progress;
  if (!options.deep) progress.ReadsStructuresOnly();
  const int32_t scanned = session.Scan(cancel, [&](const ScanProgress& p) { progress.Show(p); });
  if (scanned == kScanCancelled) {
    progress.Finish();
    std::fprintf(stderr, "zelvo recover: scan cancelled; nothing recovered\n");
    return kExitCancelled;
  }
  // The progress ends on the listing's count of files.
  const int32_t listError = session.List();
  const std::vector<app::ListedRecord>& listed = session.Listed();
  progress.Finish(std::count_if(listed.begin(), listed.end(),
                                [](const app::ListedRecord& record) { return !record.entry.record.folder(); }));
  if (scanned != kSuccess) {
    std::fprintf(stderr, "zelvo recover: scan: %s\n",
                 scanned == kErrorDiskFull ? MediumAdvice(scanned, options.target).c_str()
                                           : DescribeError(scanned).c_str());
    if (const std::string advice = MediumAdvice(scanned, options.target);
        !advice.empty() && options.deep && scanned != kErrorDiskFull) {
      std::fprintf(stderr, "zelvo recover: the scan is saved where it stopped; %s\n", advice.c_str());
    }
  }
  const bool filesMissing = ReportScanNotices(*session.Engine(), "zelvo recover", options.target, options.deep);
  if (listError != kSuccess) std::fprintf(stderr, "zelvo recover: listing: %s\n", DescribeError(listError).c_str());
  // What a scan that did not complete lists is recovered, but the run fails.
  const bool incomplete = scanned != kSuccess || listError != kSuccess;
  ReportHoles(session.Holes(), "zelvo recover");
  // Ids name the listing's numbers: one that is not there is refused before
  // anything is written.
  for (const uint64_t id : options.filter.ids) {
    if (id == 0 || id > listed.size()) {
      std::fprintf(stderr, "zelvo recover: no found file has id %s (this scan lists %zu); see `zelvo scan%s`\n",
                   app::ListedIdText(id, options.deep ? ScanKind::kDeep : ScanKind::kQuick).c_str(), listed.size(),
                   options.deep ? " --deep" : "");
      return kExitNoSuchId;
    }
  }
  app::RecoverRun run(options.destination, cancel);
  run.SetVerifyDepth(options.verify);
  run.SetSkipExisting(options.skipExisting);
  session.SetCopyLayout(options.keepPaths ? app::CopyLayout::kKeepPaths : app::CopyLayout::kByCategory,
                        options.skipExisting);
  if (session.Plan(options.filter, run) == 0) {
    const bool narrowed = HasFilterOptions(options.filter);
    const bool filtered = !options.filter.categories.empty() || !options.filter.extensions.empty() || narrowed;
    if (incomplete) {
      std::fprintf(stderr, "zelvo recover: nothing recovered: the scan did not complete\n");
      return kExitFailed;
    }
    if (!filtered && filesMissing) {
      // Not an empty medium: one that could not be read.
      std::fprintf(stderr, "zelvo recover: nothing recovered: the scan could not read the medium (see above)\n");
      return kExitFailed;
    }
    if (!options.filter.ids.empty() && !narrowed) {
      std::fprintf(stderr, "zelvo recover: nothing to recover: the folders chosen hold no files\n");
      return kExitDone;
    }
    std::fprintf(stderr, "zelvo recover: %s\n",
                 narrowed   ? "no found file matches the filters; nothing recovered"
                 : filtered ? "no found file matches --types / --ext; nothing recovered"
                            : "nothing to recover: the scan found no files");
    if (!filtered && !options.deep) std::fprintf(stderr, "zelvo recover: %s\n", kTryDeepScan);
    return filtered ? kExitNothingMatched : kExitDone;
  }
  // Copies an earlier run was killed in the middle of are its leftovers, not files.
  if (const size_t leftovers = RemoveLeftoverPartialCopies(options.destination); leftovers != 0) {
    std::fprintf(stderr, "zelvo recover: removed %zu unfinished cop%s that an interrupted run left in %s\n", leftovers,
                 leftovers == 1 ? "y" : "ies", PrintableText(options.destination).c_str());
  }
  const app::OpenedTarget& target = session.Target();
  const uint64_t mediumBytes = target.sectorCount != 0 ? target.sectorCount * target.sectorSize
                               : target.medium            ? target.medium->SizeBytes()
                                                          : UINT64_MAX;
  const uint64_t needed = app::BytesToWrite(session.Planned(), options.destination, options.skipExisting, mediumBytes);
  if (const std::string shortfall = app::FreeSpaceShortfall(options.destination, needed); !shortfall.empty()) {
    if (!options.force) {
      std::fprintf(stderr,
                   "zelvo recover: --to %s: the files chosen do not fit: %s; free some space, choose another "
                   "folder or fewer files, or add --force to copy what fits\n",
                   PrintableText(options.destination).c_str(), shortfall.c_str());
      return kExitBadDestination;
    }
    std::fprintf(stderr, "zelvo recover: warning: %s (--force)\n", shortfall.c_str());
  }
  run.onOutcome = [&](const app::ListedRecord& record, const app::RecoverOutcome& outcome) {
    const std::string source = record.entry.folderPath + std::string(record.entry.record.Name());
    // A copy of an overwritten file is counted apart, and its line says so.
    const bool overwrittenCopy = !record.entry.record.folder() && record.entry.record.state == kStateOverwritten &&
                                 (outcome.status == app::RecoverStatus::kRecovered ||
                                  outcome.status == app::RecoverStatus::kPartial);
    const std::string status(overwrittenCopy ? "overwritten" : app::RecoverStatusName(outcome.status));
    if (options.json) {
      std::printf("{%s,\"destination\":%s,\"status\":%s,\"error\":%s,\"bytes\":%llu,"
                  "\"files\":{\"recovered\":%llu,\"partial\":%llu,\"failed\":%llu},\"playable\":%s,\"unread\":%s}\n",
                  RecordJsonFields(record).c_str(), JsonString(outcome.destination.string()).c_str(),
                  JsonString(status).c_str(),
                  outcome.error == 0 ? "null" : JsonString(DescribeError(outcome.error)).c_str(),
                  static_cast<unsigned long long>(outcome.bytes),
                  static_cast<unsigned long long>(outcome.filesRecovered),
                  static_cast<unsigned long long>(outcome.filesPartial),
                  static_cast<unsigned long long>(outcome.filesFailed),
                  outcome.playable.empty() ? "null" : JsonString(outcome.playable).c_str(),
                  UnreadRangesJson(outcome.unread).c_str());
    } else {
      std::printf("%-11s  %6s  %s -> %s%s%s%s\n", status.c_str(),
                  app::ListedIdText(record.id, record.scan).c_str(), PrintableText(source).c_str(),
                  PrintableText(outcome.destination.string()).c_str(), outcome.error != 0 ? ": " : "",
                  outcome.error != 0 ? DescribeError(outcome.error).c_str() : "",
                  outcome.playable.empty() ? "" : (" [" + outcome.playable + "]").c_str());
    }
    std::fflush(stdout);
  };
  session.Recover(options.filter, run);
  const app::RecoverTotals& totals = run.Totals();
  std::fprintf(stderr, "recovered %llu, partial %llu, failed %llu, %s (%llu bytes) into %s%s\n",
               static_cast<unsigned long long>(totals.recovered), static_cast<unsigned long long>(totals.partial),
               static_cast<unsigned long long>(totals.failed), FormatSize(static_cast<int64_t>(totals.bytes)).c_str(),
               static_cast<unsigned long long>(totals.bytes), PrintableText(options.destination).c_str(),
               totals.cancelled ? " (cancelled)" : "");
  for (const app::ShortCopy& copy : totals.shortCopies) {
    if (copy.unread.empty()) {
      std::fprintf(stderr, "short: %s (%llu of %llu bytes)\n", PrintableText(copy.destination.string()).c_str(),
                   static_cast<unsigned long long>(copy.bytes), static_cast<unsigned long long>(copy.size));
      continue;
    }
    uint64_t zeros = 0;
    for (const UnreadRange& range : copy.unread) zeros += range.length;
    std::fprintf(stderr, "short: %s (%llu of %llu bytes could not be read and are zeros: medium %s)\n",
                 PrintableText(copy.destination.string()).c_str(), static_cast<unsigned long long>(zeros),
                 static_cast<unsigned long long>(copy.size), UnreadRangesText(copy.unread).c_str());
  }
  if (std::any_of(totals.shortCopies.begin(), totals.shortCopies.end(),
                  [](const app::ShortCopy& copy) { return !copy.unread.empty(); })) {
    std::fprintf(stderr, "zelvo recover: the medium is damaged; %s\n",
                 MediumAdvice(kErrorIoDevice, options.target).c_str());
  }
  if (!totals.playable.empty()) {
    const auto count = [&](const char* verdict) {
      const auto it = totals.playable.find(verdict);
      return static_cast<unsigned long long>(it == totals.playable.end() ? 0 : it->second);
    };
    std::fprintf(stderr, "videos and audio: %llu intact, %llu damaged, %llu unchecked\n", count("intact"),
                 count("damaged"), count("unchecked"));
  }
  if (!totals.repairable.empty()) {
    std::fprintf(stderr,
                 "%zu video%s could be repaired with a reference clip (a good clip from the same camera): "
                 "zelvo repair FILE --reference GOOD --out FIXED\n",
                 totals.repairable.size(), totals.repairable.size() == 1 ? "" : "s");
    for (const std::filesystem::path& file : totals.repairable) {
      std::fprintf(stderr, "repairable: %s\n", PrintableText(file.string()).c_str());
    }
  }
  if (totals.overwritten != 0) {
    std::fprintf(stderr,
                 "overwritten %llu: their space now belongs to other files, so their copies (\"name (overwritten).ext\") "
                 "hold those files' bytes; --skip-overwritten leaves them out\n",
                 static_cast<unsigned long long>(totals.overwritten));
  }
  if (totals.existing != 0) {
    std::fprintf(stderr, "existing %llu: identical copies were already in %s and are kept as they are\n",
                 static_cast<unsigned long long>(totals.existing), PrintableText(options.destination).c_str());
  }
  if (totals.cancelled) return kExitCancelled;
  // A quick scan that could not read where files are listed has not
  // recovered all there is.
  const bool filesLeftUnlisted = filesMissing && !options.deep;
  return totals.failed == 0 && !incomplete && !filesLeftUnlisted ? kExitDone : kExitFailed;
}

}  // namespace zelvo::cli
