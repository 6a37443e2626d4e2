/*
 * Gives Windows the POSIX-style calls declared in the header by forwarding them to Win32 and the C
 * runtime. open makes a Win32 handle and wraps it in a descriptor; pread and pwrite get that
 * handle back and share AtOffset for the offset and the error mapping. Those three leave their
 * failures in errno, where LastError can pick them up, but ReplaceFileDurably returns the Windows
 * error number itself.
 */
#include "storage/file_compat.h"

#include <windows.h>

#include <cerrno>

#include "storage/error_codes.h"

// Through CreateFileW rather than _wopen, so that the file is shared for
// deleting too: as on Linux, a file that is open may still be removed.
int open(const wchar_t* path, int flags, int) {
  const int mode = flags & (_O_RDONLY | _O_WRONLY | _O_RDWR);
  const DWORD access = mode == _O_RDWR ? GENERIC_READ | GENERIC_WRITE : mode == _O_WRONLY ? GENERIC_WRITE : GENERIC_READ;
  DWORD disposition = OPEN_EXISTING;
  // Exclusive creation is tested first, so _O_EXCL together with _O_CREAT and _O_TRUNC still fails
  // on an existing file instead of emptying it.
  if ((flags & _O_CREAT) && (flags & _O_EXCL)) {
    disposition = CREATE_NEW;
  } else if ((flags & _O_CREAT) && (flags & _O_TRUNC)) {
    disposition = CREATE_ALWAYS;
  } else if (flags & _O_CREAT) {
    disposition = OPEN_ALWAYS;
  } else if (flags & _O_TRUNC) {
    disposition = TRUNCATE_EXISTING;
  }
  const HANDLE handle = ::CreateFileW(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    errno = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? ENOENT
            : error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS  ? EEXIST
            : error == ERROR_ACCESS_DENIED                                 ? EACCES
                                                                           : EIO;
    return -1;
  }
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), mode | _O_BINARY | (flags & _O_APPEND));
  // On success the descriptor owns the handle and closing it closes both; only a failed wrap
  // leaves the handle to close here.
  if (fd < 0) ::CloseHandle(handle);
  return fd;
}

int unlink(const wchar_t* path) { return ::_wunlink(path); }

namespace {

// One positioned transfer through the descriptor's handle; the descriptor's
// own position is left alone, as pread and pwrite leave it.
template <typename Transfer>
ssize_t AtOffset(int fd, int64_t offset, Transfer transfer) {
  const HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  if (handle == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return -1;
  }
  OVERLAPPED at{};
  // The 64-bit offset goes in as two 32-bit halves: 0x100000200 gives Offset 0x200 and OffsetHigh
  // 1.
  at.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset));
  at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  DWORD done = 0;
  if (!transfer(handle, &at, &done)) {
    const DWORD error = ::GetLastError();
    // A positioned read at or past the end fails with this error on Windows, while pread reports
    // the end as 0 bytes.
    if (error == ERROR_HANDLE_EOF) return 0;
    errno = error == ERROR_DISK_FULL ? ENOSPC : error == ERROR_ACCESS_DENIED ? EACCES : EIO;
    return -1;
  }
  return static_cast<ssize_t>(done);
}

// Win32 counts bytes in a 32-bit DWORD, so one call moves at most 1 GiB; a caller asking for 3 GiB
// gets a short count and has to go on from there.
constexpr DWORD kMaxTransfer = 1u << 30;

}  // namespace

ssize_t pread(int fd, void* buffer, size_t size, int64_t offset) {
  const DWORD length = static_cast<DWORD>(size < kMaxTransfer ? size : kMaxTransfer);
  return AtOffset(fd, offset, [&](HANDLE h, OVERLAPPED* at, DWORD* done) {
    return ::ReadFile(h, buffer, length, done, at) != 0;
  });
}

ssize_t pwrite(int fd, const void* buffer, size_t size, int64_t offset) {
  const DWORD length = static_cast<DWORD>(size < kMaxTransfer ? size : kMaxTransfer);
  return AtOffset(fd, offset, [&](HANDLE h, OVERLAPPED* at, DWORD* done) {
    return ::WriteFile(h, buffer, length, done, at) != 0;
  });
}

int fsync(int fd) { return ::_commit(fd); }

std::tm* localtime_r(const std::time_t* when, std::tm* out) {
  return ::localtime_s(out, when) == 0 ? out : nullptr;
}

std::tm* gmtime_r(const std::time_t* when, std::tm* out) {
  return ::gmtime_s(out, when) == 0 ? out : nullptr;
}

namespace zelvo {

int32_t ReplaceFileDurably(const std::filesystem::path& source, const std::filesystem::path& target) {
  if (::MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return kSuccess;
  }
  return static_cast<int32_t>(::GetLastError());
}

uint64_t FileWriteTime(const std::filesystem::path& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return 0;
  // Widening before the shift keeps the high half, which a 32-bit shift by 32 would not.
  return (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
}

}  // namespace zelvo
