// zelvo recover TARGET --to DIR [--types LIST] [--ext LIST] [--id N ...]
// [--json] [--deep] [--force]: scans, then copies the matching found files
// into DIR's category folders.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "cli/commands.h"
#include "cli/console_progress.h"
#include "cli/deep_resume.h"
#include "cli/partition_option.h"
#include "app/destination_check.h"
#include "cli/output_text.h"
#include "cli/record_output.h"
#include "app/scan_session.h"
#include "shell/text_format.h"
#include "storage/error_codes.h"

namespace zelvo::cli {
namespace {

void PrintRecoverUsage() {
  std::fprintf(stderr,
               "usage: zelvo recover TARGET[@PARTITION] --to DIR [--partition N]\n"
               "                     [--types video,audio,photo,document,archive,others]\n"
               "                     [--ext mp4,mov] [--id N ...] [--json] [--deep [--resume | --restart]] [--force]\n");
}

std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  std::string part;
  while (std::getline(in, part, ',')) {
    while (!part.empty() && part.front() == ' ') part.erase(part.begin());
    while (!part.empty() && part.back() == ' ') part.pop_back();
    if (!part.empty() && part.front() == '.') part.erase(part.begin());
    LowerAscii(part);
    if (!part.empty()) parts.push_back(part);
  }
  return parts;
}

bool ParseId(const std::string& text, uint64_t& id) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  id = std::strtoull(text.c_str(), nullptr, 10);
  return id != 0;
}

struct RecoverOptions {
  std::string target;
  std::string destination;
  app::RecoverFilter filter;
  bool json = false;
  bool deep = false;
  bool force = false;
  ResumeChoice resume = ResumeChoice::kAsk;
  uint32_t partition = 0;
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
    if (arg == "--to") {
      if (!value(options.destination)) return 2;
    } else if (arg == "--partition") {
      if (!value(text) || !ParsePartitionNumber(text, options.partition)) {
        std::fprintf(stderr, "zelvo recover: --partition needs a partition number (see zelvo info TARGET)\n");
        return 2;
      }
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
          uint64_t id = 0;
          if (!ParseId(part, id)) {
            std::fprintf(stderr, "zelvo recover: bad id '%s'\n", part.c_str());
            return 2;
          }
          options.filter.ids.insert(id);
          any = true;
        }
      }
      if (!any) return 2;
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
  return options.target.empty() || options.destination.empty() ? 2 : 0;
}

}  // namespace

