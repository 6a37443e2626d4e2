/*
 * Creates output folders and files below a destination root, and clears away temporary files of
 * runs that have ended. A destination is split into root and relative part; on POSIX systems the
 * root is opened by path and the rest one component at a time, relative to the descriptor of the
 * folder above. PendingFile expects Create, then the writes, then Place, which closes the
 * temporary file and renames it within the same folder; Discard removes a copy that was not
 * placed. The process number in a temporary name is what the final sweep goes by.
 */
#include "engines/recovery/output_folder.h"

#ifdef _WIN32
#include <process.h>
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "engines/recovery/recover_naming.h"
#include "shell/path_text.h"
#include "storage/error_codes.h"

namespace zelvo {
namespace fs = std::filesystem;
namespace {

// Temporary names carry the process number, so two runs never meet.
uint64_t ProcessNumber() {
#ifdef _WIN32
  return static_cast<uint64_t>(::_getpid());
#else
  return static_cast<uint64_t>(::getpid());
#endif
}

#ifndef _WIN32
// O_DIRECTORY and O_NOFOLLOW together make the open fail on a plain file or a link, so the walk
// goes through real folders only.
constexpr int kFolderOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Opens (creating when missing) one component below `baseFd`.
int32_t OpenComponent(int baseFd, const std::string& name, UniqueFd& out) {
  // A slash would let the system resolve several components in one call, with the link check
  // applied to the last one only.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    return kErrorInvalidParameter;
  }
  // EEXIST also covers a file or a link of that name; the open that follows turns those down.
  if (::mkdirat(baseFd, name.c_str(), 0777) != 0 && errno != EEXIST) return LastError();
  const int fd = ::openat(baseFd, name.c_str(), kFolderOpenFlags);
  if (fd < 0) {
    // ELOOP: a symbolic link sits where a folder should be.
    if (errno == ELOOP) return kErrorAccessDenied;
    return LastError();
  }
  out.Reset(fd);
  return kSuccess;
}
#endif

// `destination` relative to the root that `depthOffset` names.
int32_t SplitAtRoot(const fs::path& destination, uint32_t depthOffset, fs::path& root, fs::path& relative) {
  // Names below the root are single components: a ".." anywhere could climb
  // out of it once the path is normalised.
  for (const fs::path& part : destination) {
    if (part == "..") return kErrorInvalidParameter;
  }
  root = DestinationRootOf(destination, depthOffset);
  const fs::path normal = (fs::absolute(destination)).lexically_normal();
  relative = normal.lexically_relative(root);
  // With root /out, /out/./a/b leaves a/b. A destination equal to the root leaves a single dot and
  // is refused, as it names nothing below the root.
  if (relative.empty() || relative == ".") return kErrorInvalidParameter;
  for (const fs::path& part : relative) {
    if (part == ".." || part == ".") return kErrorInvalidParameter;
  }
  return kSuccess;
}

}  // namespace

#ifndef _WIN32
void UniqueFd::Reset(int fd) {
  // The object owns its descriptor, so the one held before is closed when another takes its place.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

int32_t OpenDestinationRoot(const fs::path& root, UniqueFd& out) {
  std::error_code ec;
  fs::create_directories(root, ec);
  // The result of create_directories is not looked at: if the folder could not be made, this open
  // reports it. Links in the root path are followed here, unlike in the components below it.
  const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return LastError();
  out.Reset(fd);
  return kSuccess;
}

int32_t OpenFolderBelow(int baseFd, const fs::path& relative, UniqueFd& out) {
  // Working on a duplicate keeps the caller's baseFd open while the walk replaces its own
  // descriptor. An empty relative path yields a second descriptor of the base folder itself.
  UniqueFd current(::fcntl(baseFd, F_DUPFD_CLOEXEC, 0));
  if (!current.valid()) return LastError();
  for (const fs::path& part : relative) {
    if (part.empty()) continue;  // a trailing separator
    UniqueFd next;
    if (const int32_t error = OpenComponent(current.get(), part.string(), next); error != kSuccess) {
      return error;
    }
    current = std::move(next);
  }
  out = std::move(current);
  return kSuccess;
}

int32_t CreateNewFile(int folderFd, const std::string& name, UniqueFd& out) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    return kErrorInvalidParameter;
  }
  // O_EXCL turns down a name that exists, even as a dangling link, so no present file is truncated
  // or written into.
  const int fd = ::openat(folderFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return LastError();
  out.Reset(fd);
  return kSuccess;
}
#endif

