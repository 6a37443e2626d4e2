// The store's side files and the saved-scan list, read from arbitrary bytes:
// parsing must never fail or read out of bounds, and what was parsed must
// come back unchanged after being written out and parsed again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engines/store/result_store.h"
#include "engines/deep/saved_scans.h"

namespace {

// Compares the two parsed maps rather than the text, so the rewritten form need not match the
// input byte for byte.
void CheckRelation(std::string_view text) {
  std::map<zelvo::FolderKey, std::vector<uint32_t>> folders, again;
  zelvo::ParseRelationText(text, folders);
  std::string written;
  for (const auto& [key, ids] : folders) {
    // A key may be in the map only with at least one id.
    if (ids.empty()) __builtin_trap();
    written += zelvo::FormatRelationEntry(key, ids);
  }
  zelvo::ParseRelationText(written, again);
  if (again != folders) __builtin_trap();
}

void CheckDirInfo(std::string_view bytes) {
  std::vector<zelvo::DirInfoEntry> entries;
  zelvo::ParseDirInfo(bytes, entries);
  // The division rounds down, so a trailing partial entry must add nothing, and input shorter than
  // one entry must give an empty list.
  if (entries.size() != bytes.size() / zelvo::kDirInfoEntryBytes) __builtin_trap();
}

// A field added to the entry must be compared here too, or its loss in the round trip goes
// unnoticed.
bool Same(const zelvo::SavedScanEntry& a, const zelvo::SavedScanEntry& b) {
  return a.diskNumber == b.diskNumber && a.startSector == b.startSector && a.sectorCount == b.sectorCount &&
         a.regionStart == b.regionStart && a.regionLength == b.regionLength && a.position == b.position &&
         a.sectorsDone == b.sectorsDone && a.filesFound == b.filesFound && a.freeSpaceStamp == b.freeSpaceStamp &&
         a.imageWriteTime == b.imageWriteTime && a.imagePath == b.imagePath && a.folder == b.folder;
}

void CheckSavedScanList(const std::vector<uint8_t>& bytes) {
  uint64_t last = 0, lastAgain = 0;
  std::vector<zelvo::SavedScanEntry> entries, again;
  // Refusing the input is a valid outcome; once a list is accepted, its encoded form must decode
  // as well.
  if (!zelvo::DecodeSavedScanList(bytes, last, entries)) return;
  if (!zelvo::DecodeSavedScanList(zelvo::EncodeSavedScanList(last, entries), lastAgain, again)) __builtin_trap();
  // The sizes must match before the loop, which indexes both lists with one counter.
  if (lastAgain != last || again.size() != entries.size()) __builtin_trap();
  for (size_t i = 0; i < entries.size(); ++i) {
    if (!Same(entries[i], again[i])) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  // The first byte only selects the check: 5 % 3 = 2 goes to the saved-scan list. A one-byte input
  // gives the chosen parser empty data.
  switch (data[0] % 3) {
    case 0: CheckRelation(rest); break;
    case 1: CheckDirInfo(rest); break;
    default: CheckSavedScanList(std::vector<uint8_t>(data + 1, data + size)); break;
  }
  return 0;
}
