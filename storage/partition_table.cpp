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
  if (ReadBytesChunked(medium, offset, head.data(), head.size(), received) != kSuccess || received < 512) {
    return false;
  }
  if (head[510] == 0x55 && head[511] == 0xAA) return true;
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
    if (entry.extended || entry.lengthBytes == 0) continue;
    PartitionTableEntry kept{entry.number, entry.firstByte, entry.lengthBytes, entry.type, entry.name, false};
    if (entry.firstByte >= mediumBytes) {
      table.problems.push_back(EntryName(kept) + " starts past the end of the medium and is left out");
      continue;
    }
    if (entry.lengthBytes > mediumBytes - entry.firstByte) {
      kept.lengthBytes = mediumBytes - entry.firstByte;
      kept.truncated = true;
      table.problems.push_back(EntryName(kept) + " runs past the end of the medium and is read as far as it goes");
    }
    for (const PartitionTableEntry& earlier : table.entries) {
      const bool apart = kept.firstByte >= earlier.firstByte + earlier.lengthBytes ||
                         earlier.firstByte >= kept.firstByte + kept.lengthBytes;
      if (!apart) table.problems.push_back(EntryName(kept) + " overlaps " + EntryName(earlier));
    }
    table.entries.push_back(std::move(kept));
  }
  return table;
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
  if (inLarge && (!inSmall || VolumesFound(medium, large) > VolumesFound(medium, small))) {
    out = std::move(large);
  } else if (inSmall) {
    out = std::move(small);
  }
  return kSuccess;
}

}  // namespace zelvo