int32_t CreateDestinationFolder(const fs::path& destination, uint32_t depthOffset) {
  fs::path root, relative;
  if (const int32_t error = SplitAtRoot(destination, depthOffset, root, relative); error != kSuccess) {
    return error;
  }
  UniqueFd rootFd, folder;
  if (const int32_t error = OpenDestinationRoot(root, rootFd); error != kSuccess) return error;
  return OpenFolderBelow(rootFd.get(), relative, folder);
}

// The file gets its final name at once, unlike with PendingFile. Folders made on the way stay when
// a later step fails.
int32_t CreateDestinationFile(const fs::path& destination, uint32_t depthOffset, UniqueFd& out) {
  fs::path root, relative;
  if (const int32_t error = SplitAtRoot(destination, depthOffset, root, relative); error != kSuccess) {
    return error;
  }
  UniqueFd rootFd, folder;
  if (const int32_t error = OpenDestinationRoot(root, rootFd); error != kSuccess) return error;
  if (const int32_t error = OpenFolderBelow(rootFd.get(), relative.parent_path(), folder); error != kSuccess) {
    return error;
  }
  return CreateNewFile(folder.get(), PathUtf8(relative.filename()), out);
}

int32_t PendingFile::Create(const fs::path& destination, uint32_t depthOffset) {
  // An earlier copy not yet placed goes first, while folder_ and temporaryName_ still lead to it.
  Discard();
  fs::path root, relative;
  if (const int32_t error = SplitAtRoot(destination, depthOffset, root, relative); error != kSuccess) {
    return error;
  }
  UniqueFd rootFd;
  if (const int32_t error = OpenDestinationRoot(root, rootFd); error != kSuccess) return error;
  if (const int32_t error = OpenFolderBelow(rootFd.get(), relative.parent_path(), folder_); error != kSuccess) {
    return error;
  }
  const std::string name = relative.filename().string();
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    return kErrorInvalidParameter;
  }
  // An early refusal before any data is written; the name can still be taken later, which Place
  // handles at the rename.
  if (NameTakenIn(folder_.get(), name)) return kErrorFileExists;
  folderPath_ = destination.parent_path();
  // Shared by all PendingFile objects of the process, so copies made side by side get different
  // numbers.
  static std::atomic<uint32_t> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string temporary =
        std::string(kPartialCopyPrefix) + std::to_string(ProcessNumber()) + "-" + std::to_string(counter.fetch_add(1));
    const int32_t error = CreateNewFile(folder_.get(), temporary, file_);
    // A leftover of an earlier process with the same number can hold this name; the next round
    // takes the next counter value.
    if (error == kErrorFileExists) continue;
    if (error == kSuccess) temporaryName_ = temporary;
    return error;
  }
  return kErrorFileExists;
}

int32_t PendingFile::Place(const std::string& name, fs::path& placed) {
  if (temporaryName_.empty()) return kErrorInvalidHandle;
  if (const int32_t error = CloseWritten(file_); error != kSuccess) return error;  // a late write error shows here
  for (uint32_t n = 0; n < 100000; ++n) {
    // The wanted name is tried first, then NumberedName with 1, 2 and so on while names are taken.
    const std::string candidate = n == 0 ? name : NumberedName(name, n);
    const int32_t moved = RenameWithoutReplacingIn(folder_.get(), temporaryName_, candidate);
    if (moved == kErrorFileExists) continue;
    if (moved != kSuccess) return moved;
    // With the name cleared, a later Discard has nothing to unlink and leaves the placed file
    // alone.
    temporaryName_.clear();
    placed = folderPath_ / candidate;
    return kSuccess;
  }
  return kErrorFileExists;
}

