// Gathers the catalogue's facts on Windows: the disks (\\.\PhysicalDriveN),
// each disk's partitions from IOCTL_DISK_GET_DRIVE_LAYOUT_EX, the volumes
// from FindFirstVolumeW / FindNextVolumeW placed on their partition by
// IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, their drive letters from
// GetVolumePathNamesForVolumeNameW, file system and label from
// GetVolumeInformationW and sizes from GetDiskFreeSpaceExW.
#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <cstddef>

#include "storage/error_codes.h"
#include "storage/medium.h"
#include "storage/platform/linux_blkid_probe.h"
#include "storage/platform/win32_device.h"
#include "storage/platform/win32_layout.h"
#include "storage/platform/win32_text.h"
#include "storage/volume_catalog.h"

namespace zelvo {
namespace fs = std::filesystem;
namespace {

// Describes a volume that lies on exactly one disk extent. One without a drive letter or folder is
// listed too, with rootPath empty. GatherDisks ties it to a partition by the disk number and
// starting offset in extent.
struct MountedVolume {
  std::wstring guidPath;  // the volume GUID path, with its trailing separator
  std::string rootPath;   // "E:\" or a mount folder; empty without one
  DiskExtent extent;
};

// A volume that can't be opened or placed is left out and the search goes on, so one failing
// volume does not hide the others. The list is empty when the search itself can't start.
std::vector<MountedVolume> ListMountedVolumes() {
  std::vector<MountedVolume> volumes;
  wchar_t name[MAX_PATH + 1] = {};
  const HANDLE search = ::FindFirstVolumeW(name, MAX_PATH);
  if (search == INVALID_HANDLE_VALUE) return volumes;
  do {
    MountedVolume volume;
    volume.guidPath = name;
    // Access 0 asks for no right to read data, which is enough to query where the volume lies.
    const HANDLE device = OpenForReading(volume.guidPath, 0);
    // In a do-while loop, continue still evaluates the condition, so the next volume name is
    // fetched here as well.
    if (device == INVALID_HANDLE_VALUE) continue;
    std::vector<uint8_t> answer;
    const bool placed = DeviceControl(device, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, answer, 256);
    ::CloseHandle(device);
    const auto extents = placed ? ParseVolumeDiskExtents(answer) : std::nullopt;
    if (!extents || extents->size() != 1) continue;  // spanned volumes lie on no one partition
    volume.extent = extents->front();
    // The answer is a list of zero-terminated names in one buffer. If it does not fit into 1024
    // characters the call fails, and the volume is kept without a root path.
    std::vector<wchar_t> paths(1024, 0);
    DWORD length = 0;
    if (::GetVolumePathNamesForVolumeNameW(name, paths.data(), static_cast<DWORD>(paths.size()), &length) &&
        paths[0] != 0) {
      volume.rootPath = Utf8FromWide(paths.data());  // the first name; a drive letter comes first
    }
    volumes.push_back(std::move(volume));
  } while (::FindNextVolumeW(search, name, MAX_PATH));
  ::FindVolumeClose(search);
  return volumes;
}

// No answer and a layout that can't be parsed both come back as nullopt, which GatherDisks handles
// like a disk without partitions.
std::optional<DriveLayout> ReadDriveLayout(const fs::path& disk) {
  const HANDLE handle = OpenForReading(disk, GENERIC_READ);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  std::vector<uint8_t> answer;
  const bool ok = DeviceControl(handle, IOCTL_DISK_GET_DRIVE_LAYOUT_EX, answer, 16384);
  ::CloseHandle(handle);
  return ok ? ParseDriveLayout(answer) : std::nullopt;
}

// Translates the system's file system names into the ones a probe reports, so that
// VolumeFileSystemName can treat both alike. "FAT32" becomes type "vfat" with version "FAT32",
// "NTFS" becomes "ntfs" with no version, and a name not listed passes unchanged. The root path
// needs its trailing backslash, and out is untouched on failure.
bool VolumeInformation(const std::string& rootPath, FileSystemProbe& out) {
  wchar_t label[MAX_PATH + 1] = {};
  wchar_t fileSystem[MAX_PATH + 1] = {};
  if (!::GetVolumeInformationW(WideFromUtf8(rootPath).c_str(), label, MAX_PATH, nullptr, nullptr, nullptr,
                               fileSystem, MAX_PATH)) {
    return false;
  }
  out.label = Utf8FromWide(label);
  const std::string name = Utf8FromWide(fileSystem);
  out.type = name == "FAT32" || name == "FAT" ? "vfat" : name == "NTFS" ? "ntfs" : name == "exFAT" ? "exfat" : name;
  out.version = name == "FAT32" ? "FAT32" : name == "FAT" ? "FAT16" : "";
  return true;
}

// Reports the free bytes of the whole volume. The first result, what the calling user may still
// use under a quota, is dropped.
bool DiskSpace(const fs::path& mountPoint, uint64_t& total, uint64_t& free) {
  ULARGE_INTEGER available{}, size{}, unused{};
  if (!::GetDiskFreeSpaceExW(mountPoint.c_str(), &available, &size, &unused)) return false;
  total = size.QuadPart;
  free = unused.QuadPart;
  return true;
}

bool DiskGeometryOf(const fs::path& disk, DiskGeometry& out) {
  uint32_t heads = 0, sectors = 0;
  if (QueryBlockDeviceGeometry(disk, heads, sectors) != kSuccess) return false;
  out.heads = heads;
  out.sectorsPerTrack = sectors;
  return true;
}

// Fills a volume's facts: mounted volumes from the system, others by probing.
void DescribeVolume(const DiscoverySources& sources, const MountedVolume* mounted, uint8_t tableType,
                    VolumeEntry& entry) {
  // The entry's length must be set before the call, because it stands in for the total size when
  // no space can be queried.
  FileSystemProbe probe;
  if (mounted != nullptr) {
    // Set before the probe below, which then reads the mounted volume by its GUID path.
    entry.devicePath = mounted->guidPath;
    entry.rootPath = mounted->rootPath;
  }
  // The probe also runs for a mounted volume that has no root path or whose information can't be
  // read. If it fails too, file system and label keep what the entry held.
  if ((mounted != nullptr && !mounted->rootPath.empty() && VolumeInformation(mounted->rootPath, probe)) ||
      sources.probeFileSystem(entry.devicePath, probe)) {
    entry.fileSystem = VolumeFileSystemName(probe);
    entry.label = probe.label.substr(0, 128);
  }
  entry.partitionType = PartitionTypeFor(entry.fileSystem, tableType);
  uint64_t total = 0, free = 0;
  if (!entry.rootPath.empty() && sources.querySpace(WideFromUtf8(entry.rootPath), total, free)) {
    entry.totalBytes = total;
    // Capping free at total keeps the unsigned subtraction for usedBytes from wrapping round.
    entry.freeBytes = std::min(free, total);
  } else {
    // With no space figures the volume counts as full: a partition of 1000 bytes gives total 1000,
    // free 0 and used 1000.
    entry.totalBytes = entry.length;
    entry.freeBytes = 0;
  }
  entry.usedBytes = entry.totalBytes - entry.freeBytes;
}

}  // namespace

DiscoverySources SystemDiscoverySources() {
  DiscoverySources sources;
  sources.root = "/";
  sources.probeFileSystem = ProbeFileSystem;
  sources.probePartitionTypes = ProbePartitionTypes;
  sources.queryGeometry = DiskGeometryOf;
  sources.querySpace = DiskSpace;
  return sources;
}

std::string FindMountPointForDevice(const std::string&, DeviceNumbers, const std::vector<MountInfoEntry>&) {
  return {};  // Windows names mounts by volume (GetVolumePathNamesForVolumeNameW)
}

const MountInfoEntry* FindMountForDevice(const std::string&, DeviceNumbers, const std::vector<MountInfoEntry>&) {
  return nullptr;
}

// Returns true in every case: a disk whose geometry or layout can't be read is still listed, with
// defaults in place of the facts.
bool GatherDisks(const DiscoverySources& sources, std::vector<DiscoveredDisk>& out) {
  out.clear();
  const std::vector<MountedVolume> mounted = ListMountedVolumes();
  for (const PlatformDisk& disk : ListPlatformDisks()) {
    DiscoveredDisk found;
    found.disk = disk;
    if (!sources.queryGeometry(disk.devicePath, found.geometry)) found.geometry = DiskGeometry{};
    const std::optional<DriveLayout> layout = ReadDriveLayout(disk.devicePath);
    // Returns a pointer into mounted, which stays unchanged while the disks are walked. A volume
    // starting at byte 1048576 of disk 1 matches only a partition with that same start on disk 1.
    const auto mountedAt = [&](uint64_t start) -> const MountedVolume* {
      for (const MountedVolume& volume : mounted) {
        if (volume.extent.diskNumber == disk.number && volume.extent.startingOffset == start) return &volume;
      }
      return nullptr;
    };
    if (layout && layout->style != kLayoutStyleRaw && !layout->partitions.empty()) {
      for (const LayoutPartition& partition : layout->partitions) {
        if (partition.extended) continue;  // the container of logical drives holds no file system
        VolumeEntry entry = EntryOnDisk(disk);
        entry.partitionNumber = static_cast<int32_t>(partition.number);
        entry.start = partition.startingOffset;
        entry.length = partition.length;
        // A partition is listed even when no file system is recognised on it, unlike the
        // whole-disk case below.
        DescribeVolume(sources, mountedAt(partition.startingOffset), partition.mbrType, entry);
        found.volumes.push_back(std::move(entry));
      }
    } else {
      // A disk with no usable partition list may carry a file system from its first byte, so it is
      // tried as one volume with partition number 0.
      VolumeEntry entry = EntryOnDisk(disk);
      entry.partitionNumber = 0;
      entry.start = 0;
      entry.length = disk.sizeBytes;
      // The path to probe when no volume is mounted at offset 0; otherwise DescribeVolume replaces
      // it with the GUID path.
      entry.devicePath = disk.devicePath;
      DescribeVolume(sources, mountedAt(0), 0, entry);
      // A blank disk therefore appears with no volumes at all.
      if (!entry.fileSystem.empty()) found.volumes.push_back(std::move(entry));
    }
    out.push_back(std::move(found));
  }
  return true;
}

}  // namespace zelvo

// The parsers read the 64-bit layouts of these answers.
static_assert(offsetof(DRIVE_LAYOUT_INFORMATION_EX, PartitionEntry) == zelvo::kDriveLayoutHeaderBytes);
static_assert(sizeof(PARTITION_INFORMATION_EX) == zelvo::kPartitionInformationBytes);
// Mbr and Gpt share a union, so offset 32 holds for both. With Name at 40 inside the GPT part, a
// partition's name starts at byte 72 of its entry.
static_assert(offsetof(PARTITION_INFORMATION_EX, Mbr) == 32 && offsetof(PARTITION_INFORMATION_EX, PartitionNumber) == 24);
static_assert(offsetof(PARTITION_INFORMATION_GPT, Name) == 40);
static_assert(offsetof(VOLUME_DISK_EXTENTS, Extents) == zelvo::kDiskExtentsHeaderBytes);
static_assert(sizeof(DISK_EXTENT) == zelvo::kDiskExtentBytes);
