#include "ui/main/results_model.h"

#include <QDateTime>
#include <QLocale>

#include <algorithm>
#include <strings.h>

#include "engines/recovery/file_categories.h"
#include "engines/recovery/playable_check.h"
#include "ui/tasks/task_texts.h"

namespace zelvo::ui {
namespace {

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

// Only the last dot counts: "a.tar.gz" gives "gz" and "IMG.JPEG" gives "jpg". A name ending in a
// dot gives the same empty key as a name without one.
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

std::string_view CategoryOfGroup(const std::string& key) {
  // The lookup takes a file name, so a name is made up around the key: "mp4" is asked as "x.mp4".
  return key.empty() ? std::string_view("others") : CategoryOfFileName("x." + key);
}

QString TypeNodeCaption(const std::string& key, size_t count, const QString& named, const QString& unnamed) {
  const QString number = QString::number(count);
  if (key.empty()) return FillPlaceholders(unnamed, {number});
  return FillPlaceholders(named, {QString::fromStdString(key).toUpper(), number});
}

QString FormatFileTime(FileTime time) {
  // 100-ns intervals since 1601 to seconds since 1970.
  constexpr uint64_t kEpochDifference = 11644473600ULL;
  const uint64_t seconds = time / 10000000ULL;
  // Tested before the subtraction, which is unsigned and would wrap round for earlier times. A
  // time of 116444736000000000 gives exactly 11644473600 seconds and so the start of 1970 in UTC.
  if (time == 0 || seconds < kEpochDifference) return {};
  const QDateTime local = QDateTime::fromSecsSinceEpoch(static_cast<qint64>(seconds - kEpochDifference)).toLocalTime();
  return QLocale().toString(local, QLocale::ShortFormat);
}

std::string_view RowStateName(const FoundRow& row) {
  if (row.copied == app::RecoverStatus::kPartial) return "partial";
  // A whole copy that does not play whole, as `zelvo recover` marks it.
  if (row.playable == PlayableVerdictName(PlayableVerdict::kDamaged) && row.record().state != kStateOverwritten) {
    return "damaged";
  }
  return RecordStateName(row.record().state);
}

// Pointers obtained from Group() dangle after this, as the old groups are destroyed. The ticks
// must go too, since they hold indexes into the old rows.
void CResultsModel::Reset(std::vector<FoundRow> rows) {
  rows_ = std::move(rows);
  groups_.clear();
  checked_.clear();
  for (uint32_t i = 0; i < rows_.size(); ++i) groups_[GroupKeyOf(rows_[i].record().Name())].push_back(i);
}

std::vector<uint32_t>* CResultsModel::Group(const std::string& key) {
  const auto it = groups_.find(key);
  return it == groups_.end() ? nullptr : &it->second;
}

void CResultsModel::SetChecked(uint32_t row, bool ticked) {
  if (row >= rows_.size()) return;
  // Ticking a row twice keeps one entry, so it is counted once in CheckedBytes. An index out of
  // range is ignored.
  const CheckedKey key{rows_[row].media, rows_[row].listed.id};
  if (ticked) checked_.emplace(key, row);
  else checked_.erase(key);
}

bool CResultsModel::IsChecked(uint32_t row) const {
  return row < rows_.size() && checked_.count({rows_[row].media, rows_[row].listed.id}) != 0;
}

uint64_t CResultsModel::CheckedBytes() const {
  uint64_t sum = 0;
  for (const auto& [key, row] : checked_) sum += rows_[row].record().size;
  return sum;
}

std::vector<uint32_t> CResultsModel::CheckedRows() const {
  std::vector<uint32_t> out;
  out.reserve(checked_.size());
  for (const auto& [key, row] : checked_) out.push_back(row);
  return out;
}

void CResultsModel::Sort(std::vector<uint32_t>& group, SortColumn column, bool ascending) const {
  const auto text = [](std::string_view a, std::string_view b) {
    // The views need not end in a null character, so they are copied into strings for strcasecmp.
    return strcasecmp(std::string(a).c_str(), std::string(b).c_str());
  };
  // -1, 0 or 1 for the column alone.
  const auto compare = [&](uint32_t a, uint32_t b) -> int {
    const FoundRow& x = rows_[a];
    const FoundRow& y = rows_[b];
    switch (column) {
      // Compared rather than subtracted: a difference of unsigned sizes would wrap and lose its
      // sign.
      case SortColumn::kSize: return x.record().size < y.record().size ? -1 : x.record().size > y.record().size;
      case SortColumn::kModified:
        return x.record().modified < y.record().modified ? -1 : x.record().modified > y.record().modified;
      case SortColumn::kCreated:
        return x.record().created < y.record().created ? -1 : x.record().created > y.record().created;
      case SortColumn::kPath: return text(x.listed.entry.folderPath, y.listed.entry.folderPath);
      case SortColumn::kType: return text(GroupKeyOf(x.record().Name()), GroupKeyOf(y.record().Name()));
      case SortColumn::kState: return text(RowStateName(x), RowStateName(y));
      case SortColumn::kName: break;
    }
    return text(x.record().Name(), y.record().Name());
  };
  // Rows that compare equal keep their order: sorting by name and then by size leaves files of
  // equal size in name order. Descending flips the test instead of reversing the result, so this
  // holds both ways.
  std::stable_sort(group.begin(), group.end(), [&](uint32_t a, uint32_t b) {
    const int order = compare(a, b);
    return ascending ? order < 0 : order > 0;
  });
}

std::pair<size_t, size_t> PageRange(size_t count, int page, size_t pageSize) {
  if (page < 1 || pageSize == 0) return {0, 0};
  // For 450 rows at 200 a page, page 3 gives [400, 450), and page 4 gives the empty range [450,
  // 450).
  const size_t first = std::min(count, static_cast<size_t>(page - 1) * pageSize);
  return {first, std::min(count, first + pageSize)};
}

int PageCountOf(size_t count, size_t pageSize) {
  // Rounds up: 450 rows at 200 a page give 649 / 200 = 3 pages, 400 rows give 2, and no rows give
  // 0.
  return pageSize == 0 ? 0 : static_cast<int>((count + pageSize - 1) / pageSize);
}

int NextSortDirection(SortColumn column, int current) {
  const bool namesFirst = column == SortColumn::kName || column == SortColumn::kType ||
                          column == SortColumn::kPath || column == SortColumn::kState;
  // 1 is ascending and -1 descending. From 0, not yet sorted, names start at 1 and sizes at -1.
  if (namesFirst) return current == 1 ? -1 : 1;
  return current == -1 ? 1 : -1;
}

}  // namespace zelvo::ui
