// File-system and partition-table probes on Windows, where libblkid is not
// at hand: the boot sector tells FAT, exFAT and NTFS apart (and ext by its
// superblock), and MBR (with its logical drives) and GPT tables are read
// from the medium. Everything is opened read-only through OpenMediumReadOnly.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "storage/error_codes.h"
#include "storage/medium.h"
#include "storage/partition_table.h"
#include "storage/platform/linux_blkid_probe.h"
#include "storage/platform/win32_layout.h"

namespace zelvo {
namespace {

uint16_t Le16(const uint8_t* at) { return static_cast<uint16_t>(at[0] | (at[1] << 8)); }
uint32_t Le32(const uint8_t* at) { return Le16(at) | static_cast<uint32_t>(Le16(at + 2)) << 16; }
uint64_t Le64(const uint8_t* at) { return Le32(at) | static_cast<uint64_t>(Le32(at + 4)) << 32; }

// Treats a short read as failure, because ReadAt reports success when the medium ends early. The
// parsers below can then index the whole buffer.
bool ReadExactly(IMedium& medium, uint64_t offset, std::vector<uint8_t>& out, size_t size) {
  out.assign(size, 0);
  size_t received = 0;
  return medium.ReadAt(offset, out.data(), size, received) == kSuccess && received == size;
}

// FAT pads its text fields with spaces and ext with zero bytes, so both are cut from the end;
// inner spaces stay.
std::string Trimmed(const uint8_t* at, size_t size) {
  std::string text(reinterpret_cast<const char*>(at), size);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
  return text;
}

bool ProbeHead(IMedium& medium, uint64_t offset, uint64_t length, FileSystemProbe& out) {
  std::vector<uint8_t> head;
  // 2048 bytes cover the boot sector and the start of the ext superblock at 1024; the furthest
  // field read, the ext label, ends at 1160. Anything shorter is not probed, and out is left
  // alone.
  if (length < 2048 || !ReadExactly(medium, offset, head, 2048)) return false;
  out = FileSystemProbe{};
  if (std::memcmp(head.data() + 3, "NTFS    ", 8) == 0) {
    out.type = "ntfs";
    return true;
  }
  if (std::memcmp(head.data() + 3, "EXFAT   ", 8) == 0) {
    out.type = "exfat";
    return true;
  }
  const bool signed55 = head[510] == 0x55 && head[511] == 0xAA;
  // FAT32 has a longer parameter block than FAT12 and FAT16, so its type text and label sit
  // further on, at 0x52 and 0x47 instead of 0x36 and 0x2B.
  if (signed55 && std::memcmp(head.data() + 0x52, "FAT32", 5) == 0) {
    out = {"vfat", "FAT32", Trimmed(head.data() + 0x47, 11)};
  } else if (signed55 && (std::memcmp(head.data() + 0x36, "FAT12", 5) == 0 ||
                          std::memcmp(head.data() + 0x36, "FAT16", 5) == 0)) {
    out = {"vfat", Trimmed(head.data() + 0x36, 5), Trimmed(head.data() + 0x2B, 11)};
  } else if (head[1024 + 56] == 0x53 && head[1024 + 57] == 0xEF) {
    // The magic number is the same for ext2, ext3 and ext4, so each of them is reported as ext4.
    out = {"ext4", "", Trimmed(head.data() + 1024 + 120, 16)};
  } else {
    return false;
  }
  // FAT stores this text when a volume has no label. The comparison works only because Trimmed has
  // removed the padding.
  if (out.label == "NO NAME") out.label.clear();
  return true;
}

std::string TypeText(uint8_t type) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02x", type);
  return text;
}

// Drops the braces GuidText adds: of its 38 characters, the middle 36 are kept.
std::string LowerGuid(const uint8_t* at) {
  std::string text = GuidText(at).substr(1, 36);
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool IsExtended(uint8_t type) { return type == 0x05 || type == 0x0F || type == 0x85; }

// A boot sector of a file system on the whole medium is no partition table.
bool LooksLikeBootSector(const std::vector<uint8_t>& sector) {
  // FAT, exFAT and NTFS boot sectors also end in 55 AA, so that signature alone cannot tell them
  // from an MBR. "FAT1" covers both FAT12 and FAT16.
  return std::memcmp(sector.data() + 3, "NTFS    ", 8) == 0 || std::memcmp(sector.data() + 3, "EXFAT   ", 8) == 0 ||
         std::memcmp(sector.data() + 0x52, "FAT32", 5) == 0 || std::memcmp(sector.data() + 0x36, "FAT1", 4) == 0;
}

// The header lies in the second sector, so its byte offset equals the sector size: 512 or 4096.
// With the wrong size the signature is not found. Until both header and entries have been read,
// out is untouched, so a failure leaves it without a scheme.
bool ReadGpt(IMedium& medium, uint32_t unit, RawPartitionTable& out) {
  std::vector<uint8_t> header;
  if (!ReadExactly(medium, unit, header, 92) || std::memcmp(header.data(), "EFI PART", 8) != 0) return false;
  const uint64_t entriesLba = Le64(header.data() + 72);
  const uint32_t count = Le32(header.data() + 80);
  const uint32_t entryBytes = Le32(header.data() + 84);
  // An entry needs 128 bytes for the fixed offsets used below, as the name ends at 56 + 72. The
  // upper limits keep the entry buffer within 4 MiB.
  if (entryBytes < 128 || entryBytes > 4096 || count > 1024) return false;
  std::vector<uint8_t> entries;
  if (entriesLba > UINT64_MAX / unit || !ReadExactly(medium, entriesLba * unit, entries, size_t{count} * entryBytes)) {
    return false;
  }
  out.scheme = "gpt";
  static const uint8_t kUnused[16] = {};
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* at = entries.data() + size_t{i} * entryBytes;
    if (std::memcmp(at, kUnused, 16) == 0) continue;
    const uint64_t first = Le64(at + 32), last = Le64(at + 40);
    if (last < first || last > UINT64_MAX / unit) continue;
    RawPartitionEntry entry;
    // The number comes from the slot, so skipped slots leave gaps: if only slots 0 and 2 are used,
    // the numbers are 1 and 3.
    entry.number = i + 1;
    entry.firstByte = first * unit;
    // The last sector is inclusive: 2048 to 4095 is 2048 sectors, or 1 MiB with 512-byte sectors.
    entry.lengthBytes = (last - first + 1) * unit;
    entry.type = LowerGuid(at);
    for (size_t c = 0; c < 36; ++c) {
      const uint16_t unitChar = Le16(at + 56 + 2 * c);
      if (unitChar == 0) break;
      entry.name += unitChar < 0x80 ? static_cast<char>(unitChar) : '?';
    }
    out.entries.push_back(std::move(entry));
  }
  return true;
}

}  // namespace

