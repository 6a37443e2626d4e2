#include "app/saved_scan_choice.h"

#include <algorithm>

#include "engines/deep/deep_coordinator.h"

namespace zelvo::app {

bool HasResumableScan(IFileRecoveryParse& engine) {
  auto* deep = dynamic_cast<CProfessionalRecovery*>(&engine);
  return deep != nullptr && deep->resumable();
}

void DeclineResume(IFileRecoveryParse& engine) {
  if (auto* deep = dynamic_cast<CProfessionalRecovery*>(&engine)) deep->DeclineResume();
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

}  // namespace zelvo::app
