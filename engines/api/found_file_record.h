// The fixed 346-byte record every engine files for a found file or folder.
// The same bytes are the record file of the result store, so this layout is
// a file format: packed, little-endian, no padding.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace zelvo {

static_assert(std::endian::native == std::endian::little,
              "records are stored in host order, which must be little-endian");

using VolumeLetter = uint16_t;
using FileTime = uint64_t;  // 100-ns intervals since 1 January 1601
using FolderKey = uint64_t; // (depth << 32) | folder number

inline constexpr FolderKey MakeFolderKey(uint32_t depth, uint32_t folderNumber) {
  return (static_cast<uint64_t>(depth) << 32) | folderNumber;
}

enum class EngineKind : uint32_t {
  kQuickNtfs = 0,
  kQuickFat = 1,
  kDeepNtfs = 2,
  kDeepFat = 3,
  kCarved = 4,
  kQuickExfat = 5,
  kDeepExfat = 6,
};

inline constexpr size_t kRecordNameBytes = 260;

// Values of FoundFileRecord::state. An overwritten file's data (its first
// cluster, or any cluster of its runs) now belongs to a live file: its copy
// holds that file's bytes, not its own.
inline constexpr uint32_t kStateDamaged = 0;
inline constexpr uint32_t kStateGood = 1;
inline constexpr uint32_t kStateOverwritten = 2;

inline constexpr std::string_view RecordStateName(uint32_t state) {
  return state == kStateGood ? "good" : state == kStateOverwritten ? "overwritten" : "damaged";
}
inline constexpr uint32_t kCarvedClusterBytes = 0xFFFFFFFFu;
// A FAT file record's folderDeleted (unused for files): its first cluster
// is one of several that its entry (high word cleared) allows, chosen
// without proof. Its run is never taken as certainly its own.
inline constexpr uint32_t kStartGuessed = 1;
// Carved records keep in dataStart how their length was found: from the
// file's own structure, which can be trusted, or by the catalogue's rule of
// running on to the next recognised header, which is a guess.
inline constexpr uint64_t kCarvedEndByBoundary = 0;
inline constexpr uint64_t kCarvedEndByStructure = 1;

#pragma pack(push, 1)
struct FoundFileRecord {
  uint16_t volumeLetter;
  uint32_t engineKind;     // EngineKind
  uint32_t isFolder;       // 1 folder, 0 file
  uint32_t folderDeleted;  // quick FAT folders: deleted or inside a deleted folder; FAT files: kStartGuessed
  uint32_t state;          // kStateGood, kStateDamaged or kStateOverwritten
  uint32_t recordId;       // 1-based position in the record file
  uint32_t firstCluster;   // FAT/exFAT cluster, NTFS MFT record number, 0 when carved
  uint32_t clusterBytes;   // bytes per cluster; kCarvedClusterBytes when carved
  FileTime created;
  FileTime accessed;
  FileTime modified;
  uint64_t size;
  uint64_t dataStart;      // FAT: first data-area sector, volume-relative; exFAT: heap start; carved: kCarvedEnd*
  uint64_t location;       // sector of the entry / MFT record / carved data; exFAT: stream entry byte
  uint64_t partitionStart; // first sector of the scanned partition
  char name[kRecordNameBytes];  // NUL-terminated, UTF-8

  EngineKind kind() const { return static_cast<EngineKind>(engineKind); }
  bool folder() const { return isFolder != 0; }
  std::string_view Name() const { return std::string_view(name, strnlen(name, kRecordNameBytes)); }
  // Stores a name. One too long for the field (a long name of 255 UTF-16
  // units takes up to 765 UTF-8 bytes) is cut on a UTF-8 character boundary
  // before its extension, which is kept: the file keeps its kind and category.
  void SetName(std::string_view text) {
    constexpr size_t kRoom = kRecordNameBytes - 1;
    const auto cutAt = [&](size_t length) {
      while (length > 0 && length < text.size() && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) {
        --length;
      }
      return length;
    };
    std::string_view kept = text;
    std::string_view extension;
    if (text.size() > kRoom) {
      const size_t dot = text.rfind('.');
      if (dot != std::string_view::npos && dot > 0 && text.size() - dot <= kMaxKeptExtensionBytes) {
        extension = text.substr(dot);
      }
      kept = text.substr(0, cutAt(kRoom - extension.size()));
    }
    // An empty view may have no data at all: memcpy must not be handed it.
    if (!kept.empty()) std::memcpy(name, kept.data(), kept.size());
    if (!extension.empty()) std::memcpy(name + kept.size(), extension.data(), extension.size());
    std::memset(name + kept.size() + extension.size(), 0, kRecordNameBytes - kept.size() - extension.size());
  }
  // The longest ".ext" a cut name keeps.
  static constexpr size_t kMaxKeptExtensionBytes = 17;
};
#pragma pack(pop)

static_assert(sizeof(FoundFileRecord) == 346);
static_assert(offsetof(FoundFileRecord, volumeLetter) == 0);
static_assert(offsetof(FoundFileRecord, engineKind) == 2);
static_assert(offsetof(FoundFileRecord, isFolder) == 6);
static_assert(offsetof(FoundFileRecord, folderDeleted) == 10);
static_assert(offsetof(FoundFileRecord, state) == 14);
static_assert(offsetof(FoundFileRecord, recordId) == 18);
static_assert(offsetof(FoundFileRecord, firstCluster) == 22);
static_assert(offsetof(FoundFileRecord, clusterBytes) == 26);
static_assert(offsetof(FoundFileRecord, created) == 30);
static_assert(offsetof(FoundFileRecord, accessed) == 38);
static_assert(offsetof(FoundFileRecord, modified) == 46);
static_assert(offsetof(FoundFileRecord, size) == 54);
static_assert(offsetof(FoundFileRecord, dataStart) == 62);
static_assert(offsetof(FoundFileRecord, location) == 70);
static_assert(offsetof(FoundFileRecord, partitionStart) == 78);
static_assert(offsetof(FoundFileRecord, name) == 86);

// A zero-filled record.
inline FoundFileRecord EmptyRecord() {
  FoundFileRecord record;
  std::memset(&record, 0, sizeof record);
  return record;
}

}  // namespace zelvo
