// Device handles and control calls shared by the Windows media, disk table
// and discovery code.
#pragma once

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <vector>

namespace zelvo {

// \\.\PhysicalDriveN, \\.\X: or a volume GUID path.
bool IsDevicePath(const std::filesystem::path& path);
// CreateFileW for reading only, shared for reading and writing; `access` 0
// asks only for device queries.
HANDLE OpenForReading(const std::filesystem::path& path, DWORD access);
// DeviceIoControl with no input, growing the output buffer until it fits.
bool DeviceControl(HANDLE handle, DWORD code, std::vector<uint8_t>& out, size_t initial = 4096);
// IOCTL_DISK_GET_LENGTH_INFO and the sector size from IOCTL_DISK_GET_DRIVE_GEOMETRY_EX.
bool DeviceLength(HANDLE handle, uint64_t& bytes, uint32_t& sectorSize);

}  // namespace zelvo
