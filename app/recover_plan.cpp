/*
 * Turns a listing and a filter into a copy plan in one pass over the listing. Folders produce no
 * copies: under an id filter they are noted in a map, so files met later can tell whether they lie
 * below a picked one. Files that pass become PlannedCopy entries, and CopyFolder later joins an
 * entry's relative folder to the root. The pass relies on folders coming before their contents.
 * The entries point into the listing, which must outlive the plan unchanged.
 */
#include "app/recover_plan.h"

#include <unordered_map>

#include "engines/recovery/recover_naming.h"
#include "shell/path_text.h"

namespace zelvo::app {
namespace fs = std::filesystem;
namespace {

// The found folder path "A/B/" as cleaned components.
fs::path CleanFolders(std::string_view path) {
  fs::path out;
  size_t at = 0;
  while (at < path.size()) {
    // With "A//B" the second slash is found at its own start, so end equals at, nothing is added
    // and the result is A/B.
    size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    if (end > at) out /= Utf8Path(SanitizeFileName(path.substr(at, end - at)));
    at = end + 1;
  }
  return out;
}

}  // namespace

fs::path CopyFolder(const fs::path& root, const PlannedCopy& copy) {
  const std::string_view name = copy.record->entry.record.Name();
  if (copy.inCategory) return CategoryFolder(root, name);
  return copy.folder.empty() ? NormalDestinationRoot(root) : NormalDestinationRoot(root) / copy.folder;
}

std::vector<PlannedCopy> PlanCopies(const std::vector<ListedRecord>& listed, const RecoverFilter& filter,
                                    CopyLayout layout, const fs::path& root, bool mergeFolders) {
  std::vector<PlannedCopy> out;
  // Listing ids are positions + 1, and a folder is listed before what it holds.
  const auto at = [&](uint64_t id) -> const ListedRecord* {
    return id >= 1 && id <= listed.size() && listed[id - 1].id == id ? &listed[id - 1] : nullptr;
  };
  // For each folder picked by id, or lying under one: the picked folder.
  std::unordered_map<uint64_t, uint64_t> pickedAbove;
  std::unordered_map<uint64_t, fs::path> pickedFolder;  // picked folder id -> its place below the root
  DestinationNames names;
  for (const ListedRecord& record : listed) {
    const FoundFileRecord& found = record.entry.record;
    const bool picked = filter.ids.count(record.id) != 0;
    if (found.folder()) {
      if (filter.ids.empty()) continue;
      // A picked folder starts its own group even inside another picked one, so a file goes to the
      // nearest picked folder above it. With deletedOnly, a picked folder that is not deleted
      // falls through and can still inherit a group from its parent.
      if (picked && (!filter.deletedOnly || IsDeletedRecord(found))) {
        pickedAbove[record.id] = record.id;
      } else if (const auto above = pickedAbove.find(record.parentId); above != pickedAbove.end()) {
        pickedAbove[record.id] = above->second;
      }
      continue;
    }
    if (!filter.Narrows(found)) continue;
    uint64_t folderId = 0;
    if (!filter.ids.empty()) {
      if (!picked) {
        const auto above = pickedAbove.find(record.parentId);
        if (above == pickedAbove.end()) continue;
        folderId = above->second;
      }
    } else if (!filter.Matches(record)) {
      continue;
    }
    PlannedCopy copy{&record, {}};
    if (layout == CopyLayout::kKeepPaths) {
      if (record.partition != 0) copy.folder = "partition-" + std::to_string(record.partition);
      copy.folder /= CleanFolders(record.entry.folderPath);
      copy.inCategory = false;
    } else if (folderId != 0) {
      auto place = pickedFolder.find(folderId);
      if (place == pickedFolder.end()) {
        const ListedRecord* folder = at(folderId);
        const std::string name(folder != nullptr ? folder->entry.record.Name() : std::string_view("folder"));
        const fs::path category = CategoryFolder(root, name);
        const std::string clean = CleanNameIn(category, name);
        const fs::path plain = category / Utf8Path(clean);
        std::error_code ec;
        const bool merge = mergeFolders && fs::is_directory(fs::symlink_status(plain, ec));
        const fs::path chosen = merge ? plain : names.UniqueChildPath(category, clean);
        // Kept relative, as category and name, and shared by the files of this pick, so the "(n)"
        // choice is made once per picked folder.
        place = pickedFolder.emplace(folderId, chosen.parent_path().filename() / chosen.filename()).first;
      }
      // The folders between the picked one and the file, as found.
      std::vector<std::string_view> between;
      // Climbs from the file's parent to the picked folder, which gives the innermost name first;
      // the loop below adds them in reverse.
      for (const ListedRecord* step = at(record.parentId); step != nullptr && step->id != folderId;
           step = at(step->parentId)) {
        between.push_back(step->entry.record.Name());
      }
      copy.folder = place->second;
      copy.inCategory = false;
      for (auto it = between.rbegin(); it != between.rend(); ++it) copy.folder /= Utf8Path(SanitizeFileName(*it));
    }
    out.push_back(std::move(copy));
  }
  return out;
}

}  // namespace zelvo::app
