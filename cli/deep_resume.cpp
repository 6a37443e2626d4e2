/*
 * Decides whether a deep scan goes on from saved state or starts over. ResumeOptionsProblem checks
 * the raw words for bad combinations, ParseResumeOption turns a single word into a choice, and
 * SettleSavedScan weighs that choice against what is saved for the engine, asking the user where
 * it can.
 */
#include "cli/deep_resume.h"

#include <unistd.h>

#include "app/saved_scan_choice.h"

namespace zelvo::cli {

std::string ResumeOptionsProblem(const std::vector<std::string>& args) {
  // All words are read before judging, so the options may come in any order.
  bool deep = false, resume = false, restart = false;
  for (const std::string& arg : args) {
    deep = deep || arg == "--deep";
    resume = resume || arg == "--resume";
    restart = restart || arg == "--restart";
  }
  if (resume && restart) return "--resume and --restart cannot be used together";
  if ((resume || restart) && !deep) return "--resume and --restart are for deep scans: add --deep";
  return "";
}

// Leaves `choice` untouched for other words; when called for each word in turn, the last matching
// one wins.
bool ParseResumeOption(const std::string& arg, ResumeChoice& choice) {
  if (arg == "--resume") {
    choice = ResumeChoice::kResume;
  } else if (arg == "--restart") {
    choice = ResumeChoice::kRestart;
  } else {
    return false;
  }
  return true;
}

namespace {

std::string When(const app::SavedScanFacts& facts) {
  return facts.savedAt.empty() ? std::string() : " (saved " + facts.savedAt + ")";
}

}  // namespace

std::string ResumeQuestion(const app::SavedScanFacts& facts) {
  const std::string found = std::to_string(facts.filesFound) + " files found";
  if (facts.complete) {
    return "A completed deep scan of this medium is saved" + When(facts) + ", " + found +
           ". Load its results instead of scanning again? [Y/n] ";
  }
  return "An interrupted deep scan of this medium is saved" + When(facts) + ", " + found +
         " so far. Resume it? [Y/n] ";
}

std::string ResumeNote(const app::SavedScanFacts& facts) {
  return facts.complete ? "loading the results of the completed deep scan" + When(facts)
                        : "resuming the interrupted deep scan" + When(facts);
}

bool SettleSavedScan(IFileRecoveryParse& engine, ResumeChoice choice, std::FILE* in, std::FILE* out,
                     std::string* note) {
  app::SavedScanFacts facts;
  if (!app::DescribeSavedScan(engine, facts)) {
    // Asked to resume what is not there: say so, and what is done instead.
    if (choice == ResumeChoice::kResume && note != nullptr) *note = kNothingToResume;
    return false;
  }
  // kAsk starts out as yes, so the scan resumes when there is no terminal to ask on or the read
  // below hits end of input.
  bool resume = choice != ResumeChoice::kRestart;
  if (choice == ResumeChoice::kAsk && in != nullptr && ::isatty(::fileno(in))) {
    std::fputs(ResumeQuestion(facts).c_str(), out);
    // The question ends without a newline, so a buffered stream could hold it back while fgets
    // waits.
    std::fflush(out);
    char answer[64] = {};
    if (std::fgets(answer, sizeof answer, in) != nullptr) {
      const char* first = answer;
      while (*first == ' ' || *first == '\t') ++first;
      // Only the first character after blanks counts: "  No" declines, while an empty line, "y" or
      // "maybe" resumes.
      resume = *first != 'n' && *first != 'N';
    }
  }
  // Reached by kRestart as well as by a typed no; `note` is then left as the caller set it.
  if (!resume) app::DeclineResume(engine);
  if (resume && note != nullptr) *note = ResumeNote(facts);
  return resume;
}

}  // namespace zelvo::cli
