/*
 * Turns the raw entries that libblkid reports into byte windows that stay inside the medium, and
 * settles which sector size the table counts in. ReadPartitionTable runs ProbeAt for the given
 * unit, or for both 512 and 4096, and ProbeAt passes what it finds through CheckPartitionEntries.
 * When both units yield a table, VolumesFound reads the start of each kept entry and the counts
 * decide. Faults in entries end up as text in the table's problems, not as an error code.
 */
#include "storage/partition_table.h"

#include <algorithm>
#include <array>

#include "storage/error_codes.h"
#include "storage/platform/linux_blkid_probe.h"
#include "storage/sector_source.h"

namespace zelvo {
namespace {

std::string EntryName(const PartitionTableEntry& entry) { return "partition " + std::to_string(entry.number); }

// Whether a volume seems to start at `offset`: a boot record (FAT, exFAT,
// NTFS end their first sector with 55 AA) or an ext superblock.
bool VolumeStartsAt(IMedium& medium, uint64_t offset) {
  std::array<uint8_t, 2048> head{};
  size_t received = 0;
  // A read that ends early is still usable from 512 bytes on; the ext test below needs 1082.
  if (ReadBytesChunked(medium, offset, head.data(), head.size(), received) != kSuccess || received < 512) {
    return false;
  }
  if (head[510] == 0x55 && head[511] == 0xAA) return true;
  // An ext superblock starts at byte 1024 and holds its magic 0xEF53 at offset 56, low byte first.
  constexpr size_t kExtMagic = 1024 + 56;
  return received >= kExtMagic + 2 && head[kExtMagic] == 0x53 && head[kExtMagic + 1] == 0xEF;
}

size_t VolumesFound(IMedium& medium, const PartitionTable& table) {
  return static_cast<size_t>(std::count_if(table.entries.begin(), table.entries.end(), [&](const auto& entry) {
    return VolumeStartsAt(medium, entry.firstByte);
  }));
}

bool ProbeAt(const std::filesystem::path& path, IMedium& medium, uint32_t sectorSize, PartitionTable& out) {
  RawPartitionTable raw;
  // A path that can be probed but has no table gives an empty scheme; that is no hit, and `out`
  // stays as it was.
  if (!ProbePartitionTable(path, sectorSize, raw) || raw.scheme.empty()) return false;
  out = CheckPartitionEntries(raw.scheme, sectorSize, raw.entries, medium.SizeBytes());
  return true;
}

}  // namespace

PartitionTable CheckPartitionEntries(std::string scheme, uint32_t sectorSize, const std::vector<RawPartitionEntry>& raw,
                                     uint64_t mediumBytes) {
  PartitionTable table;
  table.scheme = std::move(scheme);
  table.sectorSize = sectorSize;
  for (const RawPartitionEntry& entry : raw) {
    // A container's range covers its logical partitions, so keeping it would report an overlap
    // with them.
    if (entry.extended || entry.lengthBytes == 0) continue;
    PartitionTableEntry kept{entry.number, entry.firstByte, entry.lengthBytes, entry.type, entry.name, false};
    if (entry.firstByte >= mediumBytes) {
      table.problems.push_back(EntryName(kept) + " starts past the end of the medium and is left out");
      continue;
    }
    // Subtracting instead of adding keeps a huge length from wrapping. On a medium of 1000 bytes,
    // an entry at 900 of length 300 is cut to 100.
    if (entry.lengthBytes > mediumBytes - entry.firstByte) {
      kept.lengthBytes = mediumBytes - entry.firstByte;
      kept.truncated = true;
      table.problems.push_back(EntryName(kept) + " runs past the end of the medium and is read as far as it goes");
    }
    // The new entry is compared before it is added, so each pair is checked once and no entry
    // meets itself.
    for (const PartitionTableEntry& earlier : table.entries) {
      // Both entries are already cut to the medium, so these sums cannot overflow. Ranges that
      // only touch, such as 0 to 100 and 100 to 200, are apart.
      const bool apart = kept.firstByte >= earlier.firstByte + earlier.lengthBytes ||
                         earlier.firstByte >= kept.firstByte + kept.lengthBytes;
      if (!apart) table.problems.push_back(EntryName(kept) + " overlaps " + EntryName(earlier));
    }
    table.entries.push_back(std::move(kept));
  }
  return table;
}

std::string PartitionTypeName(const std::string& type) {
  struct Known {
    const char* type;
    const char* name;
  };
  static constexpr Known kKnown[] = {
      {"c12a7328-f81f-11d2-ba4b-00a0c93ec93b", "EFI system"},
      {"e3c9e316-0b5c-4db8-817d-f92df00215ae", "Microsoft reserved"},
      {"ebd0a0a2-b9e5-4433-87c0-68b6b72699c7", "Microsoft basic data"},
      {"de94bba4-06d1-4d40-a16a-bfd50179d6ac", "Windows recovery"},
      {"5808c8aa-7e8f-42e0-85d2-e1e90434cfb3", "Windows LDM metadata"},
      {"af9b60a0-1431-4f62-bc68-3311714a69ad", "Windows LDM data"},
      {"0fc63daf-8483-4772-8e79-3d69d8477de4", "Linux filesystem"},
      {"0657fd6d-a4ab-43c4-84e5-0933c84b4f4f", "Linux swap"},
      {"e6d6d379-f507-44c2-a23c-238f2a3df928", "Linux LVM"},
      {"a19d880f-05fc-4d3b-a006-743f0f84911e", "Linux RAID"},
      {"933ac7e1-2eb4-4f13-b844-0e14e2aef915", "Linux home"},
      {"48465300-0000-11aa-aa11-00306543ecac", "Apple HFS+"},
      {"7c3457ef-0000-11aa-aa11-00306543ecac", "Apple APFS"},
      {"21686148-6449-6e6f-744e-656564454649", "BIOS boot"},
      {"0x01", "FAT12"},
      {"0x04", "FAT16 (<32 MiB)"},
      {"0x05", "extended"},
      {"0x06", "FAT16"},
      {"0x07", "NTFS/exFAT"},
      {"0x0b", "FAT32"},
      {"0x0c", "FAT32 (LBA)"},
      {"0x0e", "FAT16 (LBA)"},
      {"0x0f", "extended (LBA)"},
      {"0x82", "Linux swap"},
      {"0x83", "Linux"},
      {"0x8e", "Linux LVM"},
      {"0xee", "GPT protective"},
      {"0xef", "EFI system"},
  };
  std::string lower = type;
  // Folds ASCII letters only, so a GUID matches in either case whatever the locale.
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  for (const Known& known : kKnown) {
    if (lower == known.type) return known.name;
  }
  return type;
}

int32_t ReadPartitionTable(const std::filesystem::path& path, IMedium& medium, uint32_t sectorSize,
                           PartitionTable& out) {
  out = PartitionTable{};
  if (sectorSize != 0) {
    ProbeAt(path, medium, sectorSize, out);
    return kSuccess;
  }
  // An image does not say its sector size. GPT finds its header only in the
  // right unit; an MBR reads in both, so the unit where more partitions
  // start with a volume wins, 512 on a tie.
  PartitionTable small;
  PartitionTable large;
  const bool inSmall = ProbeAt(path, medium, 512, small);
  const bool inLarge = ProbeAt(path, medium, 4096, large);
  // With a table in both units, 4096 needs the higher count: 2 against 1 picks it, 2 against 2
  // leaves 512. With a table in one unit only, no volume is read.
  if (inLarge && (!inSmall || VolumesFound(medium, large) > VolumesFound(medium, small))) {
    out = std::move(large);
  } else if (inSmall) {
    out = std::move(small);
  }
  return kSuccess;
}

}  // namespace zelvo