int RunRecover(const std::vector<std::string>& args) {
  RecoverOptions options;
  if (const int parsed = ParseOptions(args, options); parsed != 0) {
    if (parsed == -1) return 0;
    PrintRecoverUsage();
    return parsed;
  }
  app::OpenedTarget opened;
  if (const int32_t error = OpenTargetPartition(options.target, options.partition, opened); error != kSuccess) {
    std::fprintf(stderr, "zelvo recover: %s: %s\n", options.target.c_str(),
                 DescribeTargetError(error, opened).c_str());
    return ExitCodeFor(error);
  }
  if (const std::string why = app::DestinationOnMedium(options.destination, opened); !why.empty()) {
    if (!options.force) {
      std::fprintf(stderr,
                   "zelvo recover: refusing to write to the medium being scanned (%s); "
                   "choose another folder, or add --force\n",
                   why.c_str());
      return 1;
    }
    std::fprintf(stderr, "zelvo recover: warning: %s (--force)\n", why.c_str());
  }
  // Quick scans keep nothing for later: they log in a folder of their own.
  std::optional<app::PrivateScanFolder> privateFolder;
  if (!options.deep) privateFolder.emplace();
  std::string message;
  auto engine = app::CreateEngineForTarget(opened, options.deep ? ScanKind::kDeep : ScanKind::kQuick, message);
  if (!engine) {
    std::fprintf(stderr, "zelvo recover: %s: %s\n", options.target.c_str(), message.c_str());
    return 1;
  }
  if (SettleSavedScan(*engine, options.resume, stdin, stderr)) {
    std::fprintf(stderr, "zelvo recover: resuming the interrupted deep scan\n");
  }
  const std::atomic<bool>* cancel = InstallCancelOnInterrupt();
  ConsoleProgress progress;
  const int32_t scanned = app::RunEngineScan(*engine, cancel, [&](const ScanProgress& p) { progress.Show(p); });
  progress.Finish();
  if (scanned == kScanCancelled) {
    std::fprintf(stderr, "zelvo recover: scan cancelled; nothing recovered\n");
    return 130;
  }
  if (scanned != kSuccess) {
    std::fprintf(stderr, "zelvo recover: scan: %s\n", DescribeError(scanned).c_str());
  }
  std::vector<app::ListedRecord> listed;
  app::ListFound(*engine, listed);

  uint64_t recovered = 0, partial = 0, failed = 0, bytes = 0;
  std::map<std::string, uint64_t> playable;  // verdict -> videos and audio files
  bool cancelled = false;
  for (const app::ListedRecord& record : listed) {
    if (!options.filter.Matches(record)) continue;
    const app::RecoverOutcome outcome = app::RecoverListed(*engine, record, options.destination, cancel);
    bytes += outcome.bytes;
    switch (outcome.status) {
      case app::RecoverStatus::kRecovered: ++recovered; break;
      case app::RecoverStatus::kPartial: ++partial; break;
      case app::RecoverStatus::kFailed: ++failed; break;
      case app::RecoverStatus::kCancelled: cancelled = true; break;
    }
    if (!outcome.playable.empty()) ++playable[outcome.playable];
    const std::string source = record.entry.folderPath + std::string(record.entry.record.Name());
    if (options.json) {
      std::printf("{%s,\"destination\":%s,\"status\":%s,\"error\":%s,\"bytes\":%llu,\"playable\":%s}\n",
                  RecordJsonFields(record).c_str(), JsonString(outcome.destination.string()).c_str(),
                  JsonString(app::RecoverStatusName(outcome.status)).c_str(),
                  outcome.error == 0 ? "null" : JsonString(DescribeError(outcome.error)).c_str(),
                  static_cast<unsigned long long>(outcome.bytes),
                  outcome.playable.empty() ? "null" : JsonString(outcome.playable).c_str());
    } else {
      std::printf("%-9s  %6llu  %s -> %s%s%s%s\n", std::string(app::RecoverStatusName(outcome.status)).c_str(),
                  static_cast<unsigned long long>(record.id), PrintableText(source).c_str(),
                  PrintableText(outcome.destination.string()).c_str(), outcome.error != 0 ? ": " : "",
                  outcome.error != 0 ? DescribeError(outcome.error).c_str() : "",
                  outcome.playable.empty() ? "" : (" [" + outcome.playable + "]").c_str());
    }
    std::fflush(stdout);
    if (cancelled) break;
  }
  std::fprintf(stderr, "recovered %llu, partial %llu, failed %llu, %s (%llu bytes) into %s%s\n",
               static_cast<unsigned long long>(recovered), static_cast<unsigned long long>(partial),
               static_cast<unsigned long long>(failed), FormatSize(static_cast<int64_t>(bytes)).c_str(),
               static_cast<unsigned long long>(bytes), PrintableText(options.destination).c_str(),
               cancelled ? " (cancelled)" : "");
  if (!playable.empty()) {
    std::fprintf(stderr, "videos and audio: %llu intact, %llu damaged, %llu unchecked\n",
                 static_cast<unsigned long long>(playable["intact"]),
                 static_cast<unsigned long long>(playable["damaged"]),
                 static_cast<unsigned long long>(playable["unchecked"]));
  }
  if (cancelled) return 130;
  return failed == 0 ? 0 : 1;
}

}  // namespace zelvo::cli
