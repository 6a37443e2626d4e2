/*
 * Keeps the state of a rescue copy as sorted blocks that cover the image from 0 to its size, and
 * moves it to and from a text file. Mark rebuilds the list on each change and merges neighbours of
 * one status, while the queries walk or search it. ParseRescueMap builds its map through Mark as
 * well, so a text with gaps still gives full cover. WriteRescueMap puts the text from
 * FormatRescueMap in place through a temporary file, so a failed write leaves the earlier map as
 * it was.
 */
#include "storage/rescue_map.h"

#include <fcntl.h>
#include <unistd.h>

#include "storage/file_compat.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>

#include "storage/error_codes.h"
#include "storage/sector_source.h"

namespace zelvo {
namespace fs = std::filesystem;

RescueMap::RescueMap(uint64_t size) : size_(size) {
  if (size > 0) blocks_.push_back({0, size, RescueStatus::kNonTried});
}

// In a non-tried map of 1000 bytes, marking 200 to 300 as finished gives three blocks: 0 to 200
// non-tried, 200 to 300 finished and 300 to 1000 non-tried. A range past the end is cut to the
// size, and an empty one changes nothing.
void RescueMap::Mark(uint64_t position, uint64_t length, RescueStatus status) {
  if (position >= size_) return;
  // Limiting the length first keeps the sum from overflowing for huge lengths.
  const uint64_t end = position + std::min(length, size_ - position);
  if (end == position) return;
  std::vector<RescueBlock> result;
  // One range can split a single block into three, so the list grows by two at most.
  result.reserve(blocks_.size() + 2);
  const auto append = [&result](RescueBlock block) {
    if (block.size == 0) return;
    // Merges a piece with the one before it when they touch and share a status. This keeps the
    // list short even though sectors are marked one at a time.
    if (!result.empty() && result.back().status == block.status && result.back().end() == block.position) {
      result.back().size += block.size;
    } else {
      result.push_back(block);
    }
  };
  bool placed = false;
  for (const RescueBlock& block : blocks_) {
    // Blocks wholly outside the range are copied; the new piece must go in before the first of
    // them that starts at or after its end, to keep the order.
    if (block.end() <= position || block.position >= end) {
      if (!placed && block.position >= end) {
        append({position, end - position, status});
        placed = true;
      }
      append(block);
      continue;
    }
    // Of an overlapped block, the parts before and after the range keep their old status.
    if (block.position < position) append({block.position, position - block.position, block.status});
    if (!placed) {
      append({position, end - position, status});
      placed = true;
    }
    if (block.end() > end) append({end, block.end() - end, block.status});
  }
  if (!placed) append({position, end - position, status});
  blocks_ = std::move(result);
}

RescueStatus RescueMap::StatusAt(uint64_t position) const {
  // Finds the first block starting after the position, so the one before it is the only candidate.
  // With blocks at 0 and 200, position 200 yields the second.
  const auto it = std::upper_bound(blocks_.begin(), blocks_.end(), position,
                                   [](uint64_t pos, const RescueBlock& block) { return pos < block.position; });
  if (it == blocks_.begin()) return RescueStatus::kNonTried;
  const RescueBlock& block = *(it - 1);
  return position < block.end() ? block.status : RescueStatus::kNonTried;
}

// Returns copies, so a caller can go on calling Mark while it walks the result.
std::vector<RescueBlock> RescueMap::BlocksWith(RescueStatus status) const {
  std::vector<RescueBlock> out;
  for (const RescueBlock& block : blocks_) {
    if (block.status == status) out.push_back(block);
  }
  return out;
}

RescueTotals RescueMap::Totals() const {
  RescueTotals totals;
  for (const RescueBlock& block : blocks_) {
    switch (block.status) {
      case RescueStatus::kFinished: totals.finished += block.size; break;
      case RescueStatus::kBadSector: totals.bad += block.size; break;
      case RescueStatus::kNonTried: totals.nonTried += block.size; break;
      case RescueStatus::kNonTrimmed: totals.nonTrimmed += block.size; break;
      case RescueStatus::kNonScraped: totals.nonScraped += block.size; break;
    }
  }
  return totals;
}

namespace {

// These characters are also the values of RescueStatus, so a character must pass this test before
// it is cast to the enum.
bool IsBlockStatus(char c) { return c == '?' || c == '*' || c == '/' || c == '-' || c == '+'; }
// The status line also knows the filling and generating modes of other tools.
bool IsCopyStatus(char c) { return IsBlockStatus(c) || c == 'F' || c == 'G'; }

// Takes hexadecimal, octal and decimal: "0x200" is 512, "010" is 8 and "10" is 10. A lone "0"
// stays decimal. Signs, trailing characters and values beyond 64 bits are refused.
bool ParseNumber(const std::string& word, uint64_t& out) {
  const char* first = word.data();
  const char* last = word.data() + word.size();
  int base = 10;
  if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
    first += 2;
    base = 16;
  } else if (word.size() > 1 && word[0] == '0') {
    first += 1;
    base = 8;
  }
  const auto [ptr, ec] = std::from_chars(first, last, out, base);
  return ec == std::errc() && ptr == last;
}

// Pads to eight digits and grows beyond them when needed: 65536 becomes 0x00010000. ParseNumber
// reads the result back.
std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%08llX", static_cast<unsigned long long>(value));
  return text;
}

}  // namespace

