// What a deep scan does when the medium has a saved scan that was
// interrupted: resume it, or drop it and start afresh. On a terminal the
// user is asked; otherwise --resume / --restart decide, and resuming is the
// default.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "app/saved_scan_choice.h"
#include "engines/api/recovery_engine.h"

namespace zelvo::cli {

enum class ResumeChoice { kAsk, kResume, kRestart };


// Takes "--resume" or "--restart" into `choice`; false for other words.
bool ParseResumeOption(const std::string& arg, ResumeChoice& choice);

// Why --resume / --restart in `args` make no sense (both given, or either
// without --deep), or "" when they are fine.
std::string ResumeOptionsProblem(const std::vector<std::string>& args);

// The question asked on a terminal about a saved scan: resume an
// interrupted one, or load the results of a complete one.
std::string ResumeQuestion(const app::SavedScanFacts& facts);
// The line a command prints when it goes on with the saved scan.
std::string ResumeNote(const app::SavedScanFacts& facts);

// Settles a saved scan of the engine's medium before its Scan. Asks on
// `out` and reads the answer from `in` when `choice` is kAsk and `in` is a
// terminal; an answer starting with 'n' or 'N' declines (the saved scan is
// removed). Returns true when the scan will resume. Engines other than the
// deep scan coordinator never resume.
// `note` (may be null) receives ResumeNote when the scan resumes, and
// kNothingToResume when --resume found no saved scan.
// The hint after a quick scan that found nothing (a freshly formatted volume
// keeps its old files in what is now free space).
inline constexpr const char* kTryDeepScan =
    "the quick scan found nothing; a volume formatted since still holds its old files: try --deep, which sweeps "
    "the free space, rebuilds formatted folders and carves files by their content";
inline constexpr const char* kNothingToResume =
    "--resume: there is no saved deep scan of this medium to resume (a scan stopped before its sweep keeps none); "
    "scanning it afresh";
bool SettleSavedScan(IFileRecoveryParse& engine, ResumeChoice choice, std::FILE* in, std::FILE* out,
                     std::string* note = nullptr);

}  // namespace zelvo::cli
