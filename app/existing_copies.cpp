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

constexpr uint32_t kMostNumbersLooked = 100000;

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

}  // namespace

fs::path IdenticalFileBeside(const fs::path& copy, const fs::path& folder, const std::string& cleanName) {
  std::error_code ec;
  const uint64_t size = fs::file_size(copy, ec);
  if (ec) return {};
  for (const std::string& base : {cleanName, IncompleteName(cleanName)}) {
    for (uint32_t n = 0; n < kMostNumbersLooked; ++n) {
      const fs::path candidate = folder / Utf8Path(n == 0 ? base : NumberedName(base, n));
      if (candidate == copy) continue;
      if (!PathIsTaken(candidate)) {
        if (n == 0) continue;  // "name" may be gone while "name(1)" is there
        break;
      }
      if (FileOfSize(candidate, size) && SameBytes(candidate, copy)) return candidate;
    }
  }
  return {};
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
      if (FileOfSize(folder / Utf8Path(CleanNameIn(folder, name)), record.size)) continue;
    }
    bytes = std::min(mediumBytes, bytes + std::min(record.size, mediumBytes));
  }
  return bytes;
}

std::string FreeSpaceShortfall(const fs::path& destination, uint64_t bytes) {
  std::error_code ec;
  fs::path probe = fs::absolute(destination, ec);
  while (!probe.empty() && !fs::exists(probe, ec) && probe != probe.parent_path()) probe = probe.parent_path();
  const fs::space_info space = fs::space(probe, ec);
  if (ec || space.available == static_cast<std::uintmax_t>(-1) || space.available >= bytes) return "";
  return "needs " + FormatSize(static_cast<int64_t>(bytes)) + ", " +
         FormatSize(static_cast<int64_t>(space.available)) + " free on " + PathUtf8(probe);
}

}  // namespace zelvo::app
