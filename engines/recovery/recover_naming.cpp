/*
 * Turns a name found on a medium into a usable path of the form root/category/name. The name is
 * made valid UTF-8 and a single path component, cut to the room its folder leaves, and then
 * numbered until a free candidate is found. FitName does the cutting for the numbered and marked
 * names too, so a suffix goes before a short extension and survives the cut. In the other
 * direction, CountSeparators and DestinationRootOf recover the root from a finished path; both
 * normalise through NormalRoot, so their counts agree.
 */
#include "engines/recovery/recover_naming.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>

#include "engines/recovery/file_categories.h"
#include "shell/path_text.h"

namespace zelvo {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
// Extensions longer than this are not worth keeping when a name is cut.
constexpr size_t kLongestKeptExtension = 16;

// The longest prefix of valid UTF-8 `text` of at most `maxBytes` bytes that
// ends on a character boundary.
std::string_view CutOnCharacter(std::string_view text, size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  // text[length] is the first byte left out; while it is a continuation byte, the cut would split
  // a character. For 61 C3 A9 and a limit of 2, that byte is A9, so the cut moves back to 1 and
  // keeps only the "a".
  size_t length = maxBytes;
  while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
  return text.substr(0, length);
}

// Position of the extension's dot, or npos when the name has none worth
// keeping (no dot, or only a leading one).
size_t ExtensionDot(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string_view::npos;
  return dot;
}

// base + suffix + extension within maxBytes, cutting the base first.
std::string FitName(std::string_view name, std::string_view suffix, size_t maxBytes) {
  // With a limit of 12, "report.pdf" and "(2)" need 13 bytes, so the base gets 5 and the result is
  // "repor(2).pdf".
  const size_t dot = ExtensionDot(name);
  std::string_view base = name;
  std::string_view extension;
  // The length counts the dot. A longer ending is treated as part of the base, so the suffix then
  // lands at the very end of the name.
  if (dot != std::string_view::npos && name.size() - dot <= kLongestKeptExtension) {
    base = name.substr(0, dot);
    extension = name.substr(dot);
  }
  if (base.size() + suffix.size() + extension.size() <= maxBytes) {
    return std::string(base) + std::string(suffix) + std::string(extension);
  }
  if (suffix.size() + extension.size() >= maxBytes) {
    // No room for the extension: cut the whole name instead.
    const size_t room = maxBytes > suffix.size() ? maxBytes - suffix.size() : 0;
    // The suffix is kept whole even here, as it is what tells the names apart: "photo.jpeg" with
    // "(12)" and a limit of 6 becomes "ph(12)".
    return std::string(CutOnCharacter(name, room)) + std::string(suffix);
  }
  const size_t room = maxBytes - suffix.size() - extension.size();
  std::string_view cut = CutOnCharacter(base, room);
  // Happens when the first character is wider than the room. At least one byte is free at this
  // point, so the "_" fits.
  if (cut.empty()) cut = "_";
  return std::string(cut) + std::string(suffix) + std::string(extension);
}

// "E:/", the root of a drive on Windows (never a Linux path, which starts
// with '/'): its separator is part of it, as the one of "/" is.
bool IsDriveRoot(std::string_view text) {
  return text.size() == 3 && std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':' && text[2] == '/';
}

fs::path NormalRoot(const fs::path& root) {
  std::error_code ec;
  fs::path absolute = fs::absolute(root, ec);
  if (ec) absolute = root;
  std::string text = PathUtf8(absolute.lexically_normal());
  while (text.size() > 1 && text.back() == '/' && !IsDriveRoot(text)) text.pop_back();
  return Utf8Path(text);
}

}  // namespace

// Returns 0 when the bytes at `at` are not a well-formed character; `at` must lie inside `text`.
size_t Utf8SequenceLength(std::string_view text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  size_t length = 0;
  uint32_t minimum = 0;
  uint32_t code = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, minimum = 0x80, code = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, minimum = 0x800, code = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, minimum = 0x10000, code = lead & 0x07;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(at + i) & 0x3F);
  }
  // Refuses overlong forms, surrogates and codes past the Unicode range. C0 AF decodes to 2F, a
  // '/', but lies below the two-byte minimum of 80, so it cannot pass as a longer character.
  if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