// Changes out only when the whole text is valid, so a refused map leaves the caller's as it was.
// The first line with content must be the status line, and the ones after it are blocks.
int32_t ParseRescueMap(const std::string& text, uint64_t size, RescueMap& out) {
  std::istringstream lines(text);
  std::string line;
  bool haveStatusLine = false;
  std::vector<RescueBlock> blocks;
  uint64_t currentPosition = 0;
  char currentStatus = '?';
  int currentPass = 1;
  std::string source;
  while (std::getline(lines, line)) {
    constexpr std::string_view kSourceLine = "# Source: ";
    // Must come before comments are stripped, because the source is itself kept in a comment line.
    if (line.starts_with(kSourceLine)) source = line.substr(kSourceLine.size());
    if (const size_t hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::vector<std::string> fields;
    for (std::string word; words >> word;) fields.push_back(word);
    if (fields.empty()) continue;
    if (!haveStatusLine) {
      if (fields.size() < 2 || fields.size() > 3 || !ParseNumber(fields[0], currentPosition) ||
          fields[1].size() != 1 || !IsCopyStatus(fields[1][0])) {
        return kErrorInvalidParameter;
      }
      currentStatus = fields[1][0];
      uint64_t pass = 1;
      if (fields.size() == 3 && (!ParseNumber(fields[2], pass) || pass == 0 || pass > 5)) return kErrorInvalidParameter;
      currentPass = static_cast<int>(pass);
      haveStatusLine = true;
      continue;
    }
    RescueBlock block;
    if (fields.size() != 3 || !ParseNumber(fields[0], block.position) || !ParseNumber(fields[1], block.size) ||
        block.size == 0 || fields[2].size() != 1 || !IsBlockStatus(fields[2][0])) {
      return kErrorInvalidParameter;
    }
    block.status = static_cast<RescueStatus>(fields[2][0]);
    const uint64_t previousEnd = blocks.empty() ? 0 : blocks.back().end();
    // Blocks must be in order and must not overlap, but gaps are allowed. The second test refuses
    // a block whose end would overflow, which the later comparisons rely on.
    if (block.position < previousEnd || block.size > UINT64_MAX - block.position) return kErrorInvalidParameter;
    blocks.push_back(block);
  }
  if (!haveStatusLine) return kErrorInvalidParameter;
  // Size 0 means that the caller doesn't know it, and the end of the last block is used.
  if (size == 0) size = blocks.empty() ? 0 : blocks.back().end();
  if (!blocks.empty() && blocks.back().end() > size) return kErrorInvalidParameter;
  RescueMap map(size);
  for (const RescueBlock& block : blocks) {
    // The new map starts out non-tried, so such blocks need no marking and gaps count as non-tried
    // too. With size 2048, a finished block of 512 at 0 and a bad one of 512 at 1024 leave 512 to
    // 1024 and 1536 to 2048 non-tried.
    if (block.status != RescueStatus::kNonTried) map.Mark(block.position, block.size, block.status);
  }
  map.currentPosition = std::min(currentPosition, size);
  // The modes F and G are accepted but have no RescueStatus, so they are stored as non-tried.
  map.currentStatus = IsBlockStatus(currentStatus) ? static_cast<RescueStatus>(currentStatus) : RescueStatus::kNonTried;
  map.currentPass = currentPass;
  map.source = source;
  out = std::move(map);
  return kSuccess;
}

// An empty file is refused by the parser, as it has no status line.
int32_t ReadRescueMap(const fs::path& path, uint64_t size, RescueMap& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return errno ? ErrorFromErrno(errno) : kErrorFileNotFound;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return kErrorReadFault;
  return ParseRescueMap(text.str(), size, out);
}

// Of the comment lines only the source is read back by ParseRescueMap; the others are for people.
std::string FormatRescueMap(const RescueMap& map, const std::string& commandLine) {
  std::string out = "# Mapfile. Created by zelvo image\n";
  // The command line is one comment line whatever the caller passed.
  std::string command = commandLine;
  std::replace(command.begin(), command.end(), '\n', ' ');
  std::replace(command.begin(), command.end(), '\r', ' ');
  out += "# Command line: " + command + "\n";
  if (!map.source.empty()) out += "# Source: " + map.source + "\n";
  const std::time_t now = std::time(nullptr);
  std::tm local {};
  ::localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  out += std::string("# Current time: ") + stamp + "\n";
  if (map.Complete()) out += "# Finished\n";
  out += "# current_pos  current_status  current_pass\n";
  out += Hex(map.currentPosition) + "     " + static_cast<char>(map.currentStatus) + "               " +
         std::to_string(map.currentPass) + "\n";
  out += "#      pos        size  status\n";
  for (const RescueBlock& block : map.blocks()) {
    out += Hex(block.position) + "  " + Hex(block.size) + "  " + static_cast<char>(block.status) + "\n";
  }
  return out;
}

int32_t WriteRescueMap(const fs::path& path, const RescueMap& map, const std::string& commandLine) {
  const std::string text = FormatRescueMap(map, commandLine);
  const fs::path temporary = path.string() + ".tmp";
  // O_NOFOLLOW makes the open fail when the temporary name is a link, instead of emptying the file
  // it points to.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return LastError();
  size_t written = 0;
  int32_t result = WriteChunked(fd, text.data(), 1, text.size(), written);
  // The contents must be on disk before the rename, or a power failure could leave the new name on
  // an incomplete file.
  if (result == kSuccess && ::fsync(fd) != 0) result = LastError();
  if (::close(fd) != 0 && result == kSuccess) result = LastError();
#ifdef _WIN32
  if (result == kSuccess) result = ReplaceFileDurably(temporary, path);
#else
  if (result == kSuccess && ::rename(temporary.c_str(), path.c_str()) != 0) result = LastError();
#endif
  // On failure the temporary file is removed and the error is returned.
  if (result != kSuccess) {
    ::unlink(temporary.c_str());
    return result;
  }
#ifndef _WIN32
  // The rename itself reaches the disk with the folder.
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  // Failing to open or sync the folder is not reported, because the new map is already in place by
  // then.
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
#endif
  return kSuccess;
}

// Appends to the full name instead of replacing the extension, so disk.img gets disk.img.map and
// disk.raw next to it gets a map of its own.
fs::path RescueMapPath(const fs::path& image) { return image.string() + ".map"; }

}  // namespace zelvo
