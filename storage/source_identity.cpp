/*
 * Builds a one-line fingerprint of an image source and compares two of them. SourceIdentity joins
 * the window's size, the sector size, the device id from sysfs and hashes of both ends of the
 * window into key=value words. SameSource splits two such lines with Fields and compares them key
 * by key. A part that could not be found out is written as "-", which the comparison treats as
 * unknown, not as different.
 */
#include "storage/source_identity.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "storage/timed_reader.h"

namespace zelvo {
namespace fs = std::filesystem;
namespace {

constexpr uint64_t kHashedBytes = 1 << 20;
constexpr size_t kPiece = 65536;

// The serial or world-wide name sysfs gives the disk holding `node`.
std::string DeviceId(const fs::path& node) {
  struct stat st {};
  if (::stat(node.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return "-";
  std::error_code ec;
  // The entry is a symbolic link. Resolving it gives the real device folder, where a partition's
  // folder lies inside that of its disk, so the parent path below is the whole disk.
  fs::path sys = fs::canonical(
      fs::path("/sys/dev/block") / (std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev))), ec);
  if (ec) return "-";
  if (fs::exists(sys / "partition", ec)) sys = sys.parent_path();
  for (const char* name : {"wwid", "device/wwid", "device/serial"}) {
    std::ifstream in(sys / name);
    std::string id;
    std::getline(in, id);
    // Fields splits at white space, so an id "AB 12" would come back as "AB" if the blank stayed.
    // An id of blanks alone becomes empty and the next name is tried.
    id.erase(std::remove_if(id.begin(), id.end(), [](char c) { return c == ' ' || c == '\t' || c == '='; }),
             id.end());
    if (!id.empty()) return id;
  }
  return "-";
}

// FNV-1a over `length` bytes at `offset`, "-" when a read fails.
std::string HashOf(TimedReader& reader, uint64_t offset, uint64_t length) {
  uint64_t hash = 1469598103934665603ull;
  std::vector<uint8_t> piece(kPiece);
  for (uint64_t done = 0; done < length;) {
    const size_t take = static_cast<size_t>(std::min<uint64_t>(kPiece, length - done));
    // A hash over only part of the range would differ from a complete one and make the same source
    // look foreign, so one failed piece discards it all.
    if (reader.Read(offset + done, piece.data(), take) != ReadOutcome::kRead) return "-";
    for (size_t i = 0; i < take; ++i) hash = (hash ^ piece[i]) * 1099511628211ull;
    done += take;
  }
  char text[20];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

// Splits at the first '=' of each word. Words without one are dropped, and a repeated key keeps
// its last value.
std::map<std::string, std::string> Fields(const std::string& identity) {
  std::map<std::string, std::string> fields;
  std::istringstream words(identity);
  for (std::string word; words >> word;) {
    if (const size_t equals = word.find('='); equals != std::string::npos) {
      fields[word.substr(0, equals)] = word.substr(equals + 1);
    }
  }
  return fields;
}

}  // namespace

std::string SourceIdentity(const MediumPtr& medium, const ImageSource& source, uint32_t timeoutMs,
                           const std::atomic<bool>* cancel) {
  const uint32_t sectorSize = source.sectorSize ? source.sectorSize : 512;
  const uint64_t start = source.firstSector * sectorSize;
  const uint64_t total = source.sectorCount * sectorSize;
  // In a 3 MiB window the tail starts at 2 MiB. A window of 300 KiB is hashed whole both times,
  // which keeps the tail offset from falling before `start`.
  const uint64_t hashed = std::min(kHashedBytes, total);
  TimedReader reader(medium, timeoutMs, cancel);
  return "size=" + std::to_string(total) + " sector=" + std::to_string(sectorSize) + " id=" + DeviceId(source.path) +
         " head=" + HashOf(reader, start, hashed) + " tail=" + HashOf(reader, start + total - hashed, hashed);
}

bool SameSource(const std::string& saved, const std::string& now) {
  const auto a = Fields(saved);
  const auto b = Fields(now);
  for (const char* key : {"size", "sector", "id", "head", "tail"}) {
    const auto x = a.find(key);
    const auto y = b.find(key);
    const bool always = std::string(key) == "size" || std::string(key) == "sector";
    if (x == a.end() || y == b.end()) {
      if (always) return false;
      continue;
    }
    // A saved "id=-" against "id=AB12" decides nothing, while two known ids that differ reject the
    // source. Size and sector never get this leniency.
    if (!always && (x->second == "-" || y->second == "-")) continue;
    if (x->second != y->second) return false;
  }
  return true;
}

}  // namespace zelvo