void PendingFile::Discard() {
  file_.Reset();
  if (!temporaryName_.empty() && folder_.valid()) RemoveFileIn(folder_.get(), temporaryName_);
  temporaryName_.clear();
}

#ifndef _WIN32
bool NameTakenIn(int folderFd, const std::string& name) {
  struct stat info {};
  // Links are not followed, so a dangling link counts as a taken name too.
  return ::fstatat(folderFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

int32_t RenameWithoutReplacingIn(int folderFd, const std::string& from, const std::string& to) {
  // The kernel checks the target and renames in one step, leaving no gap in which another program
  // could create the name.
  int moved = ::renameat2(folderFd, from.c_str(), folderFd, to.c_str(), RENAME_NOREPLACE);
  if (moved != 0 && (errno == EINVAL || errno == ENOSYS)) {
    // A file system without the no-replace rename: look first.
    if (NameTakenIn(folderFd, to)) return kErrorFileExists;
    moved = ::renameat(folderFd, from.c_str(), folderFd, to.c_str());
  }
  if (moved == 0) return kSuccess;
  return errno == EEXIST ? kErrorFileExists : LastError();
}

void RemoveFileIn(int folderFd, const std::string& name) { ::unlinkat(folderFd, name.c_str(), 0); }

// Release gives up the descriptor before the close, so it is not closed a second time when its
// number may already belong to another file.
int32_t CloseWritten(UniqueFd& file) { return ::close(file.Release()) == 0 ? kSuccess : LastError(); }
#endif

namespace {

// Whether the process numbered `pid` is still running (then its temporary
// files may still be written).
bool ProcessRuns(uint64_t pid) {
#ifdef _WIN32
  HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  // Access denied still shows that a process with this number exists.
  if (process == nullptr) return ::GetLastError() == ERROR_ACCESS_DENIED;
  DWORD code = 0;
  const bool running = ::GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
  ::CloseHandle(process);
  return running;
#else
  // kill takes 0 as the caller's own process group, and a larger number could turn negative in
  // pid_t and mean a group as well.
  if (pid == 0 || pid > static_cast<uint64_t>(INT32_MAX)) return false;
  // Signal 0 delivers nothing and only tests for existence; EPERM means the process is there but
  // may not be signalled.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
#endif
}

// The process number in ".zelvo-partial-PID-N", or 0 for another name.
uint64_t PartialCopyOwner(const std::string& name) {
  const std::string_view prefix = kPartialCopyPrefix;
  if (name.compare(0, prefix.size(), prefix) != 0) return 0;
  uint64_t pid = 0;
  size_t at = prefix.size();
  // The bound on pid ends the loop long before 64 bits overflow.
  for (; at < name.size() && name[at] >= '0' && name[at] <= '9' && pid < (uint64_t{1} << 40); ++at) {
    pid = pid * 10 + static_cast<uint64_t>(name[at] - '0');
  }
  // After the prefix, 123-4 gives 123, while 123 or 123- gives 0.
  return at < name.size() && name[at] == '-' && at + 1 < name.size() ? pid : 0;
}

}  // namespace

size_t RemoveLeftoverPartialCopies(const fs::path& root) {
  size_t removed = 0;
  std::error_code ec;
  // symlink_status looks at the root itself, so a root that is a link is not swept.
  if (!fs::is_directory(fs::symlink_status(root, ec))) return 0;
  // Links are never followed: only what lies inside the folder is touched.
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const fs::file_status status = it->symlink_status(ec);
    if (ec || !fs::is_regular_file(status)) continue;
    const uint64_t owner = PartialCopyOwner(PathUtf8(it->path().filename()));
    // Files without an owner number are not partial copies, and a running owner may still be
    // writing its own.
    if (owner == 0 || (owner != ProcessNumber() && ProcessRuns(owner))) continue;
    if (owner == ProcessNumber()) continue;  // this run's own copy in progress
    if (fs::remove(it->path(), ec)) ++removed;
    // A file that cannot be removed is left in place and the sweep goes on.
    ec.clear();
  }
  return removed;
}

}  // namespace zelvo
