// The few POSIX file calls the engines use on our own files (the result
// store, saved scans, previews), given on Windows by the C runtime's
// descriptors over Win32 handles: wide paths, binary mode, positioned reads
// and writes. On Linux this header adds nothing.
#pragma once

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>

#include <filesystem>

#ifndef O_CLOEXEC
#define O_CLOEXEC 0  // Windows handles are not inherited unless asked for
#endif
#ifndef O_NOFOLLOW
// O_CREAT | O_EXCL is CREATE_NEW, which fails on any name that exists,
// a symbolic link or junction included, so nothing is followed.
#define O_NOFOLLOW 0
#endif

// Opens a wide path in binary mode (never text mode, which would rewrite
// line ends).
int open(const wchar_t* path, int flags, int mode = 0);
int unlink(const wchar_t* path);
ssize_t pread(int fd, void* buffer, size_t size, int64_t offset);
ssize_t pwrite(int fd, const void* buffer, size_t size, int64_t offset);
int fsync(int fd);
std::tm* localtime_r(const std::time_t* when, std::tm* out);
std::tm* gmtime_r(const std::time_t* when, std::tm* out);

namespace zelvo {
// Replaces `target` with `source` in one step, written through to the disk
// (MoveFileExW with MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH).
int32_t ReplaceFileDurably(const std::filesystem::path& source, const std::filesystem::path& target);
// A file's last write time in 100 ns units since 1601; 0 when unknown.
uint64_t FileWriteTime(const std::filesystem::path& path);
}  // namespace zelvo
#endif
