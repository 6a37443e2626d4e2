// The disk table on Windows: disk N is \\.\PhysicalDriveN, sized with
// IOCTL_DISK_GET_LENGTH_INFO and IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, its
// removability and bus from IOCTL_STORAGE_QUERY_PROPERTY. Volumes are named
// by drive letter, volume GUID path or device, and placed on their disk by
// IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS.
#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <string>

#include "storage/disk_table.h"
#include "storage/error_codes.h"
#include "storage/platform/win32_device.h"
#include "storage/platform/win32_layout.h"
#include "storage/platform/win32_text.h"

namespace zelvo {
namespace fs = std::filesystem;
namespace {

// Bounds only the scan in ListPlatformDisks; a higher disk number passed in directly is still
// looked up.
constexpr uint32_t kMaxPhysicalDrives = 64;

fs::path PhysicalDrivePath(uint32_t number) { return L"\\\\.\\PhysicalDrive" + std::to_wstring(number); }

// Removability and bus type of an open disk.
void QueryStorageProperty(HANDLE handle, PlatformDisk& disk) {
  STORAGE_PROPERTY_QUERY query{};
  query.PropertyId = StorageDeviceProperty;
  query.QueryType = PropertyStandardQuery;
  std::vector<uint8_t> answer(1024, 0);
  DWORD returned = 0;
  // A failed or too short answer leaves the disk as it was, so DescribeDisk still reports it, only
  // without bus and removability.
  if (!::DeviceIoControl(handle, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, answer.data(),
                         static_cast<DWORD>(answer.size()), &returned, nullptr) ||
      returned < sizeof(STORAGE_DEVICE_DESCRIPTOR)) {
    return;
  }
  const auto* descriptor = reinterpret_cast<const STORAGE_DEVICE_DESCRIPTOR*>(answer.data());
  disk.removable = descriptor->RemovableMedia != 0;
  switch (descriptor->BusType) {
    case BusTypeUsb: disk.transport = "usb"; break;
    case BusTypeSd:
    case BusTypeMmc: disk.transport = "mmc"; break;
    default: break;
  }
  // A disk on USB or a card bus counts as removable even if its own flag is clear, as is common
  // for external USB hard drives. The test works because DescribeDisk passes a fresh disk with no
  // transport set.
  if (!disk.transport.empty()) disk.removable = true;
}

// Fills a local disk and moves it to out only on success, so callers never see a half-filled one.
// A disk that opens but reports no length or a length of zero, such as a card reader without a
// card, counts as absent.
bool DescribeDisk(uint32_t number, PlatformDisk& out) {
  const fs::path path = PhysicalDrivePath(number);
  const HANDLE handle = OpenForReading(path, 0);
  if (handle == INVALID_HANDLE_VALUE) return false;
  PlatformDisk disk;
  disk.number = number;
  disk.name = "PhysicalDrive" + std::to_string(number);
  disk.devicePath = path;
  const bool sized = DeviceLength(handle, disk.sizeBytes, disk.logicalSectorSize);
  if (sized) QueryStorageProperty(handle, disk);
  ::CloseHandle(handle);
  if (!sized || disk.sizeBytes == 0) return false;
  out = std::move(disk);
  return true;
}

// "E:" or "e:\" as the device \\.\E:; other device names as they stand.
std::wstring DeviceNameOf(const fs::path& device) {
  std::wstring text = device.native();
  // Only a bare drive root is rewritten; a longer path such as "E:\dir" passes through unchanged.
  // The letter keeps its case.
  if ((text.size() == 2 || (text.size() == 3 && (text[2] == L'\\' || text[2] == L'/'))) && text[1] == L':' &&
      std::iswalpha(text[0])) {
    return L"\\\\.\\" + text.substr(0, 2);
  }
  return text;
}

std::optional<uint32_t> PhysicalDriveNumber(const std::wstring& text) {
  const std::wstring prefix = L"\\\\.\\PhysicalDrive";
  // The name must be longer than the prefix, so at least one digit follows, and case does not
  // matter: "\\.\physicaldrive3" gives 3.
  if (text.size() <= prefix.size() || _wcsnicmp(text.c_str(), prefix.c_str(), prefix.size()) != 0) {
    return std::nullopt;
  }
  const std::wstring digits = text.substr(prefix.size());
  // Four digits at most keep std::stoul within range, and the digit check keeps it from throwing
  // or from accepting "12a" as 12.
  if (digits.size() > 4 || digits.find_first_not_of(L"0123456789") != std::wstring::npos) return std::nullopt;
  return static_cast<uint32_t>(std::stoul(digits));
}

// Asks the volume for its extents and converts each from bytes to sectors of its own disk: an
// offset of 1048576 with 512-byte sectors starts at sector 2048. Failing to open, query or parse
// gives an empty list, which callers take as no known place on a disk.
std::vector<PartitionWindow> WindowsOfVolumeDevice(const std::wstring& device) {
  std::vector<PartitionWindow> windows;
  const HANDLE handle = OpenForReading(device, 0);
  if (handle == INVALID_HANDLE_VALUE) return windows;
  std::vector<uint8_t> answer;
  const bool ok = DeviceControl(handle, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, answer, 256);
  ::CloseHandle(handle);
  if (!ok) return windows;
  const auto extents = ParseVolumeDiskExtents(answer);
  if (!extents) return windows;
  for (const DiskExtent& extent : *extents) {
    PlatformDisk disk;
    if (!DescribeDisk(extent.diskNumber, disk)) continue;
    windows.push_back({extent.diskNumber, extent.startingOffset / disk.logicalSectorSize,
                       extent.length / disk.logicalSectorSize, disk.logicalSectorSize});
  }
  return windows;
}

}  // namespace

std::vector<PlatformDisk> ListPlatformDisks(const fs::path&) {
  std::vector<PlatformDisk> disks;
  // Disk numbers can have gaps after a disk is unplugged, so a number that fails is skipped and
  // does not end the scan.
  for (uint32_t number = 0; number < kMaxPhysicalDrives; ++number) {
    PlatformDisk disk;
    if (DescribeDisk(number, disk)) disks.push_back(std::move(disk));
  }
  return disks;
}

int32_t DiskDevicePath(uint32_t diskNumber, fs::path& out, const fs::path&) {
  PlatformDisk disk;
  if (!DescribeDisk(diskNumber, disk)) return kErrorFileNotFound;
  out = disk.devicePath;
  return kSuccess;
}

bool IsRemovableDisk(uint32_t diskNumber, const fs::path&) {
  PlatformDisk disk;
  return DescribeDisk(diskNumber, disk) && disk.removable;
}

bool IsRemovableBlockDevice(const std::string& kernelName, const fs::path& root) {
  // The bare name gets the device prefix that PhysicalDriveNumber expects, so "PhysicalDrive2"
  // becomes 2. A name of another form, such as a drive letter, has no number and the answer is
  // false.
  const auto number = PhysicalDriveNumber(L"\\\\.\\" + WideFromUtf8(kernelName));
  return number && IsRemovableDisk(*number, root);
}

std::string BlockDeviceTransport(const std::string& kernelName, const fs::path&) {
  const auto number = PhysicalDriveNumber(L"\\\\.\\" + WideFromUtf8(kernelName));
  PlatformDisk disk;
  return number && DescribeDisk(*number, disk) ? disk.transport : "";
}

int32_t GetDiskLengthBytes(uint32_t diskNumber, uint64_t& bytes) {
  PlatformDisk disk;
  if (!DescribeDisk(diskNumber, disk)) return kErrorFileNotFound;
  bytes = disk.sizeBytes;
  return kSuccess;
}

int32_t ResolveBlockDevice(const fs::path& device, PartitionWindow& out, const fs::path&) {
  const std::wstring name = DeviceNameOf(device);
  if (const auto number = PhysicalDriveNumber(name)) {
    PlatformDisk disk;
    if (!DescribeDisk(*number, disk)) return kErrorFileNotFound;
    // A whole disk is a window that starts at sector 0 and spans all its full sectors.
    out = {disk.number, 0, disk.sizeBytes / disk.logicalSectorSize, disk.logicalSectorSize};
    return kSuccess;
  }
  // Ordinary file paths such as "C:\image.bin" are refused here, before anything is opened.
  if (name.rfind(L"\\\\.\\", 0) != 0 && name.rfind(L"\\\\?\\Volume{", 0) != 0) return kErrorFileNotFound;
  // A volume on one stretch of one disk; spanned volumes are not scanned as one.
  const std::vector<PartitionWindow> windows = WindowsOfVolumeDevice(name);
  if (windows.size() != 1) return kErrorFileNotFound;
  out = windows.front();
  return kSuccess;
}

int32_t ResolveDeviceNumbers(uint32_t, uint32_t, PartitionWindow&, const fs::path&) { return kErrorFileNotFound; }

std::vector<PartitionWindow> VolumeWindowsOfPath(const fs::path& path) {
  std::error_code ec;
  fs::path existing = fs::absolute(path, ec);
  // Climbs to the nearest existing ancestor, so a file not yet created still resolves to the
  // volume that will hold it. The comparison with parent_path ends the climb at a root, which is
  // its own parent.
  while (!existing.empty() && !fs::exists(existing, ec) && existing != existing.parent_path()) {
    existing = existing.parent_path();
  }
  wchar_t mount[MAX_PATH + 1] = {};
  wchar_t volume[MAX_PATH + 1] = {};
  // The mount point comes first because a volume can be mounted in a folder as well as at a drive
  // letter. The second call needs the trailing backslash that the first supplies, and the volume
  // name it returns ends in one too, which OpenForReading strips.
  if (!::GetVolumePathNameW(existing.c_str(), mount, MAX_PATH) ||
      !::GetVolumeNameForVolumeMountPointW(mount, volume, MAX_PATH)) {
    return {};
  }
  return WindowsOfVolumeDevice(volume);
}

int32_t GetVolumeFreeBytes(const fs::path& mountRoot, uint64_t& bytes) {
  ULARGE_INTEGER available{}, total{}, free{};
  if (!::GetDiskFreeSpaceExW(mountRoot.c_str(), &available, &total, &free)) {
    return static_cast<int32_t>(::GetLastError());
  }
  // This is the free space of the whole volume; available can be smaller where the user has a disk
  // quota.
  bytes = free.QuadPart;
  return kSuccess;
}

int32_t GetVolumeFileSystemName(const fs::path& mountRoot, std::string& name) {
  std::wstring root = mountRoot.native();
  // GetVolumeInformationW wants the root with a trailing backslash, so "E:" becomes "E:\".
  if (root.empty() || root.back() != L'\\') root += L'\\';
  wchar_t fileSystem[MAX_PATH + 1] = {};
  if (!::GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, nullptr, nullptr, fileSystem, MAX_PATH)) {
    return static_cast<int32_t>(::GetLastError());
  }
  name = Utf8FromWide(fileSystem);
  return kSuccess;
}

int32_t GetFileLength(const fs::path& path, uint64_t& bytes) {
  std::error_code ec;
  const uint64_t size = fs::file_size(path, ec);
  // Only a missing directory is told apart; every other failure, a denied access included, is
  // reported as file not found.
  if (ec) return ec.value() == ERROR_PATH_NOT_FOUND ? kErrorPathNotFound : kErrorFileNotFound;
  bytes = size;
  return kSuccess;
}

}  // namespace zelvo
