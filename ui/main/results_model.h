// What the results page shows, kept apart from its widgets: the found files
// grouped by extension, the file-type options that give each group its
// caption and category, the ticked files, sorting and paging. Rows become
// widgets only a page at a time.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/tasks/search_process_wnd.h"

namespace zelvo::ui {

// One option of the file-type table: an extension, the caption the option
// shows ("MP4 Files (.mp4)") and the pane it sits in ("FileTypeVideo").
struct FileTypeOption {
  std::string extension;
  std::string caption;
  std::string pane;
};

// The options of the audio and video panes, by extension (the photo pane
// carries no options of its own: pictures get no type node).
const std::map<std::string, FileTypeOption>& FileTypeOptions();

// "*.mp3|*.wav|..." of every option's extension, in key order.
std::string BuildSearchPattern();

// The group of a file name: its extension lower-cased, with "jpeg" as
// "jpg", "tiff" as "tif", "scr" as "pcx", "midi" as "mid" and "m4p" as "m4a".
std::string GroupKeyOf(std::string_view fileName);

// "MP4 Files (3)" for the caption "MP4 Files (.mp4)" and 3 files.
std::string TypeNodeCaption(const std::string& optionCaption, size_t count);

// "2015-3-7 14:05:09", without conversion to local time; "    ----    " for 0.
std::string FormatFileTime(FileTime time);

enum class SortColumn { kName, kSize, kModified, kCreated, kType };

// The ticked files' key: (volume letter << 16 | engine kind, record id).
using CheckedKey = std::pair<uint32_t, uint32_t>;
CheckedKey CheckedKeyOf(const FoundFileRecord& record);

class CResultsModel {
 public:
  // A new listing: groups `rows` and forgets every tick.
  void Reset(std::vector<FoundRow> rows);

  const std::vector<FoundRow>& Rows() const { return rows_; }
  // Indexes into Rows() by group, in listing order (or as last sorted).
  const std::map<std::string, std::vector<uint32_t>>& Groups() const { return groups_; }
  std::vector<uint32_t>* Group(const std::string& key);

  void SetChecked(uint32_t row, bool ticked);
  bool IsChecked(uint32_t row) const;
  size_t CheckedCount() const { return checked_.size(); }
  uint64_t CheckedBytes() const;
  // The ticked files in key order.
  std::vector<FoundRow> CheckedRows() const;

  // Sorts a group's indexes; folders stay before files when sorting by size.
  void Sort(std::vector<uint32_t>& group, SortColumn column, bool ascending) const;

 private:
  std::vector<FoundRow> rows_;
  std::map<std::string, std::vector<uint32_t>> groups_;
  std::map<CheckedKey, uint32_t> checked_;
};

// Rows [first, last) of page `page` (1-based) of `count` rows.
std::pair<size_t, size_t> PageRange(size_t count, int page, size_t pageSize);
int PageCountOf(size_t count, size_t pageSize);

// The direction a header click gives: names and types go A→Z first, sizes
// and times largest or latest first; a second click turns it round.
int NextSortDirection(SortColumn column, int current);

}  // namespace zelvo::ui
