/*
 * Keeps temporary preview copies in one private folder and cleans them up. Adopting a file makes a
 * numbered sub-folder, derives a usable name, then renames or copies the file into it; removing a
 * copy deletes that whole sub-folder. The destructor deletes whatever is left, while folders of
 * earlier runs are found by their name prefix.
 */
#include "ui/preview/preview_folder.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

namespace zelvo::ui {
namespace fs = std::filesystem;
namespace {

constexpr size_t kMaxNameBytes = 200;

// Length of the valid UTF-8 sequence at `text[at]`, or 0.
size_t Utf8SequenceLength(std::string_view text, size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  size_t length = 0;
  if (lead < 0x80) return 1;
  // The lower bound 0xC2 rejects overlong two-byte forms, and 0xF4 below rejects leads beyond the
  // Unicode range.
  if ((lead & 0xE0) == 0xC0 && lead >= 0xC2) length = 2;
  else if ((lead & 0xF0) == 0xE0) length = 3;
  else if ((lead & 0xF8) == 0xF0 && lead <= 0xF4) length = 4;
  else return 0;
  if (at + length > text.size()) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return 0;
  }
  return length;
}

// Cuts `text` to `limit` bytes on a character boundary.
std::string CutUtf8(const std::string& text, size_t limit) {
  if (text.size() <= limit) return text;
  // `text[end]` is readable because the text is longer than `limit`. Stepping back over
  // continuation bytes drops a split character whole: "abcdé" is 6 bytes, so a limit of 5 lands on
  // the second byte of "é" and gives "abcd".
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// Copies `from` into the new file `to` (mode 0600).
int CopyInto(const fs::path& from, const fs::path& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0) return errno;
  // O_EXCL makes an existing target an error, so the unlink after a failure removes only a file
  // created here.
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (out < 0) {
    const int error = errno;
    ::close(in);
    return error;
  }
  int error = 0;
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const ssize_t got = ::read(in, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) error = errno;
    if (got <= 0) break;
    for (ssize_t done = 0; done < got && error == 0;) {
      const ssize_t put = ::write(out, buffer.data() + done, static_cast<size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) error = errno;
      else done += put;
    }
    if (error != 0) break;
  }
  ::close(in);
  // A write error may surface only at close, so it counts as a failed copy unless an earlier error
  // is already held.
  if (::close(out) != 0 && error == 0) error = errno;
  if (error != 0) ::unlink(to.c_str());
  return error;
}

}  // namespace

std::string SafePreviewName(std::string_view foundName) {
  std::string safe;
  for (size_t at = 0; at < foundName.size();) {
    const size_t length = Utf8SequenceLength(foundName, at);
    const auto c = static_cast<unsigned char>(foundName[at]);
    if (length == 0 || c < 0x20 || c == 0x7F || c == '/') {
      safe.push_back('_');
      // An invalid byte advances by one, so decoding can resume at the very next byte.
      at += length == 0 ? 1 : length;
      continue;
    }
    safe.append(foundName.substr(at, length));
    at += length;
  }
  if (safe.size() > kMaxNameBytes) {
    // Up to 16 bytes count as an extension, dot included. A 300-byte name ending in ".jpeg" keeps
    // those 5 bytes and at most 195 before them; a longer tail is cut like the rest.
    const size_t dot = safe.rfind('.');
    const std::string extension = dot != std::string::npos && safe.size() - dot <= 16 ? safe.substr(dot) : "";
    safe = CutUtf8(safe, kMaxNameBytes - extension.size()) + extension;
  }
  if (safe.empty() || safe == "." || safe == "..") safe = "preview";
  return safe;
}

CPreviewFolder::CPreviewFolder(const fs::path& parent) {
  std::error_code ec;
  fs::create_directories(parent, ec);
  // mkdtemp replaces the six X characters in place, so the pattern must be a writable string; it
  // becomes the path afterwards.
  std::string pattern = (parent / (std::string(kPreviewFolderPrefix) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    error_ = errno;
    return;
  }
  path_ = pattern;
}

CPreviewFolder::~CPreviewFolder() {
  if (path_.empty()) return;
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

fs::path CPreviewFolder::Adopt(const fs::path& extracted, std::string_view foundName, int& error) {
  error = 0;
  if (!valid()) {
    error = error_ != 0 ? error_ : ENOENT;
    return {};
  }
  // The number rises even when a later step fails, so two copies with the same name never meet in
  // one sub-folder.
  const fs::path folder = path_ / std::to_string(++serial_);
  if (::mkdir(folder.c_str(), 0700) != 0) {
    error = errno;
    return {};
  }
  const fs::path target = folder / SafePreviewName(foundName);
  if (::rename(extracted.c_str(), target.c_str()) == 0) {
    ::chmod(target.c_str(), 0600);
    return target;
  }
  error = errno;
  // Only a move across file systems falls back to copying, and the source is unlinked only once
  // the copy is complete. On failure the source stays in place for the caller.
  if (error == EXDEV) {
    error = CopyInto(extracted, target);
    if (error == 0) {
      ::unlink(extracted.c_str());
      return target;
    }
  }
  ::rmdir(folder.c_str());
  return {};
}

void CPreviewFolder::Remove(const fs::path& adopted) {
  // Accepts only paths exactly two levels below the private folder, so a caller may pass a file
  // that was never adopted and it is left alone.
  if (adopted.empty() || adopted.parent_path().parent_path() != path_) return;
  std::error_code ignored;
  fs::remove_all(adopted.parent_path(), ignored);
}

void RemoveStalePreviewFolders(const fs::path& parent) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(parent, ec)) {
    const std::string name = entry.path().filename().string();
    // is_directory follows links, hence the separate symlink test.
    if (name.rfind(kPreviewFolderPrefix, 0) != 0 || !entry.is_directory(ec) || entry.is_symlink(ec)) continue;
    std::error_code ignored;
    fs::remove_all(entry.path(), ignored);
  }
}

}  // namespace zelvo::ui
