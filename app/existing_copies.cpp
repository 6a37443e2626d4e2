/*
 * Finds files already in a destination folder that equal a fresh copy, and estimates the room a
 * recovery needs. IdenticalTo narrows the candidates by size, then by name, and reads contents
 * only for those left. Its listing of a folder is made once, on first use, so a copy kept after
 * that has to be reported through Add to be found by later calls.
 */
#include "app/existing_copies.h"

#include <algorithm>
#include <array>
#include <fstream>

#include "engines/api/found_file_record.h"
#include "engines/recovery/recover_naming.h"
#include "shell/path_text.h"
#include "shell/text_format.h"

namespace zelvo::app {
namespace fs = std::filesystem;
namespace {

// Compares in 64 KiB blocks. A 70000-byte pair takes reads of 65536, 4464 and 0 bytes; the empty
// read means equality only if both streams reached their end, so a read error counts as a
// difference.
bool SameBytes(const fs::path& a, const fs::path& b) {
  std::ifstream first(a, std::ios::binary);
  std::ifstream second(b, std::ios::binary);
  if (!first || !second) return false;
  std::array<char, 1 << 16> left{};
  std::array<char, 1 << 16> right{};
  while (true) {
    first.read(left.data(), left.size());
    second.read(right.data(), right.size());
    const std::streamsize got = first.gcount();
    if (got != second.gcount()) return false;
    if (got == 0) return first.eof() && second.eof();
    if (!std::equal(left.begin(), left.begin() + got, right.begin())) return false;
  }
}

// A regular file (never a link) of `size` bytes at `path`.
bool FileOfSize(const fs::path& path, uint64_t size) {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(path, ec)) && fs::file_size(path, ec) == size && !ec;
}

// Whether `fileName` is `base` or one of its "(n)" forms.
bool IsFormOf(const std::string& fileName, const std::string& base) {
  if (fileName == base) return true;
  const size_t open = fileName.rfind('(');
  const size_t close = fileName.find(')', open == std::string::npos ? 0 : open);
  // At most five digits fit between the brackets, so stoul can't throw for range and the value
  // fits in 32 bits.
  if (open == std::string::npos || close == std::string::npos || close == open + 1 || close - open > 6) return false;
  const std::string digits = fileName.substr(open + 1, close - open - 1);
  if (digits.find_first_not_of("0123456789") != std::string::npos) return false;
  // Building the numbered name again and comparing it whole also proves that the number stands in
  // the right place and the rest matches `base`.
  return fileName == NumberedName(base, static_cast<uint32_t>(std::stoul(digits)));
}

}  // namespace

ExistingCopies::BySize& ExistingCopies::FolderFiles(const fs::path& folder, const fs::path& leaveOut) {
  // `leaveOut` matters only to the call that lists the folder; later calls return the stored map.
  // The reference stays valid as other folders are added, since unordered_map doesn't move its
  // elements.
  const auto [place, added] = folders_.try_emplace(PathUtf8(folder));
  if (!added) return place->second;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path& path = it->path();
    // The entry's own status is tested, so links are not listed, even those to regular files.
    if (path == leaveOut || !fs::is_regular_file(it->symlink_status(ec))) continue;
    const uint64_t size = it->file_size(ec);
    if (!ec) place->second.emplace(size, path);
    ec.clear();
  }
  return place->second;
}

fs::path ExistingCopies::IdenticalTo(const fs::path& copy, const fs::path& folder, const std::string& cleanName) {
  std::error_code ec;
  const uint64_t size = fs::file_size(copy, ec);
  if (ec) return {};
  const BySize& files = FolderFiles(folder, copy);
  const std::string incomplete = IncompleteName(cleanName);
  const auto [first, last] = files.equal_range(size);
  for (auto it = first; it != last; ++it) {
    const std::string name = PathUtf8(it->second.filename());
    if (it->second == copy || (!IsFormOf(name, cleanName) && !IsFormOf(name, incomplete))) continue;
    // The listing may be out of date by now, so the size and type are checked on disk again before
    // the contents are read.
    if (FileOfSize(it->second, size) && SameBytes(it->second, copy)) return it->second;
  }
  return {};
}

void ExistingCopies::Add(const fs::path& copy) {
  std::error_code ec;
  const uint64_t size = fs::file_size(copy, ec);
  const auto folder = folders_.find(PathUtf8(copy.parent_path()));
  // A folder not listed yet needs no entry: its first listing will find this copy on disk.
  if (!ec && folder != folders_.end()) folder->second.emplace(size, copy);
}

uint64_t BytesToWrite(const std::vector<PlannedCopy>& planned, const fs::path& root, bool skipExisting,
                      uint64_t mediumBytes) {
  uint64_t bytes = 0;
  for (const PlannedCopy& copy : planned) {
    const FoundFileRecord& record = copy.record->entry.record;
    if (skipExisting) {
      const fs::path folder = CopyFolder(root, copy);
      const std::string name =
          record.state == kStateOverwritten ? OverwrittenName(record.Name()) : std::string(record.Name());
      // Only name and size can be compared at this point, as the record's contents have not been
      // recovered yet.
      if (FileOfSize(folder / Utf8Path(CleanNameIn(folder, name)), record.size)) continue;
    }
    // Capping both the record and the sum keeps an absurd size from inflating or wrapping the
    // total. With a medium of 100 bytes, records of 70 and 500 give 70, then min(100, 70 + 100) =
    // 100.
    bytes = std::min(mediumBytes, bytes + std::min(record.size, mediumBytes));
  }
  return bytes;
}

std::string FreeSpaceShortfall(const fs::path& destination, uint64_t bytes) {
  std::error_code ec;
  // The destination may not exist yet, so the search climbs to the nearest existing parent; it
  // ends at the root, which is its own parent.
  fs::path probe = fs::absolute(destination, ec);
  while (!probe.empty() && !fs::exists(probe, ec) && probe != probe.parent_path()) probe = probe.parent_path();
  const fs::space_info space = fs::space(probe, ec);
  if (ec || space.available == static_cast<std::uintmax_t>(-1) || space.available >= bytes) return "";
  return "needs " + FormatSize(static_cast<int64_t>(bytes)) + ", " +
         FormatSize(static_cast<int64_t>(space.available)) + " free on " + PathUtf8(probe);
}

}  // namespace zelvo::app
