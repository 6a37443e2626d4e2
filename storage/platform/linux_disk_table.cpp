// Linux side of the disk table and the device queries: sysfs for the disks,
// statvfs and /proc/self/mountinfo for mounted volumes.
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <system_error>

#include "storage/disk_table.h"
#include "storage/error_codes.h"
#include "storage/medium.h"

namespace zelvo {
namespace fs = std::filesystem;
namespace {

std::string ReadFirstLine(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

uint64_t ReadNumber(const fs::path& file) {
  const std::string text = ReadFirstLine(file);
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

fs::path SysBlock(const fs::path& root) { return root / "sys/block"; }

bool HoldsUserData(const fs::path& root, const std::string& name) {
  if (name.rfind("ram", 0) == 0 || name.rfind("zram", 0) == 0 || name.rfind("fd", 0) == 0) return false;
  const fs::path dir = SysBlock(root) / name;
  if (name.rfind("loop", 0) == 0) {
    std::error_code ec;
    if (!fs::exists(dir / "loop/backing_file", ec)) return false;
  }
  // Optical drives without a medium and detached devices report size 0.
  return ReadNumber(dir / "size") > 0;
}

}  // namespace

std::string BlockDeviceTransport(const std::string& kernelName, const fs::path& root) {
  if (kernelName.rfind("loop", 0) == 0) return "loop";
  if (kernelName.rfind("mmcblk", 0) == 0) return "mmc";
  std::error_code ec;
  const fs::path link = fs::read_symlink(SysBlock(root) / kernelName, ec);
  if (ec) return "";
  const std::string target = link.generic_string();
  if (target.find("/usb") != std::string::npos) return "usb";
  if (target.find("/mmc") != std::string::npos) return "mmc";
  return "";
}

bool IsRemovableBlockDevice(const std::string& kernelName, const fs::path& root) {
  if (ReadNumber(SysBlock(root) / kernelName / "removable") == 1) return true;
  const std::string transport = BlockDeviceTransport(kernelName, root);
  return transport == "usb" || transport == "mmc";
}

std::vector<PlatformDisk> ListPlatformDisks(const fs::path& root) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(SysBlock(root), ec)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  std::vector<PlatformDisk> disks;
  for (const std::string& name : names) {
    if (!HoldsUserData(root, name)) continue;
    const fs::path dir = SysBlock(root) / name;
    PlatformDisk disk;
    disk.number = static_cast<uint32_t>(disks.size());
    disk.name = name;
    disk.devicePath = root / "dev" / name;
    disk.logicalSectorSize = static_cast<uint32_t>(ReadNumber(dir / "queue/logical_block_size"));
    if (disk.logicalSectorSize == 0) disk.logicalSectorSize = 512;
    disk.sizeBytes = ReadNumber(dir / "size") * 512;  // sysfs counts 512-byte units
    disk.transport = BlockDeviceTransport(name, root);
    disk.removable = IsRemovableBlockDevice(name, root);
    disks.push_back(std::move(disk));
  }
  return disks;
}

int32_t DiskDevicePath(uint32_t diskNumber, fs::path& out, const fs::path& root) {
  const auto disks = ListPlatformDisks(root);
  if (diskNumber >= disks.size()) return kErrorFileNotFound;
  out = disks[diskNumber].devicePath;
  return kSuccess;
}

bool IsRemovableDisk(uint32_t diskNumber, const fs::path& root) {
  const auto disks = ListPlatformDisks(root);
  return diskNumber < disks.size() && disks[diskNumber].removable;
}

int32_t GetDiskLengthBytes(uint32_t diskNumber, uint64_t& bytes) {
  fs::path device;
  if (const int32_t error = DiskDevicePath(diskNumber, device); error != kSuccess) return error;
  MediumPtr medium;
  if (const int32_t error = OpenMediumReadOnly(device, medium); error != kSuccess) return error;
  bytes = medium->SizeBytes();
  return kSuccess;
}

int32_t ResolveBlockDevice(const fs::path& device, PartitionWindow& out, const fs::path& root) {
  struct stat st {};
  if (::stat(device.c_str(), &st) != 0) return LastError();
  if (!S_ISBLK(st.st_mode)) return kErrorFileNotFound;
  const std::string devNumbers =
      std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
  std::error_code ec;
  const fs::path classDir = fs::canonical(root / "sys/dev/block" / devNumbers, ec);
  if (ec) return kErrorFileNotFound;
  const bool isPartition = fs::exists(classDir / "partition", ec);
  const std::string diskName =
      isPartition ? classDir.parent_path().filename().string() : classDir.filename().string();
  for (const PlatformDisk& disk : ListPlatformDisks(root)) {
    if (disk.name != diskName) continue;
    out.diskNumber = disk.number;
    out.bytesPerSector = disk.logicalSectorSize;
    const uint64_t unitsPerSector = disk.logicalSectorSize / 512 ? disk.logicalSectorSize / 512 : 1;
    if (isPartition) {
      out.firstSector = ReadNumber(classDir / "start") / unitsPerSector;
      out.sectorCount = ReadNumber(classDir / "size") / unitsPerSector;
    } else {
      out.firstSector = 0;
      out.sectorCount = disk.sizeBytes / disk.logicalSectorSize;
    }
    return kSuccess;
  }
  return kErrorFileNotFound;
}

int32_t GetVolumeFreeBytes(const fs::path& mountRoot, uint64_t& bytes) {
  struct statvfs info {};
  if (::statvfs(mountRoot.c_str(), &info) != 0) return LastError();
  bytes = static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
  return kSuccess;
}

int32_t GetVolumeFileSystemName(const fs::path& mountRoot, std::string& name) {
  std::error_code ec;
  const fs::path target = fs::weakly_canonical(mountRoot, ec);
  if (ec) return kErrorPathNotFound;
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  std::string best;
  size_t bestLength = 0;
  while (std::getline(in, line)) {
    // id parent major:minor root mountpoint options ... - fstype source superoptions
    std::istringstream fields(line);
    std::string id, parent, numbers, fsRoot, mountPoint;
    fields >> id >> parent >> numbers >> fsRoot >> mountPoint;
    const size_t dash = line.find(" - ");
    if (dash == std::string::npos) continue;
    std::istringstream tail(line.substr(dash + 3));
    std::string type;
    tail >> type;
    const std::string t = target.string();
    if (t.rfind(mountPoint, 0) == 0 && mountPoint.size() >= bestLength &&
        (t.size() == mountPoint.size() || mountPoint == "/" || t[mountPoint.size()] == '/')) {
      best = type;
      bestLength = mountPoint.size();
    }
  }
  if (best.empty()) return kErrorPathNotFound;
  name = best.substr(0, 32);
  return kSuccess;
}

int32_t GetFileLength(const fs::path& path, uint64_t& bytes) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return LastError();
  bytes = static_cast<uint64_t>(st.st_size);
  return kSuccess;
}

}  // namespace zelvo