bool ProbeFileSystemAt(const std::filesystem::path& path, uint64_t offset, uint64_t length, FileSystemProbe& out) {
  MediumPtr medium;
  if (OpenMediumReadOnly(path, medium) != kSuccess) return false;
  return ProbeHead(*medium, offset, length, out);
}

bool ProbeFileSystem(const std::filesystem::path& path, FileSystemProbe& out) {
  MediumPtr medium;
  if (OpenMediumReadOnly(path, medium) != kSuccess) return false;
  return ProbeHead(*medium, 0, medium->SizeBytes(), out);
}

// Returns false only when the medium cannot be opened. A medium without a readable table gives
// true with an empty result, so callers must look at the scheme or the entries.
bool ProbePartitionTable(const std::filesystem::path& path, uint32_t sectorSize, RawPartitionTable& out) {
  out = RawPartitionTable{};
  MediumPtr medium;
  if (OpenMediumReadOnly(path, medium) != kSuccess) return false;
  const uint32_t unit = sectorSize == 0 ? 512 : sectorSize;
  std::vector<uint8_t> mbr;
  if (!ReadExactly(*medium, 0, mbr, 512) || mbr[510] != 0x55 || mbr[511] != 0xAA || LooksLikeBootSector(mbr)) {
    return true;
  }
  // All slots are checked before any entry is stored, so a bad boot flag in the last slot leaves
  // no partial table.
  for (int slot = 0; slot < 4; ++slot) {
    const uint8_t* at = mbr.data() + 446 + 16 * slot;
    if (at[0] != 0 && at[0] != 0x80) return true;  // no table: boot flags are 0 or 0x80
    // Type 0xEE marks the protective MBR in front of a GPT. The "|| true" keeps the return value
    // at true when the GPT is unreadable, leaving the table empty.
    if (at[4] == 0xEE) return ReadGpt(*medium, unit, out) || true;
  }
  out.scheme = "dos";
  // Numbers 1 to 4 belong to the primary slots even when unused, so logical drives start at 5.
  uint32_t logicalNumber = 5;
  for (int slot = 0; slot < 4; ++slot) {
    const uint8_t* at = mbr.data() + 446 + 16 * slot;
    if (at[4] == 0 || Le32(at + 12) == 0) continue;
    RawPartitionEntry entry{static_cast<uint32_t>(slot + 1), uint64_t{Le32(at + 8)} * unit,
                            uint64_t{Le32(at + 12)} * unit, TypeText(at[4]), "", IsExtended(at[4])};
    out.entries.push_back(entry);
    // The container is listed as an entry of its own, followed by the drives inside it.
    if (!entry.extended) continue;
    // The chain of logical drives, each record relative to the container.
    uint64_t link = entry.firstByte;
    // The limit ends the walk if the links form a loop.
    for (int hops = 0; hops < 128; ++hops) {
      std::vector<uint8_t> ebr;
      if (!ReadExactly(*medium, link, ebr, 512) || ebr[510] != 0x55 || ebr[511] != 0xAA) break;
      const uint8_t* logical = ebr.data() + 446;
      if (logical[4] != 0 && Le32(logical + 12) != 0) {
        // A drive's start counts from its own record, while the link to the next record counts
        // from the container. For a container at sector 10000, a link of 5000 leads to a record at
        // 15000, and a start of 63 there puts the drive at 15063.
        out.entries.push_back({logicalNumber++, link + uint64_t{Le32(logical + 8)} * unit,
                               uint64_t{Le32(logical + 12)} * unit, TypeText(logical[4]), "", false});
      }
      const uint8_t* next = ebr.data() + 446 + 16;
      if (next[4] == 0 || Le32(next + 8) == 0) break;
      link = entry.firstByte + uint64_t{Le32(next + 8)} * unit;
    }
  }
  return true;
}

std::vector<PartitionTypeInfo> ProbePartitionTypes(const std::filesystem::path& disk) {
  std::vector<PartitionTypeInfo> types;
  RawPartitionTable table;
  if (!ProbePartitionTable(disk, 0, table)) return types;
  for (const RawPartitionEntry& entry : table.entries) {
    const bool mbr = table.scheme == "dos";
    // std::stoul in base 16 accepts the "0x" that TypeText writes, so "0x0c" gives 12. GPT types
    // are GUID text and must not be parsed this way, so they are reported as 0.
    types.push_back({entry.number, mbr ? static_cast<uint8_t>(std::stoul(entry.type, nullptr, 16)) : uint8_t{0},
                     entry.extended});
  }
  return types;
}

}  // namespace zelvo
