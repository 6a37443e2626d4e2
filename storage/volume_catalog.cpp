/*
 * Turns the disks that GatherDisks finds into an ordered, numbered list of volumes and free
 * stretches. RefreshVolumes hands the gathered disks to AssembleCatalog, which filters, converts
 * and fills gaps one disk at a time, then numbers the whole result. The map it returns is keyed by
 * disk number, so a listing runs by disk number and then by start sector. NextVolume and
 * ListVolumes read that stored map, so they yield nothing until a refresh has succeeded.
 */
#include "storage/volume_catalog.h"

#include <algorithm>
#include <cctype>

namespace zelvo {
namespace {

std::string Upper(std::string text) {
  // toupper is undefined for negative values, so a char above 127 has to pass through unsigned
  // char first.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

void SortByStart(std::vector<VolumeEntry>& entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const VolumeEntry& a, const VolumeEntry& b) { return a.start < b.start; });
}

VolumeEntry UnpartitionedEntry(const PlatformDisk& disk, uint64_t start, uint64_t length) {
  VolumeEntry entry = EntryOnDisk(disk);
  entry.partitionType = kPartitionTypeNone;
  entry.partitionNumber = 0;
  entry.start = start;
  entry.length = length;
  // The whole stretch counts as free: 20480 sectors of 512 bytes give 10485760 total and free
  // bytes.
  entry.totalBytes = entry.freeBytes = length * disk.logicalSectorSize;
  entry.usedBytes = 0;
  entry.devicePath = disk.devicePath;
  return entry;
}

// Adds the stretches between and after the volumes that are longer than one
// cylinder. Entries are in sectors and sorted by start.
void AddUnpartitionedStretches(const DiscoveredDisk& found, std::vector<VolumeEntry>& entries) {
  const uint64_t sectorsPerTrack = found.geometry.sectorsPerTrack ? found.geometry.sectorsPerTrack : 63;
  // Without a full geometry a cylinder is 255 heads * 63 sectors = 16065 sectors.
  const uint64_t cylinder = found.geometry.heads && found.geometry.sectorsPerTrack
                                ? uint64_t{found.geometry.heads} * found.geometry.sectorsPerTrack
                                : 16065;
  const uint64_t diskSectors = found.disk.sizeBytes / found.disk.logicalSectorSize;
  std::vector<VolumeEntry> added;
  // The first track is never offered as free space. With 63 sectors per track and a first volume
  // at 2048, the gap is 1985 sectors, below 16065, so nothing is added.
  uint64_t position = sectorsPerTrack;
  for (const VolumeEntry& entry : entries) {
    // The order of the two tests matters: the values are unsigned, so subtracting when the volume
    // starts before the position would wrap to a huge gap.
    if (entry.start > position && entry.start - position > cylinder) {
      added.push_back(UnpartitionedEntry(found.disk, position, entry.start - position));
    }
    // A volume nested inside an earlier one must not pull the position back,
    // or the stretch after it would cover the earlier volume.
    position = std::max(position, entry.start + entry.length);
  }
  if (diskSectors > position && diskSectors - position > cylinder) {
    added.push_back(UnpartitionedEntry(found.disk, position, diskSectors - position));
  }
  // Appended only after the loop, since inserting while iterating would invalidate the iterators.
  // The list is unsorted from here until the caller sorts it again.
  entries.insert(entries.end(), added.begin(), added.end());
}

}  // namespace

VolumeEntry EntryOnDisk(const PlatformDisk& disk) {
  VolumeEntry entry;
  entry.diskNumber = static_cast<int32_t>(disk.number);
  entry.diskName = disk.name;
  entry.diskSequence = disk.diskSequence;
  entry.bytesPerSector = disk.logicalSectorSize;
  entry.removable = disk.removable;
  return entry;
}

// Whole names are compared, so "exFAT" does not match FAT and keeps the table's byte.
uint8_t PartitionTypeFor(const std::string& fileSystem, uint8_t tableTypeByte) {
  const std::string name = Upper(fileSystem);
  if (name == "NTFS") return kPartitionTypeNtfs;
  if (name == "FAT32") return kPartitionTypeFat32;
  if (name == "FAT") return kPartitionTypeFat;
  return tableTypeByte;
}

std::string VolumeFileSystemName(const FileSystemProbe& probe) {
  if (probe.type == "vfat" || probe.type == "msdos") {
    return Upper(probe.version) == "FAT32" ? "FAT32" : "FAT";
  }
  if (probe.type == "ntfs") return "NTFS";
  if (probe.type == "exfat") return "exFAT";
  return probe.type.substr(0, 32);
}

