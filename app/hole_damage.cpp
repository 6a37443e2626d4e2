#include "app/hole_damage.h"

#include <map>
#include <optional>

#include "storage/error_codes.h"
#include "storage/sector_source.h"

namespace zelvo::app {
namespace {

constexpr uint64_t kNtfsRecordBytes = 1024;

struct Extent {
  uint64_t offset = 0;
  uint64_t length = 0;
};

// Bytes per sector of the FAT volume that starts at `volumeOffset`.
uint32_t FatSectorBytes(IMedium& medium, uint64_t volumeOffset, std::map<uint64_t, uint32_t>& known) {
  if (const auto it = known.find(volumeOffset); it != known.end()) return it->second;
  uint8_t field[2] = {};
  size_t received = 0;
  uint32_t bytes = kImageSectorBytes;
  if (medium.ReadAt(volumeOffset + 11, field, sizeof field, received) == kSuccess && received == sizeof field) {
    const uint32_t value = field[0] | (field[1] << 8);
    if (value >= 512 && value <= 4096 && (value & (value - 1)) == 0) bytes = value;
  }
  known[volumeOffset] = bytes;
  return bytes;
}

// Where a record's data lies in the image, as its recovery reads it: FAT,
// exFAT and carved files from their first sector on, contiguously (a
// deleted FAT file has no chain left); for NTFS files only their file
// record is known here.
std::optional<Extent> DataExtent(IMedium& medium, const FoundFileRecord& record,
                                 std::map<uint64_t, uint32_t>& fatSectorBytes) {
  const uint64_t volume = record.partitionStart * kImageSectorBytes;
  switch (static_cast<EngineKind>(record.engineKind)) {
    case EngineKind::kCarved:
      return Extent{record.location * kImageSectorBytes, record.size};
    case EngineKind::kQuickFat: {
      if (record.firstCluster < 2) return std::nullopt;
      const uint32_t sectorBytes = FatSectorBytes(medium, volume, fatSectorBytes);
      return Extent{volume + record.dataStart * sectorBytes + uint64_t{record.firstCluster - 2} * record.clusterBytes,
                    record.size};
    }
    case EngineKind::kDeepFat:
    case EngineKind::kQuickExfat:
    case EngineKind::kDeepExfat:
      // The data area's start in the image's sectors, relative to the volume.
      if (record.firstCluster < 2) return std::nullopt;
      return Extent{volume + record.dataStart * kImageSectorBytes +
                        uint64_t{record.firstCluster - 2} * record.clusterBytes,
                    record.size};
    case EngineKind::kQuickNtfs:
    case EngineKind::kDeepNtfs:
      return Extent{record.location * kImageSectorBytes, kNtfsRecordBytes};
  }
  return std::nullopt;
}

}  // namespace

ImageHoles MarkDamagedOnHoles(const OpenedTarget& opened, std::vector<ListedRecord>& listed) {
  ImageHoles holes;
  if (!opened.origin.isImage || !opened.medium) return holes;
  if (LoadImageHoles(opened.origin.imagePath, holes) != kSuccess || holes.empty()) return ImageHoles{};
  std::map<uint64_t, uint32_t> fatSectorBytes;
  for (ListedRecord& entry : listed) {
    FoundFileRecord& record = entry.entry.record;
    if (record.folder()) continue;
    const std::optional<Extent> extent = DataExtent(*opened.medium, record, fatSectorBytes);
    if (extent && holes.Touches(extent->offset, extent->length)) {
      record.state = kStateDamaged;
      entry.onHole = true;
    }
  }
  return holes;
}

}  // namespace zelvo::app
