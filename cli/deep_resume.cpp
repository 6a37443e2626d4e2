#include "cli/deep_resume.h"

#include <unistd.h>

#include <algorithm>

#include "engines/deep/deep_coordinator.h"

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
  auto* deep = dynamic_cast<CProfessionalRecovery*>(&engine);
  if (deep == nullptr || !deep->resumable()) return false;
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
  if (!resume) deep->DeclineResume();
  return resume;
}

void DropCarvedCopies(IFileRecoveryParse& engine, std::vector<FoundEntry>& entries) {
  auto* deep = dynamic_cast<CProfessionalRecovery*>(&engine);
  if (deep == nullptr) return;
  std::vector<FoundFileRecord> records;
  for (const FoundEntry& entry : entries) records.push_back(entry.record);
  const FileStartMap starts = deep->FileSystemStarts(records);
  std::erase_if(entries,
                [&](const FoundEntry& entry) { return CProfessionalRecovery::IsCarvedCopy(entry.record, starts); });
}

}  // namespace zelvo::cli
