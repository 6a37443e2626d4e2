// Linux side of the disk table and the device queries: sysfs for the disks,
// statvfs and /proc/self/mountinfo for mounted volumes.
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <system_error>

#include "storage/disk_table.h"
#include "storage/error_codes.h"
#include "storage/medium.h"
#include "storage/platform/linux_blkid_probe.h"
#include "storage/platform/linux_sysfs.h"
#include "storage/volume_catalog.h"

namespace zelvo {
namespace fs = std::filesystem;
namespace {

// The nearest existing folder or file on the way up from `path`, so that a
// destination that does not exist yet is measured on the volume it will land on.
fs::path NearestExisting(const fs::path& path) {
  std::error_code ec;
  fs::path current = fs::absolute(path, ec);
  if (ec) current = path;
  while (!current.empty()) {
    if (fs::exists(current, ec)) return current;
    if (current == current.parent_path()) break;
    current = current.parent_path();
  }
  return "/";
}

}  // namespace

std::string BlockDeviceTransport(const std::string& kernelName, const fs::path& root) {
  const auto device = ReadSysBlockDevice(root, kernelName);
  return device ? device->transport : "";
}

bool IsRemovableBlockDevice(const std::string& kernelName, const fs::path& root) {
  const auto device = ReadSysBlockDevice(root, kernelName);
  return device && IsRemovable(*device);
}

std::vector<PlatformDisk> ListPlatformDisks(const fs::path& root) {
  std::vector<PlatformDisk> disks;
  const std::vector<SysBlockDevice> devices = ReadSysBlockDevicesInDiskOrder(root);
  for (size_t number = 0; number < devices.size(); ++number) {
    if (!HoldsUserData(devices[number])) continue;
    disks.push_back(PlatformDiskFrom(devices[number], static_cast<uint32_t>(number), root));
  }
  return disks;
}

namespace {

const PlatformDisk* FindDisk(const std::vector<PlatformDisk>& disks, uint32_t diskNumber) {
  for (const PlatformDisk& disk : disks) {
    if (disk.number == diskNumber) return &disk;
  }
  return nullptr;
}

}  // namespace

int32_t DiskDevicePath(uint32_t diskNumber, fs::path& out, const fs::path& root) {
  const auto disks = ListPlatformDisks(root);
  const PlatformDisk* disk = FindDisk(disks, diskNumber);
  if (disk == nullptr) return kErrorFileNotFound;
  out = disk->devicePath;
  return kSuccess;
}

bool IsRemovableDisk(uint32_t diskNumber, const fs::path& root) {
  const auto disks = ListPlatformDisks(root);
  const PlatformDisk* disk = FindDisk(disks, diskNumber);
  return disk != nullptr && disk->removable;
}

int32_t GetDiskLengthBytes(uint32_t diskNumber, uint64_t& bytes) {
  fs::path device;
  if (const int32_t error = DiskDevicePath(diskNumber, device); error != kSuccess) return error;
  MediumPtr medium;
  if (const int32_t error = OpenMediumReadOnly(device, medium); error != kSuccess) return error;
  bytes = medium->SizeBytes();
  return kSuccess;
}

int32_t ResolveDeviceNumbers(uint32_t major, uint32_t minor, PartitionWindow& out, const fs::path& root) {
  const DeviceNumbers wanted{major, minor};
  const std::vector<SysBlockDevice> devices = ReadSysBlockDevicesInDiskOrder(root);
  for (size_t number = 0; number < devices.size(); ++number) {
    const SysBlockDevice& device = devices[number];
    if (!HoldsUserData(device)) continue;
    const auto diskNumber = static_cast<uint32_t>(number);
    const uint64_t unitsPerSector = device.logicalBlockSize / 512;
    if (device.dev == wanted) {
      out = PartitionWindow{diskNumber, 0, device.size512 / unitsPerSector, device.logicalBlockSize};
      return kSuccess;
    }
    for (const SysPartition& partition : device.partitions) {
      if (partition.dev != wanted) continue;
      out = PartitionWindow{diskNumber, partition.start512 / unitsPerSector, partition.size512 / unitsPerSector,
                            device.logicalBlockSize};
      return kSuccess;
    }
  }
  return kErrorFileNotFound;
}

int32_t ResolveBlockDevice(const fs::path& device, PartitionWindow& out, const fs::path& root) {
  struct stat st {};
  if (::stat(device.c_str(), &st) != 0) return LastError();
  if (!S_ISBLK(st.st_mode)) return kErrorFileNotFound;
  const DeviceNumbers dev{major(st.st_rdev), minor(st.st_rdev)};
  // A node in /dev is named after its device. One whose name belongs to
  // another device is stale (its device went and the numbers were given to
  // a new one); reading it would read the wrong disk.
  std::error_code ec;
  const fs::path node = fs::canonical(device, ec);
  std::error_code devError;
  const fs::path devFolder = fs::canonical(fs::path(root) / "dev", devError);
  if (!ec && !devError && node.parent_path() == devFolder) {
    const std::string name = node.filename().string();
    for (const SysBlockDevice& candidate : ReadSysBlockDevices(root)) {
      bool same = candidate.name == name && candidate.dev == dev;
      bool named = candidate.name == name;
      for (const SysPartition& partition : candidate.partitions) {
        same = same || (partition.name == name && partition.dev == dev);
        named = named || partition.name == name;
      }
      if (named && !same) return kErrorFileNotFound;
    }
  }
  return ResolveDeviceNumbers(dev.major, dev.minor, out, root);
}

int32_t GetVolumeFreeBytes(const fs::path& mountRoot, uint64_t& bytes) {
  struct statvfs info {};
  if (::statvfs(NearestExisting(mountRoot).c_str(), &info) != 0) return LastError();
  bytes = static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
  return kSuccess;
}

int32_t GetVolumeFileSystemName(const fs::path& mountRoot, std::string& name) {
  struct stat st {};
  if (::stat(NearestExisting(mountRoot).c_str(), &st) != 0) return LastError();
  const auto mounts = ReadMountInfo("/");
  const MountInfoEntry* mount = FindMountByDevice(mounts, DeviceNumbers{major(st.st_dev), minor(st.st_dev)});
  if (mount == nullptr) return kErrorPathNotFound;
  std::string type = mount->fsType;
  // The mount table says "vfat" for every FAT and "fuseblk" for FUSE file
  // systems on a device; the device itself tells which one it holds.
  const bool needsProbe = type == "vfat" || type == "msdos" || type == "fuseblk" || type == "ntfs" ||
                          type == "ntfs3" || type == "exfat";
  FileSystemProbe probe;
  if (needsProbe && mount->source.rfind("/dev/", 0) == 0 && ProbeFileSystem(mount->source, probe) &&
      probe.type != kUnknownFileSystem) {
    type = VolumeFileSystemName(probe);
  } else if (type == "vfat" || type == "msdos") {
    type = "FAT";  // FAT of unknown width: assume the smaller file-size limit
  }
  name = type.substr(0, 32);
  return kSuccess;
}

int32_t GetFileLength(const fs::path& path, uint64_t& bytes) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return LastError();
  bytes = static_cast<uint64_t>(st.st_size);
  return kSuccess;
}

}  // namespace zelvo
