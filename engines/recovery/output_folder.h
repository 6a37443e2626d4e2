// Safe creation of recovered files and folders under a destination root.
//
// The root is the folder the user chose and is opened as given. Everything
// below it is created one component at a time relative to the root's open
// folder, never following a symbolic link, and files are created only when
// nothing is at their name: a link planted in the destination cannot
// redirect a write, and an existing file is never overwritten.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace zelvo {

// A copy in progress is written as ".zelvo-partial-PID-N" in its folder.
inline constexpr const char* kPartialCopyPrefix = ".zelvo-partial-";

// Removes the temporary copies that runs no longer going (killed, crashed)
// left anywhere under `root`; symbolic links are not followed. Returns how
// many were removed.
size_t RemoveLeftoverPartialCopies(const std::filesystem::path& root);

// An owned file descriptor, closed on destruction.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Opens the destination root, creating it and its missing parents first.
int32_t OpenDestinationRoot(const std::filesystem::path& root, UniqueFd& out);

// Opens the folder `relative` below the open folder `baseFd`, creating each
// missing component. A component that is a symbolic link, "." or ".." is
// refused (kErrorAccessDenied / kErrorInvalidParameter).
int32_t OpenFolderBelow(int baseFd, const std::filesystem::path& relative, UniqueFd& out);

// Creates the new file `name` in the open folder `folderFd` for writing.
// kErrorFileExists when anything (a file, a folder, a link) is at the name.
int32_t CreateNewFile(int folderFd, const std::string& name, UniqueFd& out);

// Whether anything (a file, a folder, a link) is at `name` in the open folder.
bool NameTakenIn(int folderFd, const std::string& name);
// Renames `from` to `to` inside the open folder, never replacing what is at
// `to` (kErrorFileExists then).
int32_t RenameWithoutReplacingIn(int folderFd, const std::string& from, const std::string& to);
// Removes the file `name` from the open folder; nothing when it is gone.
void RemoveFileIn(int folderFd, const std::string& name);
// Closes `file`, reporting a late write error.
int32_t CloseWritten(UniqueFd& file);

// A recovered file written under a temporary hidden name in its destination
// folder. It takes a final name only when Place is called; otherwise (a
// failed or cancelled copy) the destructor removes it, so a cut file never
// passes for a whole one.
class PendingFile {
 public:
  PendingFile() = default;
  ~PendingFile() { Discard(); }
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  // Opens the temporary file beside `destination`, whose name must be free
  // (kErrorFileExists otherwise); missing folders below the root are created.
  int32_t Create(const std::filesystem::path& destination, uint32_t depthOffset);
  int fd() const { return file_.get(); }
  // Closes the file and gives it `name` in its folder (NumberedName(n) when
  // that name was taken meanwhile); `placed` receives the full path.
  int32_t Place(const std::string& name, std::filesystem::path& placed);
  // Removes the temporary file (nothing once placed).
  void Discard();

 private:
  UniqueFd folder_;
  UniqueFd file_;
  std::filesystem::path folderPath_;
  std::string temporaryName_;
};

// The same from a full destination path and the separator count of its
// root (see DestinationRootOf): creates the missing folders between the
// root and the destination.
int32_t CreateDestinationFolder(const std::filesystem::path& destination, uint32_t depthOffset);
int32_t CreateDestinationFile(const std::filesystem::path& destination, uint32_t depthOffset, UniqueFd& out);

}  // namespace zelvo
