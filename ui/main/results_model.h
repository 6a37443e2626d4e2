// What the results page shows, kept apart from its widgets: the found files
// grouped by extension under their category, each file's state, the ticked
// files, sorting and paging. Rows become widgets only a page at a time.
#pragma once

#include <QString>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/scan_session.h"

namespace zelvo::ui {

// A found file on the results page: its entry in the listing of a scan
// session (numbered, with its folder) and the medium whose session found
// it (an index into the main window's listed media).
struct FoundRow {
  app::ListedRecord listed;
  uint32_t media = 0;
  // How its copy came out, once it was recovered: its status, where it
  // landed and, for videos and audio, the playable check's verdict.
  std::optional<app::RecoverStatus> copied;
  std::filesystem::path copy;
  std::string playable;

  const FoundFileRecord& record() const { return listed.entry.record; }
};

// The categories of the type tree, in its order: "photo", "video",
// "audio", "document", "archive", "others".
inline constexpr std::string_view kTreeCategories[] = {"photo", "video", "audio", "document", "archive", "others"};

// The group of a file name: its extension lower-cased, with "jpeg" as
// "jpg", "tiff" as "tif", "scr" as "pcx", "midi" as "mid" and "m4p" as "m4a".
std::string GroupKeyOf(std::string_view fileName);
// The category of a group ("" for names without an extension is "others").
std::string_view CategoryOfGroup(const std::string& key);

// The caption of a type node: `named` ("%s Files (%d)") with the group
// "mp4" as "MP4" and its count, or `unnamed` ("Files (%d)") for names
// without an extension.
QString TypeNodeCaption(const std::string& key, size_t count, const QString& named, const QString& unnamed);

// The time in local time in the locale's short format; "" for 0 or a time
// before 1970.
QString FormatFileTime(FileTime time);

// What the state column says of a row: "good", "damaged", "overwritten",
// or "partial" once its copy came out short; a whole copy that the playable
// check found damaged is "damaged".
std::string_view RowStateName(const FoundRow& row);

enum class SortColumn { kName, kSize, kModified, kCreated, kPath, kType, kState };

// The ticked files' key: (medium, listing id).
using CheckedKey = std::pair<uint32_t, uint64_t>;

class CResultsModel {
 public:
  // A new listing: groups `rows` and forgets every tick.
  void Reset(std::vector<FoundRow> rows);

  const std::vector<FoundRow>& Rows() const { return rows_; }
  std::vector<FoundRow>& Rows() { return rows_; }
  // Indexes into Rows() by group, in listing order (or as last sorted).
  const std::map<std::string, std::vector<uint32_t>>& Groups() const { return groups_; }
  std::vector<uint32_t>* Group(const std::string& key);

  void SetChecked(uint32_t row, bool ticked);
  bool IsChecked(uint32_t row) const;
  size_t CheckedCount() const { return checked_.size(); }
  uint64_t CheckedBytes() const;
  // The ticked rows' indexes in listing order of each medium.
  std::vector<uint32_t> CheckedRows() const;

  // Sorts a group's indexes.
  void Sort(std::vector<uint32_t>& group, SortColumn column, bool ascending) const;

 private:
  std::vector<FoundRow> rows_;
  std::map<std::string, std::vector<uint32_t>> groups_;
  std::map<CheckedKey, uint32_t> checked_;
};

// Rows [first, last) of page `page` (1-based) of `count` rows.
std::pair<size_t, size_t> PageRange(size_t count, int page, size_t pageSize);
int PageCountOf(size_t count, size_t pageSize);

// The direction a header click gives: names, paths, types and states go
// A→Z first, sizes and times largest or latest first; a second click turns
// it round.
int NextSortDirection(SortColumn column, int current);

}  // namespace zelvo::ui
