#include "ui/main/results_model.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <strings.h>

#include "engines/recovery/file_categories.h"

namespace zelvo::ui {
namespace {

void AddPane(std::map<std::string, FileTypeOption>& options, std::string_view filter, const char* pane) {
  // The filter text is "*.ext|*.ext|...".
  size_t at = 0;
  while ((at = filter.find("*.", at)) != std::string_view::npos) {
    const size_t end = filter.find('|', at);
    std::string extension(filter.substr(at + 2, end - at - 2));
    at = end;
    if (extension.empty() || GroupKeyOf("x." + extension) != extension) continue;  // spellings of another group
    std::string upper = extension;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    options.emplace(extension, FileTypeOption{extension, upper + " Files (." + extension + ")", pane});
  }
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

const std::map<std::string, FileTypeOption>& FileTypeOptions() {
  static const std::map<std::string, FileTypeOption> options = [] {
    std::map<std::string, FileTypeOption> made;
    AddPane(made, kAudioExtensions, "FileTypeAudio");
    AddPane(made, kVideoExtensions, "FileTypeVideo");
    return made;
  }();
  return options;
}

std::string BuildSearchPattern() {
  std::string pattern;
  for (const auto& [extension, option] : FileTypeOptions()) {
    if (!pattern.empty()) pattern += '|';
    pattern += "*." + extension;
  }
  return pattern;
}

std::string GroupKeyOf(std::string_view fileName) {
  const size_t dot = fileName.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string key = Lower(std::string(fileName.substr(dot + 1)));
  static const std::pair<const char*, const char*> kSameGroup[] = {
      {"jpeg", "jpg"}, {"tiff", "tif"}, {"scr", "pcx"}, {"midi", "mid"}, {"m4p", "m4a"}};
  for (const auto& [from, to] : kSameGroup)
    if (key == from) return to;
  return key;
}

std::string TypeNodeCaption(const std::string& optionCaption, size_t count) {
  const size_t paren = optionCaption.find('(');
  std::string head = paren == std::string::npos ? optionCaption : optionCaption.substr(0, paren);
  while (!head.empty() && head.back() == ' ') head.pop_back();
  return head + " (" + std::to_string(count) + ")";
}

std::string FormatFileTime(FileTime time) {
  if (time == 0) return "    ----    ";
  // 100-ns intervals since 1601 to seconds since 1970.
  constexpr uint64_t kEpochDifference = 11644473600ULL;
  const uint64_t seconds = time / 10000000ULL;
  if (seconds < kEpochDifference) return "    ----    ";
  const std::time_t unix = static_cast<std::time_t>(seconds - kEpochDifference);
  std::tm fields{};
  if (gmtime_r(&unix, &fields) == nullptr) return "    ----    ";
  char text[64];
  std::snprintf(text, sizeof text, "%d-%d-%d %02d:%02d:%02d", fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday,
                fields.tm_hour, fields.tm_min, fields.tm_sec);
  return text;
}

CheckedKey CheckedKeyOf(const FoundFileRecord& record) {
  return {static_cast<uint32_t>(record.volumeLetter) * 65536u + (record.engineKind & 0xFFFFu), record.recordId};
}

void CResultsModel::Reset(std::vector<FoundRow> rows) {
  rows_ = std::move(rows);
  groups_.clear();
  checked_.clear();
  for (uint32_t i = 0; i < rows_.size(); ++i) groups_[GroupKeyOf(rows_[i].record.Name())].push_back(i);
}

std::vector<uint32_t>* CResultsModel::Group(const std::string& key) {
  const auto it = groups_.find(key);
  return it == groups_.end() ? nullptr : &it->second;
}

void CResultsModel::SetChecked(uint32_t row, bool ticked) {
  if (row >= rows_.size()) return;
  const CheckedKey key = CheckedKeyOf(rows_[row].record);
  if (ticked) checked_.emplace(key, row);
  else checked_.erase(key);
}

bool CResultsModel::IsChecked(uint32_t row) const {
  return row < rows_.size() && checked_.count(CheckedKeyOf(rows_[row].record)) != 0;
}

uint64_t CResultsModel::CheckedBytes() const {
  uint64_t sum = 0;
  for (const auto& [key, row] : checked_) sum += rows_[row].record.size;
  return sum;
}

std::vector<FoundRow> CResultsModel::CheckedRows() const {
  std::vector<FoundRow> out;
  out.reserve(checked_.size());
  for (const auto& [key, row] : checked_) out.push_back(rows_[row]);
  return out;
}

void CResultsModel::Sort(std::vector<uint32_t>& group, SortColumn column, bool ascending) const {
  const auto less = [this, column](uint32_t a, uint32_t b) {
    const FoundFileRecord& x = rows_[a].record;
    const FoundFileRecord& y = rows_[b].record;
    switch (column) {
      case SortColumn::kSize:
        if (x.folder() != y.folder()) return x.folder();
        return x.size < y.size;
      case SortColumn::kModified: return x.modified < y.modified;
      case SortColumn::kCreated: return x.created < y.created;
      case SortColumn::kType: return strcasecmp(GroupKeyOf(x.Name()).c_str(), GroupKeyOf(y.Name()).c_str()) < 0;
      case SortColumn::kName: break;
    }
    return strcasecmp(std::string(x.Name()).c_str(), std::string(y.Name()).c_str()) < 0;
  };
  if (ascending) std::stable_sort(group.begin(), group.end(), less);
  else std::stable_sort(group.begin(), group.end(), [&](uint32_t a, uint32_t b) {
      // Folders stay first when sizes run downwards too.
      if (column == SortColumn::kSize && rows_[a].record.folder() != rows_[b].record.folder())
        return rows_[a].record.folder();
      return less(b, a);
    });
}

std::pair<size_t, size_t> PageRange(size_t count, int page, size_t pageSize) {
  if (page < 1 || pageSize == 0) return {0, 0};
  const size_t first = std::min(count, static_cast<size_t>(page - 1) * pageSize);
  return {first, std::min(count, first + pageSize)};
}

int PageCountOf(size_t count, size_t pageSize) {
  return pageSize == 0 ? 0 : static_cast<int>((count + pageSize - 1) / pageSize);
}

int NextSortDirection(SortColumn column, int current) {
  const bool namesFirst = column == SortColumn::kName || column == SortColumn::kType;
  if (namesFirst) return current == 1 ? -1 : 1;
  return current == -1 ? 1 : -1;
}

}  // namespace zelvo::ui