std::map<int32_t, std::vector<VolumeEntry>> AssembleCatalog(std::vector<DiscoveredDisk> disks,
                                                            int32_t& sectorSize) {
  std::map<int32_t, std::vector<VolumeEntry>> catalog;
  for (DiscoveredDisk& found : disks) {
    // Replaces a zero size before the divisions here and in AddUnpartitionedStretches, which would
    // otherwise divide by zero.
    if (found.disk.logicalSectorSize == 0) found.disk.logicalSectorSize = 512;
    const uint32_t bytesPerSector = found.disk.logicalSectorSize;
    sectorSize = static_cast<int32_t>(bytesPerSector);
    std::vector<VolumeEntry> entries;
    for (VolumeEntry& entry : found.volumes) {
      if (entry.partitionType == kPartitionTypeNone || entry.diskNumber < 0) continue;
      // From bytes to sectors, rounding down: a start of 1048576 becomes 2048 with 512-byte
      // sectors and 256 with 4096-byte ones.
      entry.start /= bytesPerSector;
      entry.length /= bytesPerSector;
      entry.bytesPerSector = bytesPerSector;
      entries.push_back(std::move(entry));
    }
    // Also taken when the disk had candidates but the filter above dropped them all. The
    // one-cylinder minimum does not apply to this entry.
    if (entries.empty()) {
      // A disk without volumes is one stretch from its first sector to its last.
      const uint64_t sectors = found.disk.sizeBytes / bytesPerSector;
      if (sectors == 0) continue;
      entries.push_back(UnpartitionedEntry(found.disk, 0, sectors));
    } else {
      SortByStart(entries);
      AddUnpartitionedStretches(found, entries);
      SortByStart(entries);
    }
    catalog[static_cast<int32_t>(found.disk.number)] = std::move(entries);
  }
  uint32_t counter = 1;
  for (auto& [number, entries] : catalog) {
    for (VolumeEntry& entry : entries) {
      if (entry.letter == kNoVolumeLetter) entry.letter = static_cast<uint16_t>(counter);
      // Advances for entries that already have a letter too, so numbers stay positions: if the
      // second of three has one, the others get 1 and 3.
      ++counter;
    }
  }
  return catalog;
}

CVolumeCatalog::CVolumeCatalog(DiscoverySources sources) : sources_(std::move(sources)) {
  const DiscoverySources defaults = SystemDiscoverySources();
  // Only empty probes are filled in, so a caller may replace a single one; the root stays as
  // passed.
  if (!sources_.probeFileSystem) sources_.probeFileSystem = defaults.probeFileSystem;
  if (!sources_.probePartitionTypes) sources_.probePartitionTypes = defaults.probePartitionTypes;
  if (!sources_.queryGeometry) sources_.queryGeometry = defaults.queryGeometry;
  if (!sources_.querySpace) sources_.querySpace = defaults.querySpace;
}

int CVolumeCatalog::RefreshVolumes() {
  disks_.clear();
  platformDisks_.clear();
  cursorDisk_ = cursorEntry_ = 0;
  std::vector<DiscoveredDisk> found;
  if (!GatherDisks(sources_, found)) return 0;
  // Must come before the move below, which gives `found` away. Disks too small to yield an entry
  // are still kept here.
  for (const DiscoveredDisk& disk : found) platformDisks_.push_back(disk.disk);
  disks_ = AssembleCatalog(std::move(found), sectorSize);
  return 1;
}

int CVolumeCatalog::NextVolume(VolumeEntry& out) {
  auto disk = disks_.begin();
  // The cursor holds a disk's position in the map, not its number. After the last entry it equals
  // the map's size, so further calls return 0 until a refresh.
  std::advance(disk, static_cast<std::ptrdiff_t>(std::min(cursorDisk_, disks_.size())));
  while (disk != disks_.end()) {
    if (cursorEntry_ < disk->second.size()) {
      out = disk->second[cursorEntry_++];
      return 1;
    }
    ++disk;
    ++cursorDisk_;
    cursorEntry_ = 0;
  }
  return 0;
}

int CVolumeCatalog::ListVolumes(std::vector<VolumeEntry>& out) const {
  out.clear();
  for (const auto& [number, entries] : disks_) out.insert(out.end(), entries.begin(), entries.end());
  return 1;
}

void CVolumeCatalog::FindVanishedVolumes(const std::vector<VolumeEntry>& previous, std::vector<VolumeEntry>& out) {
  RefreshVolumes();
  std::vector<VolumeEntry> current;
  ListVolumes(current);
  for (const VolumeEntry& old : previous) {
    const bool stillThere = std::any_of(current.begin(), current.end(), [&](const VolumeEntry& now) {
      // Only place and medium count: a volume reformatted or resized at the same start is still
      // there. Starts are compared in sectors, so `previous` must hold finished entries.
      return now.diskName == old.diskName && now.diskSequence == old.diskSequence && now.start == old.start;
    });
    if (!stillThere) out.push_back(old);
  }
}

}  // namespace zelvo
