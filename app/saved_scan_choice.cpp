#include "app/saved_scan_choice.h"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <tuple>

#include "engines/deep/deep_coordinator.h"

namespace zelvo::app {

bool HasResumableScan(IFileRecoveryParse& engine) {
  auto* deep = dynamic_cast<CProfessionalRecovery*>(&engine);
  return deep != nullptr && deep->resumable();
}

bool IsDeepScan(IFileRecoveryParse& engine) { return dynamic_cast<CProfessionalRecovery*>(&engine) != nullptr; }

bool DescribeSavedScan(IFileRecoveryParse& engine, SavedScanFacts& out) {
  auto* deep = dynamic_cast<CProfessionalRecovery*>(&engine);
  if (deep == nullptr || !deep->resumable()) return false;
  out = SavedScanFacts();
  out.complete = deep->SavedScanComplete();
  out.filesFound = deep->resumeEntry().filesFound;
  struct stat info {};
  if (::stat(deep->resumeEntry().folder.c_str(), &info) == 0) {
    std::tm local {};
    char text[32] = {};
#ifdef _WIN32
    const bool converted = ::localtime_s(&local, &info.st_mtime) == 0;
#else
    const bool converted = ::localtime_r(&info.st_mtime, &local) != nullptr;
#endif
    if (converted && std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local) > 0) {
      out.savedAt = text;
    }
  }
  return true;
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

namespace {

bool IsFatKind(EngineKind kind) { return kind == EngineKind::kQuickFat || kind == EngineKind::kDeepFat; }

// Lower is better: a path the file system still names, then the quick engine.
int NameRank(const FoundEntry& entry) {
  const bool lostFolder = entry.folderPath.rfind("LostFolder", 0) == 0;
  const bool quick = entry.record.kind() == EngineKind::kQuickFat || entry.record.kind() == EngineKind::kQuickNtfs;
  return (lostFolder ? 2 : 0) + (quick ? 0 : 1);
}

}  // namespace

void DropSamePlaceCopies(std::vector<FoundEntry>& entries) {
  using Place = std::tuple<uint16_t, uint64_t, bool, uint32_t, uint64_t>;
  const auto placeOf = [](const FoundFileRecord& record, Place& place) {
    if (record.folder() || record.kind() == EngineKind::kCarved || record.firstCluster == 0) return false;
    place = {record.volumeLetter, record.partitionStart, IsFatKind(record.kind()), record.firstCluster, record.size};
    return true;
  };
  std::map<Place, size_t> best;  // place -> index of the entry kept
  for (size_t i = 0; i < entries.size(); ++i) {
    Place place;
    if (!placeOf(entries[i].record, place)) continue;
    auto [it, inserted] = best.emplace(place, i);
    if (!inserted && NameRank(entries[i]) < NameRank(entries[it->second])) it->second = i;
  }
  size_t index = 0;
  std::erase_if(entries, [&](const FoundEntry& entry) {
    const size_t i = index++;
    Place place;
    return placeOf(entry.record, place) && best.at(place) != i;
  });
}

}  // namespace zelvo::app