std::string SanitizeFileName(std::string_view name, size_t maxBytes) {
  std::string clean;
  clean.reserve(name.size());
  for (size_t at = 0; at < name.size();) {
    const size_t length = Utf8SequenceLength(name, at);
    if (length == 0) {
      // Only one byte is skipped, so a good character right after a bad byte is kept. The mark
      // takes three bytes, so the name can grow, and its length is checked only after the loop.
      clean += kReplacement;
      ++at;
      continue;
    }
    const auto c = static_cast<unsigned char>(name[at]);
    if (length == 1 && (c < 0x20 || c == 0x7F || c == '/' || c == '\\')) {
      clean += '_';
    } else {
      clean.append(name.substr(at, length));
    }
    at += length;
  }
  // Catches the empty name as well as "." and "..", which becomes "_..".
  if (clean.find_first_not_of('.') == std::string::npos) clean.insert(0, "_");
  // With a limit of 0, FitName would cut the name to nothing.
  if (maxBytes < 1) maxBytes = 1;
#ifdef _WIN32
  clean = WindowsSafeName(std::move(clean));
#endif
  if (clean.size() > maxBytes) clean = FitName(clean, "", maxBytes);
#ifdef _WIN32
  clean = WindowsSafeName(std::move(clean));  // a cut may end on a dot or space
#endif
  return clean;
}

std::string WindowsSafeName(std::string name) {
  for (char& c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos) c = '_';
  }
  // Windows drops trailing dots and spaces, so two different names could end up as one file; "a.
  // ." becomes "a___".
  for (size_t at = name.size(); at > 0 && (name[at - 1] == '.' || name[at - 1] == ' '); --at) name[at - 1] = '_';
  // The device names count with any extension and with spaces before it.
  std::string stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  for (char& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  static constexpr std::string_view kDevices[] = {"CON", "PRN", "AUX", "NUL"};
  bool device = std::find(std::begin(kDevices), std::end(kDevices), stem) != std::end(kDevices);
  // COM1 to COM9 and LPT1 to LPT9 are devices, COM10 is not. "com1.txt" becomes "_com1.txt", one
  // byte longer than before.
  if (stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '1' && stem[3] <= '9') {
    device = true;
  }
  if (device) name = "_" + name;
  return name;
}

std::string NumberedName(std::string_view cleanName, uint32_t n, size_t maxBytes) {
  return FitName(cleanName, "(" + std::to_string(n) + ")", maxBytes);
}

namespace {
constexpr std::string_view kIncompleteMark = " (incomplete)";
}  // namespace

std::string IncompleteName(std::string_view cleanName, size_t maxBytes) {
  return FitName(cleanName, std::string(kIncompleteMark), maxBytes);
}

std::string OverwrittenName(std::string_view name, size_t maxBytes) {
  return FitName(name, " (overwritten)", maxBytes);
}

bool IsIncompleteName(std::string_view fileName) {
  // The mark, then at most a "(n)" and an extension.
  const size_t at = fileName.rfind(kIncompleteMark);
  if (at == std::string_view::npos) return false;
  const std::string_view rest = fileName.substr(at + kIncompleteMark.size());
  // Only the first character after the mark is tested: "clip (incomplete)(2).mp4" matches, "clip
  // (incomplete) notes.txt" does not.
  return rest.empty() || rest[0] == '.' || rest[0] == '(';
}

bool PathIsTaken(const fs::path& path) {
#ifdef _WIN32
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));  // the link itself, never its target
#else
  struct stat info;
  // lstat looks at the link itself, so a link whose target is gone still counts as taken.
  return ::lstat(path.c_str(), &info) == 0;
#endif
}

namespace {

constexpr uint32_t kMostNumbers = 100000;

// The first free candidate from number `from` on (0: the name itself);
// `used` receives its number.
fs::path FirstFreeChild(const fs::path& folder, std::string_view cleanName,
                        const std::function<bool(const fs::path&)>& taken, uint32_t from, uint32_t& used) {
  const auto isTaken = [&](const fs::path& path) { return taken ? taken(path) : PathIsTaken(path); };
  // Keeps a remembered number within the limit. If the candidates up to 99999 are taken, the last
  // one is returned although taken, so whoever creates the file must still refuse an existing
  // name.
  uint32_t n = std::min(from, kMostNumbers - 1);
  fs::path candidate = folder / Utf8Path(n == 0 ? std::string(cleanName) : NumberedName(cleanName, n));
  while (isTaken(candidate) && n + 1 < kMostNumbers) {
    ++n;
    candidate = folder / Utf8Path(NumberedName(cleanName, n));
  }
  used = n;
  return candidate;
}

// The destination folder of `mediumName` and its cleaned name.
std::pair<fs::path, std::string> DestinationParts(const fs::path& root, std::string_view mediumName) {
  fs::path folder = NormalRoot(root) / std::string(CategoryOfFileName(mediumName));
  std::string clean = CleanNameIn(folder, mediumName);
  return {std::move(folder), std::move(clean)};
}

}  // namespace

