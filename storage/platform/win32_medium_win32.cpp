// The platform layer for media on Windows: image files, \\.\PhysicalDriveN
// and volume devices are opened here with CreateFileW for reading only
// (GENERIC_READ, shared for reading and writing so that a disk in use by
// the system still opens), and read with positioned ReadFile calls.
#include <windows.h>
#include <winioctl.h>

#include <algorithm>

#include "storage/error_codes.h"
#include "storage/medium.h"
#include "storage/platform/win32_device.h"
#include "storage/platform/win32_text.h"

namespace zelvo {

// Converts in two calls, the first measuring and the second filling. Passing the length explicitly
// keeps embedded zeros and leaves no terminator in the result. Empty text must return early,
// because the API rejects a length of zero.
std::wstring WideFromUtf8(const std::string& text) {
  if (text.empty()) return {};
  const int units = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(units), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), units);
  return wide;
}

// Measures and fills like WideFromUtf8. The last two arguments must stay null, as the API refuses
// a default character for CP_UTF8.
std::string Utf8FromWide(const std::wstring& text) {
  if (text.empty()) return {};
  const int bytes =
      ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<size_t>(bytes), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), bytes, nullptr,
                        nullptr);
  return narrow;
}

namespace {

// Owns the handle from construction on and closes it once, which is why copying is deleted. Size
// and sector size are fixed at opening, so a file that grows later is still read only up to its
// first length.
class Win32Medium final : public IMedium {
 public:
  Win32Medium(HANDLE handle, uint64_t size, uint32_t sectorSize, bool device, std::string name)
      : handle_(handle), size_(size), sectorSize_(sectorSize), device_(device), name_(std::move(name)) {}
  ~Win32Medium() override { ::CloseHandle(handle_); }
  Win32Medium(const Win32Medium&) = delete;
  Win32Medium& operator=(const Win32Medium&) = delete;

  int32_t ReadAt(uint64_t offset, void* buffer, size_t length, size_t& received) override {
    received = 0;
    auto* out = static_cast<uint8_t*>(buffer);
    // An offset at or past the end skips the loop, giving success with zero bytes.
    while (received < length && offset + received < size_) {
      const uint64_t at = offset + received;
      OVERLAPPED position{};
      // The 64-bit position is split in two: 0x180000000 gives Offset 0x80000000 and OffsetHigh 1.
      // The handle is opened without FILE_FLAG_OVERLAPPED, so ReadFile still blocks until done and
      // the structure can live on the stack.
      position.Offset = static_cast<DWORD>(at);
      position.OffsetHigh = static_cast<DWORD>(at >> 32);
      const uint64_t left = std::min<uint64_t>(length - received, size_ - at);
      // ReadFile counts in 32 bits, so a request is cut into pieces of at most 1 GiB; 3 GiB takes
      // at least three calls. The limit is a power of two, so pieces of a sector-aligned request
      // stay aligned.
      const DWORD take = static_cast<DWORD>(std::min<uint64_t>(left, 1u << 30));
      DWORD got = 0;
      if (!::ReadFile(handle_, out + received, take, &got, &position)) {
        const DWORD error = ::GetLastError();
        // With an explicit position, reading at the end of a file is reported as this error; here
        // it only ends the loop with the bytes received so far.
        if (error == ERROR_HANDLE_EOF) break;
        return static_cast<int32_t>(error);
      }
      if (got == 0) break;
      received += got;
    }
    return kSuccess;
  }
  uint64_t SizeBytes() const override { return size_; }
  uint32_t LogicalSectorSize() const override { return sectorSize_; }
  bool IsBlockDevice() const override { return device_; }
  const std::string& Name() const override { return name_; }

 private:
  HANDLE handle_;
  uint64_t size_;
  uint32_t sectorSize_;
  bool device_;
  std::string name_;
};

}  // namespace

// Compares prefixes only and opens nothing. The answer decides in OpenMediumReadOnly whether the
// length comes from a device query or from the file size.
bool IsDevicePath(const std::filesystem::path& path) {
  const std::wstring& text = path.native();
  return text.rfind(L"\\\\.\\", 0) == 0 || text.rfind(L"\\\\?\\GLOBALROOT", 0) == 0 ||
         (text.rfind(L"\\\\?\\Volume{", 0) == 0);
}

