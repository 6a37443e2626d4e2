// The Windows side of output_folder.h. Folders and files below the root are
// opened relative to the open handle of their parent folder (the root
// directory of NtCreateFile's object attributes), so no path is resolved
// again after a component was checked. A component that is a reparse point
// (a junction or a symbolic link) is opened as itself, never followed, and
// refused; files are created with FILE_CREATE, CREATE_NEW's native form,
// which fails on any name that exists. The handles are carried as C runtime
// descriptors (binary mode), so writers use the same calls on every platform.
#include <windows.h>
#include <winternl.h>

#include <fcntl.h>
#include <io.h>

#include <cstring>
#include <vector>

#include "engines/recovery/output_folder.h"
#include "shell/path_text.h"
#include "shell/utf16.h"
#include "storage/error_codes.h"

namespace zelvo {
namespace fs = std::filesystem;
namespace {

constexpr NTSTATUS kStatusObjectNameCollision = static_cast<NTSTATUS>(0xC0000035L);

bool IsPlainComponent(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\:") == std::string::npos;
}

HANDLE HandleOf(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

int32_t ToDescriptor(HANDLE handle, int flags, UniqueFd& out) {
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(handle);
    return kErrorGeneralFailure;
  }
  out.Reset(fd);
  return kSuccess;
}

// NtCreateFile of `name` below the folder `base`.
NTSTATUS OpenRelative(HANDLE base, const std::string& name, ACCESS_MASK access, ULONG disposition, ULONG options,
                      HANDLE& out) {
  std::u16string wide = Utf8ToUtf16(name);
  UNICODE_STRING text;
  text.Buffer = reinterpret_cast<PWSTR>(wide.data());
  text.Length = static_cast<USHORT>(wide.size() * sizeof(wchar_t));
  text.MaximumLength = text.Length;
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, base, nullptr);
  IO_STATUS_BLOCK status{};
  return ::NtCreateFile(&out, access | SYNCHRONIZE, &attributes, &status, nullptr, FILE_ATTRIBUTE_NORMAL,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, disposition,
                        options | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT, nullptr, 0);
}

int32_t FromStatus(NTSTATUS status) {
  if (status == kStatusObjectNameCollision) return kErrorFileExists;
  const ULONG error = ::RtlNtStatusToDosError(status);
  return error == 0 ? kErrorGeneralFailure : static_cast<int32_t>(error);
}

bool IsReparsePoint(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  return !::GetFileInformationByHandle(handle, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

constexpr ACCESS_MASK kFolderAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_ADD_FILE |
                                      FILE_ADD_SUBDIRECTORY | FILE_READ_ATTRIBUTES;

// Opens (creating when missing) one component below `baseFd`.
int32_t OpenComponent(int baseFd, const std::string& name, UniqueFd& out) {
  if (!IsPlainComponent(name)) return kErrorInvalidParameter;
  HANDLE folder = INVALID_HANDLE_VALUE;
  const NTSTATUS status = OpenRelative(HandleOf(baseFd), name, kFolderAccess, FILE_OPEN_IF, FILE_DIRECTORY_FILE, folder);
  if (!NT_SUCCESS(status)) return FromStatus(status);
  if (IsReparsePoint(folder)) {
    ::CloseHandle(folder);
    return kErrorAccessDenied;
  }
  return ToDescriptor(folder, _O_RDONLY, out);
}

}  // namespace

void UniqueFd::Reset(int fd) {
  if (fd_ >= 0) ::_close(fd_);
  fd_ = fd;
}

int32_t OpenDestinationRoot(const fs::path& root, UniqueFd& out) {
  std::error_code ec;
  fs::create_directories(root, ec);
  const HANDLE folder = ::CreateFileW(root.c_str(), kFolderAccess | SYNCHRONIZE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder == INVALID_HANDLE_VALUE) return static_cast<int32_t>(::GetLastError());
  return ToDescriptor(folder, _O_RDONLY, out);
}

int32_t OpenFolderBelow(int baseFd, const fs::path& relative, UniqueFd& out) {
  HANDLE copy = INVALID_HANDLE_VALUE;
  const HANDLE process = ::GetCurrentProcess();
  if (!::DuplicateHandle(process, HandleOf(baseFd), process, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    return static_cast<int32_t>(::GetLastError());
  }
  UniqueFd current;
  if (const int32_t error = ToDescriptor(copy, _O_RDONLY, current); error != kSuccess) return error;
  for (const fs::path& part : relative) {
    if (part.empty()) continue;  // a trailing separator
    UniqueFd next;
    if (const int32_t error = OpenComponent(current.get(), PathUtf8(part), next); error != kSuccess) {
      return error;
    }
    current = std::move(next);
  }
  out = std::move(current);
  return kSuccess;
}

int32_t CreateNewFile(int folderFd, const std::string& name, UniqueFd& out) {
  if (!IsPlainComponent(name)) return kErrorInvalidParameter;
  HANDLE file = INVALID_HANDLE_VALUE;
  const NTSTATUS status = OpenRelative(HandleOf(folderFd), name, FILE_GENERIC_WRITE, FILE_CREATE,
                                       FILE_NON_DIRECTORY_FILE, file);
  if (!NT_SUCCESS(status)) return FromStatus(status);
  return ToDescriptor(file, _O_WRONLY, out);
}

bool NameTakenIn(int folderFd, const std::string& name) {
  if (!IsPlainComponent(name)) return true;
  HANDLE found = INVALID_HANDLE_VALUE;
  if (!NT_SUCCESS(OpenRelative(HandleOf(folderFd), name, FILE_READ_ATTRIBUTES, FILE_OPEN, 0, found))) return false;
  ::CloseHandle(found);
  return true;
}

int32_t RenameWithoutReplacingIn(int folderFd, const std::string& from, const std::string& to) {
  if (!IsPlainComponent(from) || !IsPlainComponent(to)) return kErrorInvalidParameter;
  // The folder as it was opened (its final path, not the one asked for), so
  // the rename stays in the folder whose handle was checked.
  std::wstring folder(32768, L'\0');
  const DWORD length = ::GetFinalPathNameByHandleW(HandleOf(folderFd), folder.data(),
                                                   static_cast<DWORD>(folder.size()), FILE_NAME_NORMALIZED);
  if (length == 0 || length >= folder.size()) return static_cast<int32_t>(::GetLastError());
  folder.resize(length);
  const auto wide = [](const std::string& name) {
    const std::u16string text = Utf8ToUtf16(name);
    return std::wstring(text.begin(), text.end());
  };
  const std::wstring source = folder + L"\\" + wide(from);
  const std::wstring target = folder + L"\\" + wide(to);
  // Without MOVEFILE_REPLACE_EXISTING an existing target is never replaced.
  if (::MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) return kSuccess;
  const DWORD error = ::GetLastError();
  return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? kErrorFileExists : static_cast<int32_t>(error);
}

void RemoveFileIn(int folderFd, const std::string& name) {
  if (!IsPlainComponent(name)) return;
  HANDLE file = INVALID_HANDLE_VALUE;
  if (!NT_SUCCESS(OpenRelative(HandleOf(folderFd), name, DELETE, FILE_OPEN, FILE_NON_DIRECTORY_FILE, file))) return;
  FILE_DISPOSITION_INFO gone{TRUE};
  ::SetFileInformationByHandle(file, FileDispositionInfo, &gone, sizeof gone);
  ::CloseHandle(file);
}

int32_t CloseWritten(UniqueFd& file) { return ::_close(file.Release()) == 0 ? kSuccess : kErrorGeneralFailure; }

}  // namespace zelvo
