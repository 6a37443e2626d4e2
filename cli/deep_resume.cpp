#include "cli/deep_resume.h"

#include <unistd.h>

#include "app/saved_scan_choice.h"

namespace zelvo::cli {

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

bool SettleSavedScan(IFileRecoveryParse& engine, ResumeChoice choice, std::FILE* in, std::FILE* out) {
  if (!app::HasResumableScan(engine)) return false;
  bool resume = choice != ResumeChoice::kRestart;
  if (choice == ResumeChoice::kAsk && in != nullptr && ::isatty(::fileno(in))) {
    std::fputs(kResumeQuestion, out);
    std::fflush(out);
    char answer[64] = {};
    if (std::fgets(answer, sizeof answer, in) != nullptr) {
      const char* first = answer;
      while (*first == ' ' || *first == '\t') ++first;
      resume = *first != 'n' && *first != 'N';
    }
  }
  if (!resume) app::DeclineResume(engine);
  return resume;
}

}  // namespace zelvo::cli
