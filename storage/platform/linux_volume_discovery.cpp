// Gathers the catalogue's facts on Linux: disks and partitions from sysfs,
// partition types and file systems from libblkid, mount points from
// mountinfo and sizes from statvfs.
#include <sys/statvfs.h>

#include <algorithm>

#include "storage/error_codes.h"
#include "storage/medium.h"
#include "storage/platform/linux_blkid_probe.h"
#include "storage/platform/linux_sysfs.h"
#include "storage/volume_catalog.h"

namespace zelvo {
namespace fs = std::filesystem;
namespace {

bool StatvfsSpace(const fs::path& mountPoint, uint64_t& total, uint64_t& free) {
  struct statvfs info {};
  if (::statvfs(mountPoint.c_str(), &info) != 0) return false;
  total = static_cast<uint64_t>(info.f_blocks) * info.f_frsize;
  free = static_cast<uint64_t>(info.f_bfree) * info.f_frsize;
  return true;
}

bool BlockGeometry(const fs::path& disk, DiskGeometry& out) {
  uint32_t heads = 0;
  uint32_t sectors = 0;
  if (QueryBlockDeviceGeometry(disk, heads, sectors) != kSuccess) return false;
  out.heads = heads;
  out.sectorsPerTrack = sectors;
  return true;
}

// The volume's file-system name from a mount type; a FAT of unknown width
// counts as "FAT", a FUSE mount tells nothing.
std::string FileSystemOfMountType(const std::string& type) {
  if (type == "vfat" || type == "msdos") return "FAT";
  if (type == "ntfs" || type == "ntfs3") return "NTFS";
  if (type == "exfat") return "exFAT";
  if (type == "fuseblk" || type == "fuse") return "";
  return type.substr(0, 32);
}

// Fills the file-system facts of a candidate volume from its node.
void DescribeVolume(const DiscoverySources& sources, const std::vector<MountInfoEntry>& mounts,
                    const std::string& kernelName, DeviceNumbers dev, uint8_t tableType, VolumeEntry& entry) {
  FileSystemProbe probe;
  if (sources.probeFileSystem(entry.devicePath, probe)) {
    entry.fileSystem = VolumeFileSystemName(probe);
    entry.label = probe.label.substr(0, 128);
  }
  const MountInfoEntry* mount = FindMountForDevice(kernelName, dev, mounts);
  if (mount != nullptr) {
    entry.rootPath = mount->mountPoint;
    // Without read access to the device (no root), the mount table still
    // names the file system of a mounted volume.
    if (entry.fileSystem.empty() || entry.fileSystem == kUnknownFileSystem) {
      const std::string mounted = FileSystemOfMountType(mount->fsType);
      if (!mounted.empty() || entry.fileSystem.empty()) entry.fileSystem = mounted;
    }
  }
  entry.partitionType = PartitionTypeFor(entry.fileSystem, tableType);
  // Unreadable and unmounted: listed as unknown rather than left out, which
  // would show its sectors as unpartitioned space.
  if (entry.partitionType == kPartitionTypeNone && entry.fileSystem == kUnknownFileSystem) {
    entry.partitionType = kPartitionTypeUnknown;
  }
  uint64_t total = 0;
  uint64_t free = 0;
  if (!entry.rootPath.empty() && sources.querySpace(fs::path(sources.root) / entry.rootPath.substr(1), total, free)) {
    entry.totalBytes = total;
    entry.freeBytes = std::min(free, total);
  } else {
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
  sources.queryGeometry = BlockGeometry;
  sources.querySpace = StatvfsSpace;
  return sources;
}

std::string FindMountPointForDevice(const std::string& kernelName, DeviceNumbers dev,
                                    const std::vector<MountInfoEntry>& mounts) {
  const MountInfoEntry* mount = FindMountForDevice(kernelName, dev, mounts);
  return mount ? mount->mountPoint : std::string();
}

const MountInfoEntry* FindMountForDevice(const std::string& kernelName, DeviceNumbers dev,
                                         const std::vector<MountInfoEntry>& mounts) {
  const std::string node = "/dev/" + kernelName;
  const MountInfoEntry* best = nullptr;
  for (const MountInfoEntry& mount : mounts) {
    const bool same = (dev != DeviceNumbers{} && mount.dev == dev) || mount.source == node;
    if (!same) continue;
    // A bind mount of a sub-folder is not the volume's root.
    if (best == nullptr || (best->fsRoot != "/" && mount.fsRoot == "/")) best = &mount;
  }
  return best;
}

bool GatherDisks(const DiscoverySources& sources, std::vector<DiscoveredDisk>& out) {
  out.clear();
  std::error_code ec;
  if (!fs::is_directory(sources.root / "sys/block", ec)) return false;
  const std::vector<MountInfoEntry> mounts = ReadMountInfo(sources.root);
  const std::vector<SysBlockDevice> devices = ReadSysBlockDevicesInDiskOrder(sources.root);
  for (size_t number = 0; number < devices.size(); ++number) {
    const SysBlockDevice& device = devices[number];
    if (!HoldsUserData(device)) continue;
    DiscoveredDisk found;
    found.disk = PlatformDiskFrom(device, static_cast<uint32_t>(number), sources.root);
    const PlatformDisk& disk = found.disk;
    if (!sources.queryGeometry(disk.devicePath, found.geometry)) found.geometry = DiskGeometry{};
    if (!device.partitions.empty()) {
      const std::vector<PartitionTypeInfo> table = sources.probePartitionTypes(disk.devicePath);
      for (const SysPartition& partition : device.partitions) {
        const auto info = std::find_if(table.begin(), table.end(),
                                       [&](const PartitionTypeInfo& t) { return t.number == partition.number; });
        // The container of logical partitions holds no file system itself.
        if (info != table.end() && info->extended) continue;
        VolumeEntry entry = EntryOnDisk(disk);
        entry.partitionNumber = static_cast<int32_t>(partition.number);
        entry.start = partition.start512 * 512;
        entry.length = partition.size512 * 512;
        entry.devicePath = sources.root / "dev" / partition.name;
        DescribeVolume(sources, mounts, partition.name, partition.dev,
                       info != table.end() ? info->typeByte : uint8_t{0}, entry);
        found.volumes.push_back(std::move(entry));
      }
    } else {
      // A file system on the whole disk, as on a stick formatted without a table.
      VolumeEntry entry = EntryOnDisk(disk);
      entry.partitionNumber = 0;
      entry.start = 0;
      entry.length = disk.sizeBytes;
      entry.devicePath = disk.devicePath;
      DescribeVolume(sources, mounts, device.name, device.dev, 0, entry);
      if (!entry.fileSystem.empty()) found.volumes.push_back(std::move(entry));
    }
    out.push_back(std::move(found));
  }
  return true;
}

}  // namespace zelvo
