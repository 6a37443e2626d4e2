/*
 * Answers questions about saved deep scans and thins out listings, for an engine handed in through
 * the common interface. The scan functions first ask CoordinatorsOf for the deep coordinators
 * behind the engine, so an engine without one gives an empty loop: no effect, false, or blank
 * facts. The file count of a listing travels through a small text file in the scan folder, written
 * by RememberListedFiles and read by DescribeSavedScan. DropSamePlaceCopies works on the records
 * alone and needs no engine.
 */
#include "app/saved_scan_choice.h"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <map>
#include <optional>
#include <tuple>

#include "app/partitioned_engine.h"
#include "app/scan_session.h"
#include "engines/deep/deep_coordinator.h"
#include "shell/path_text.h"

namespace zelvo::app {

namespace {

// The deep scan coordinators behind `engine`: itself, or each member of a
// partition set, with the volume letter its records carry (none for a lone
// coordinator: every record is its own).
struct Coordinator {
  // Borrowed from the engine or its partition set, so it is good only while that engine lives.
  CProfessionalRecovery* deep = nullptr;
  std::optional<VolumeLetter> letter;
};
std::vector<Coordinator> CoordinatorsOf(IFileRecoveryParse& engine) {
  if (auto* deep = dynamic_cast<CProfessionalRecovery*>(&engine)) return {{deep, std::nullopt}};
  std::vector<Coordinator> out;
  if (auto* set = dynamic_cast<CPartitionSetRecovery*>(&engine)) {
    for (const CPartitionSetRecovery::Member& member : set->members()) {
      if (auto* deep = dynamic_cast<CProfessionalRecovery*>(member.engine.get())) out.push_back({deep, member.letter});
    }
  }
  return out;
}

// The folder's modification time as text, or empty when it cannot be had. Year first and fixed
// width, so comparing two as strings compares their times, and empty sorts before them;
// DescribeSavedScan takes the latest with std::max on that basis.
std::string SavedAt(const SavedScanEntry& entry) {
  struct stat info {};
  if (::stat(entry.folder.c_str(), &info) != 0) return "";
  std::tm local {};
  char text[32] = {};
#ifdef _WIN32
  const bool converted = ::localtime_s(&local, &info.st_mtime) == 0;
#else
  const bool converted = ::localtime_r(&info.st_mtime, &local) != nullptr;
#endif
  if (converted && std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local) > 0) return text;
  return "";
}

constexpr const char* kListedFilesName = "listed";

std::filesystem::path ListedFilesPath(const std::string& scanFolder) {
  return Utf8Path(scanFolder) / kListedFilesName;
}

// The count a listing kept in `scanFolder`, or nothing.
std::optional<uint64_t> ListedFiles(const std::string& scanFolder) {
  if (scanFolder.empty()) return std::nullopt;
  std::ifstream in(ListedFilesPath(scanFolder));
  uint64_t count = 0;
  if (!(in >> count)) return std::nullopt;
  return count;
}

}  // namespace

void RememberListedFiles(IFileRecoveryParse& engine, const std::vector<ListedRecord>& entries) {
  for (const Coordinator& each : CoordinatorsOf(engine)) {
    const std::string& folder = each.deep->keptScanFolder();
    if (folder.empty()) continue;
    // In a partition set each scan folder gets the count of its own volume's files, not of the
    // whole listing; folders are not counted.
    const uint64_t files =
        static_cast<uint64_t>(std::count_if(entries.begin(), entries.end(), [&](const ListedRecord& listed) {
          return !listed.entry.record.folder() && (!each.letter || listed.entry.record.volumeLetter == *each.letter);
        }));
    std::ofstream(ListedFilesPath(folder), std::ios::trunc) << files << "\n";
  }
}

void ForgetListedFiles(IFileRecoveryParse& engine) {
  for (const Coordinator& each : CoordinatorsOf(engine)) {
    if (!each.deep->resumable()) continue;
    std::error_code ec;
    std::filesystem::remove(ListedFilesPath(each.deep->resumeEntry().folder), ec);
  }
}

bool HasResumableScan(IFileRecoveryParse& engine) {
  for (const Coordinator& each : CoordinatorsOf(engine)) {
    if (each.deep->resumable()) return true;
  }
  return false;
}

bool IsDeepScan(IFileRecoveryParse& engine) { return !CoordinatorsOf(engine).empty(); }

