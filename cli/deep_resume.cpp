#include "cli/deep_resume.h"

#include <unistd.h>

#include "app/saved_scan_choice.h"

namespace zelvo::cli {

std::string ResumeOptionsProblem(const std::vector<std::string>& args) {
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
