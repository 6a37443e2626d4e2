// The map of a rescue copy: which byte ranges of the source were read,
// which failed and which are still to be tried, kept beside the image in
// GNU ddrescue's mapfile format (`FILE.img.map`) so that the usual map
// viewers and log tools read it, and so that an interrupted copy resumes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zelvo {

// The status characters of the mapfile format.
enum class RescueStatus : char {
  kNonTried = '?',
  kNonTrimmed = '*',
  kNonScraped = '/',
  kBadSector = '-',
  kFinished = '+',
};

struct RescueBlock {
  uint64_t position = 0;
  uint64_t size = 0;
  RescueStatus status = RescueStatus::kNonTried;
  uint64_t end() const { return position + size; }
};

// Totals of a map by status, in bytes.
struct RescueTotals {
  uint64_t finished = 0;
  uint64_t bad = 0;         // '-'
  uint64_t nonTried = 0;    // '?'
  uint64_t nonTrimmed = 0;  // '*'
  uint64_t nonScraped = 0;  // '/'
  uint64_t remaining() const { return nonTried + nonTrimmed + nonScraped; }
};

// Blocks that cover [0, size) without gaps, in order, neighbours of the same
// status merged.
class RescueMap {
 public:
  RescueMap() = default;
  // One non-tried block over the whole size.
  explicit RescueMap(uint64_t size);

  uint64_t size() const { return size_; }
  const std::vector<RescueBlock>& blocks() const { return blocks_; }
  // Marks [position, position + length) with `status` (clipped to the size).
  void Mark(uint64_t position, uint64_t length, RescueStatus status);
  RescueStatus StatusAt(uint64_t position) const;
  // Blocks of one status, in order (copies: marking while walking is safe).
  std::vector<RescueBlock> BlocksWith(RescueStatus status) const;
  RescueTotals Totals() const;
  bool Complete() const { return Totals().finished == size_; }

  // What the image is copied from (source_identity.h), kept in a comment
  // line of the file ("# Source: ..."); empty in maps that do not say.
  std::string source;

  // Where the copy stands, written into the status line of the file.
  uint64_t currentPosition = 0;
  RescueStatus currentStatus = RescueStatus::kNonTried;  // '+' once finished
  int currentPass = 1;

 private:
  uint64_t size_ = 0;
  std::vector<RescueBlock> blocks_;
};

// Parses a mapfile. Areas the file does not cover up to `size` are
// non-tried; blocks past `size`, overlapping or out of order, and malformed
// lines are errors (87). `size` 0 takes the size from the file.
int32_t ParseRescueMap(const std::string& text, uint64_t size, RescueMap& out);
int32_t ReadRescueMap(const std::filesystem::path& path, uint64_t size, RescueMap& out);

// The file's text; `commandLine` goes into its comment header.
std::string FormatRescueMap(const RescueMap& map, const std::string& commandLine);
// Writes the map to a temporary file beside `path`, flushes it to disk and
// renames it over `path`, so that the map on disk is always whole.
int32_t WriteRescueMap(const std::filesystem::path& path, const RescueMap& map, const std::string& commandLine);

// The map that belongs to an image: FILE.img -> FILE.img.map.
std::filesystem::path RescueMapPath(const std::filesystem::path& image);

}  // namespace zelvo