bool DescribeSavedScan(IFileRecoveryParse& engine, SavedScanFacts& out) {
  out = SavedScanFacts();
  out.complete = true;
  bool any = false;
  // Files as the listing counted them, when every saved scan was listed.
  std::optional<uint64_t> listed = 0;
  for (const Coordinator& each : CoordinatorsOf(engine)) {
    // Complete only when every partition's scan is saved and complete:
    // otherwise some of them are still swept.
    if (!each.deep->resumable()) {
      out.complete = false;
      continue;
    }
    any = true;
    out.complete = out.complete && each.deep->SavedScanComplete();
    out.filesFound += each.deep->resumeEntry().filesFound;
    const std::optional<uint64_t> files = ListedFiles(each.deep->resumeEntry().folder);
    // One saved scan without a kept count makes the sum empty for good: counts 120 and 30 give
    // 150, but 120 and none fall back to the records found, as summed above.
    listed = listed && files ? std::optional<uint64_t>(*listed + *files) : std::nullopt;
    out.savedAt = std::max(out.savedAt, SavedAt(each.deep->resumeEntry()));
  }
  // With no coordinator at all, complete would still be true from the start, so the facts are
  // blanked.
  if (!any) out = SavedScanFacts();
  if (any && listed) out.filesFound = *listed;
  return any;
}

void DeclineResume(IFileRecoveryParse& engine) {
  for (const Coordinator& each : CoordinatorsOf(engine)) each.deep->DeclineResume();
}

void DropCarvedCopies(IFileRecoveryParse& engine, std::vector<ListedRecord>& entries) {
  // A carved file is a copy only of a find of its own window.
  for (const Coordinator& each : CoordinatorsOf(engine)) {
    const auto ownRecord = [&](const ListedRecord& listed) {
      return !each.letter || listed.entry.record.volumeLetter == *each.letter;
    };
    std::vector<FoundFileRecord> records;
    for (const ListedRecord& listed : entries) {
      if (ownRecord(listed)) records.push_back(listed.entry.record);
    }
    // The starts are taken from this coordinator's records before the erase below, as the carved
    // ones are judged against them.
    const FileStartMap starts = each.deep->FileSystemStarts(records);
    std::erase_if(entries, [&](const ListedRecord& listed) {
      return ownRecord(listed) && CProfessionalRecovery::IsCarvedCopy(listed.entry.record, starts);
    });
  }
}

namespace {

bool IsFatKind(EngineKind kind) { return kind == EngineKind::kQuickFat || kind == EngineKind::kDeepFat; }

// Lower is better: a path the file system still names, then the quick engine.
int NameRank(const FoundEntry& entry) {
  const bool lostFolder = entry.folderPath.rfind("LostFolder", 0) == 0;
  const bool quick = entry.record.kind() == EngineKind::kQuickFat || entry.record.kind() == EngineKind::kQuickNtfs;
  // A quick engine's find with a real path ranks 0, another engine's 1; under LostFolder they rank
  // 2 and 3, so a real path outweighs the engine.
  return (lostFolder ? 2 : 0) + (quick ? 0 : 1);
}

}  // namespace

void DropSamePlaceCopies(std::vector<ListedRecord>& entries) {
  using Place = std::tuple<uint16_t, uint64_t, bool, uint32_t, uint64_t>;
  const auto placeOf = [](const FoundFileRecord& record, Place& place) {
    // Carved files, folders and records without a first cluster have no place to compare, so they
    // are kept whatever else matches.
    if (record.folder() || record.kind() == EngineKind::kCarved || record.firstCluster == 0) return false;
    place = {record.volumeLetter, record.partitionStart, IsFatKind(record.kind()), record.firstCluster, record.size};
    return true;
  };
  // Each place's entries, the best name first and, among equals, the first met.
  struct Found {
    Place place;
    int rank;
    size_t index;
    bool operator<(const Found& o) const { return std::tie(place, rank, index) < std::tie(o.place, o.rank, o.index); }
  };
  std::vector<Found> found;
  for (size_t i = 0; i < entries.size(); ++i) {
    Place place;
    if (placeOf(entries[i].entry.record, place)) found.push_back({place, NameRank(entries[i].entry), i});
  }
  std::sort(found.begin(), found.end());
  std::vector<bool> drop(entries.size(), false);
  // Equal places are now neighbours with the best entry first, so each later one is dropped. For
  // ranks 1, 0 and 2 at one place, the 0 stays.
  for (size_t i = 1; i < found.size(); ++i) {
    if (found[i].place == found[i - 1].place) drop[found[i].index] = true;
  }
  found = {};
  size_t index = 0;
  // The index is captured by reference and goes up once per element, so it pairs the flags with
  // the entries from front to back; the survivors keep their listing order.
  std::erase_if(entries, [&](const ListedRecord&) { return drop[index++]; });
}

}  // namespace zelvo::app