HANDLE OpenForReading(const std::filesystem::path& path, DWORD access) {
  // A copy, because the name may lose its last character below: with the slash it would mean the
  // volume's root directory.
  std::wstring name = path.native();
  // A volume GUID path names the volume's device without its trailing slash.
  if (name.size() > 4 && name.rfind(L"\\\\?\\Volume{", 0) == 0 && name.back() == L'\\') name.pop_back();
  return ::CreateFileW(name.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Tries up to eight sizes, each four times the last: starting from 256 bytes, the final attempt
// offers 4 MiB. A partial answer is thrown away and asked for again. On success out is cut to the
// bytes returned, which the parsers depend on when they check counts against its size.
bool DeviceControl(HANDLE handle, DWORD code, std::vector<uint8_t>& out, size_t initial) {
  out.assign(initial, 0);
  for (int attempt = 0; attempt < 8; ++attempt) {
    DWORD returned = 0;
    if (::DeviceIoControl(handle, code, nullptr, 0, out.data(), static_cast<DWORD>(out.size()), &returned,
                          nullptr)) {
      out.resize(returned);
      return true;
    }
    const DWORD error = ::GetLastError();
    if (error != ERROR_INSUFFICIENT_BUFFER && error != ERROR_MORE_DATA) return false;
    out.assign(out.size() * 4, 0);
  }
  return false;
}

// The length is required, the geometry optional. When the geometry query fails or gives zero,
// sectorSize keeps the caller's value, so callers must set a default first, as OpenMediumReadOnly
// does with 512.
bool DeviceLength(HANDLE handle, uint64_t& bytes, uint32_t& sectorSize) {
  GET_LENGTH_INFORMATION length{};
  DWORD returned = 0;
  if (!::DeviceIoControl(handle, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &length, sizeof length, &returned,
                         nullptr)) {
    return false;
  }
  bytes = static_cast<uint64_t>(length.Length.QuadPart);
  DISK_GEOMETRY_EX geometry{};
  if (::DeviceIoControl(handle, IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, nullptr, 0, &geometry, sizeof geometry,
                        &returned, nullptr) &&
      geometry.Geometry.BytesPerSector != 0) {
    sectorSize = geometry.Geometry.BytesPerSector;
  }
  return true;
}

int32_t OpenMediumReadOnly(const std::filesystem::path& path, MediumPtr& out) {
  const HANDLE handle = OpenForReading(path, GENERIC_READ);
  if (handle == INVALID_HANDLE_VALUE) return static_cast<int32_t>(::GetLastError());
  uint64_t size = 0;
  uint32_t sectorSize = 512;
  const bool device = IsDevicePath(path);
  if (device) {
    if (!DeviceLength(handle, size, sectorSize)) {
      // The error is saved before CloseHandle, which may overwrite it.
      const int32_t error = static_cast<int32_t>(::GetLastError());
      ::CloseHandle(handle);
      // Without this replacement, a failure that left no error code would look like success to the
      // caller while out stays unset.
      return error == kSuccess ? kErrorBadDevice : error;
    }
  } else {
    LARGE_INTEGER length{};
    if (!::GetFileSizeEx(handle, &length)) {
      const int32_t error = static_cast<int32_t>(::GetLastError());
      ::CloseHandle(handle);
      return error;
    }
    size = static_cast<uint64_t>(length.QuadPart);
  }
  // From here the medium owns the handle; the failing paths above close it themselves.
  out = std::make_shared<Win32Medium>(handle, size, sectorSize, device, Utf8OfPath(path));
  return kSuccess;
}

// Opens with access 0, which is enough for the geometry query. Both outputs are written only on
// success.
int32_t QueryBlockDeviceGeometry(const std::filesystem::path& path, uint32_t& heads, uint32_t& sectorsPerTrack) {
  const HANDLE handle = OpenForReading(path, 0);
  if (handle == INVALID_HANDLE_VALUE) return static_cast<int32_t>(::GetLastError());
  DISK_GEOMETRY_EX geometry{};
  DWORD returned = 0;
  const bool ok = ::DeviceIoControl(handle, IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, nullptr, 0, &geometry,
                                    sizeof geometry, &returned, nullptr) != 0;
  const int32_t error = ok ? kSuccess : static_cast<int32_t>(::GetLastError());
  ::CloseHandle(handle);
  if (error != kSuccess) return error;
  if (geometry.Geometry.TracksPerCylinder == 0 || geometry.Geometry.SectorsPerTrack == 0) return kErrorNotSupported;
  // A cylinder has one track per head, so its track count is the number of heads.
  heads = geometry.Geometry.TracksPerCylinder;
  sectorsPerTrack = geometry.Geometry.SectorsPerTrack;
  return kSuccess;
}

// Opens exactly as OpenMediumReadOnly does, without FILE_FLAG_NO_BUFFERING, and returns the same
// errors.
int32_t OpenMediumUnbuffered(const std::filesystem::path& path, MediumPtr& out) {
  return OpenMediumReadOnly(path, out);
}

}  // namespace zelvo