std::string CleanNameIn(const fs::path& folder, std::string_view mediumName) {
  const size_t folderBytes = PathUtf8(folder).size() + 1;
  size_t room = kMaxDestinationNameBytes;
  if (folderBytes + room > kMaxDestinationPathBytes) {
    // The name gets what the path limit leaves after the folder and its separator, but never less
    // than 16 bytes, even if the path then exceeds the limit.
    room = folderBytes + 16 < kMaxDestinationPathBytes ? kMaxDestinationPathBytes - folderBytes : 16;
  }
  return SanitizeFileName(mediumName, room);
}

fs::path NormalDestinationRoot(const fs::path& root) { return NormalRoot(root); }

fs::path CategoryFolder(const fs::path& root, std::string_view mediumName) {
  return NormalRoot(root) / std::string(CategoryOfFileName(mediumName));
}

fs::path UniqueChildPath(const fs::path& folder, std::string_view cleanName,
                         const std::function<bool(const fs::path&)>& taken) {
  uint32_t used = 0;
  return FirstFreeChild(folder, cleanName, taken, 0, used);
}

fs::path DestinationNames::UniqueChildPath(const fs::path& folder, std::string_view cleanName,
                                           const std::function<bool(const fs::path&)>& taken) {
  std::string key = PathUtf8(folder);
  // A NUL cannot occur in a path, so folder "a" with "bc" and folder "ab" with "c" get different
  // keys.
  key.push_back('\0');
  key.append(cleanName);
  uint32_t& next = nextNumber_[key];
  uint32_t used = 0;
  fs::path path = FirstFreeChild(folder, cleanName, taken, next, used);
  // The number counts as used even if no file is ever created under it. After "a.jpg" was given
  // out, the next call starts at "a(1).jpg" without testing the earlier names again.
  next = used + 1;
  return path;
}

fs::path RecoverDestinationPath(const fs::path& root, std::string_view mediumName,
                                const std::function<bool(const fs::path&)>& taken) {
  const auto [folder, clean] = DestinationParts(root, mediumName);
  return UniqueChildPath(folder, clean, taken);
}

fs::path RecoverDestinationPath(const fs::path& root, std::string_view mediumName, DestinationNames& names,
                                const std::function<bool(const fs::path&)>& taken) {
  const auto [folder, clean] = DestinationParts(root, mediumName);
  return names.UniqueChildPath(folder, clean, taken);
}

uint32_t CountSeparators(const fs::path& path) {
  const fs::path normal = NormalRoot(path);
  // The separator of "/" or "E:/" belongs to the root itself, so it is not counted;
  // DestinationRootOf then stops at the first separator it meets.
  if (normal == "/" || IsDriveRoot(PathUtf8(normal))) return 0;
  uint32_t count = 0;
  for (char c : PathUtf8(normal)) count += c == '/';
  return count;
}

fs::path DestinationRootOf(const fs::path& destination, uint32_t depthOffset) {
  const std::string text = PathUtf8(NormalRoot(destination));
  uint32_t seen = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '/') continue;
    // For "/mnt/out/Pictures/a.jpg" and an offset of 2, the separators at 0 and 4 are passed and
    // the one at 8 ends the root, "/mnt/out".
    if (seen == depthOffset) {
      if (i == 0) return "/";
      if (i == 2 && IsDriveRoot(text.substr(0, 3))) return Utf8Path(text.substr(0, 3));
      if (i + 1 < text.size()) return Utf8Path(text.substr(0, i));
      break;
    }
    ++seen;
  }
  // Reached when the path has too few separators for the offset; the folder holding the
  // destination then serves as the root.
  return Utf8Path(text).parent_path();
}

}  // namespace zelvo
