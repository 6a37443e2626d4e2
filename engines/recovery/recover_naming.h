// Where a recovered file goes: the destination naming rule shared by every
// front end, and the cleaning of names read from a medium.
//
// Names on a medium are untrusted. A cleaned name is a single path component
// that can never climb out of, or reach around, the folder it is put in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace zelvo {

// Longest file-name component written to the destination, in bytes.
inline constexpr size_t kMaxDestinationNameBytes = 255;
// Longest destination path the naming rule produces, in bytes.
inline constexpr size_t kMaxDestinationPathBytes = 4000;

// Length of the valid UTF-8 sequence at text[at] (at < size), or 0 when
// the bytes there are not one (overlong forms and surrogates included).
size_t Utf8SequenceLength(std::string_view text, size_t at);

// One safe path component from a medium's name:
// - '/', '\\', NUL and control characters (below 0x20 and 0x7F) become '_';
// - invalid UTF-8 becomes U+FFFD;
// - "", "." and ".." (and names of dots only) become "_" plus the name;
// - a name longer than `maxBytes` is shortened on a UTF-8 character boundary,
//   keeping its extension when the extension is short enough.
// On Windows the result is also passed through WindowsSafeName.
std::string SanitizeFileName(std::string_view name, size_t maxBytes = kMaxDestinationNameBytes);

// A cleaned name that Windows can hold as it stands: the characters it
// reserves (<>:"/\|?* and controls) become '_', trailing dots and spaces
// become '_', and a device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, with
// any extension, any case) gets a leading '_'. Same length or one byte more.
std::string WindowsSafeName(std::string name);

// "base(n).ext" for "base.ext", "name(n)" for a name without extension;
// shortened (before the "(n)") so the result stays within `maxBytes`.
std::string NumberedName(std::string_view cleanName, uint32_t n, size_t maxBytes = kMaxDestinationNameBytes);

// The name a copy keeps when the medium gave less than the whole file:
// "base (incomplete).ext". IsIncompleteName tells such names apart.
std::string IncompleteName(std::string_view cleanName, size_t maxBytes = kMaxDestinationNameBytes);
bool IsIncompleteName(std::string_view fileName);

// The name a found file listed `overwritten` is copied under: its space now
// belongs to other files, so the copy is marked "base (overwritten).ext".
std::string OverwrittenName(std::string_view name, size_t maxBytes = kMaxDestinationNameBytes);

// Whether something (file, folder, even a dangling symbolic link) is at `path`.
bool PathIsTaken(const std::filesystem::path& path);

// `folder`/`cleanName`, or the first `folder`/NumberedName(n) for n = 1, 2, ...
// that `taken` does not report (default: PathIsTaken).
std::filesystem::path UniqueChildPath(const std::filesystem::path& folder, std::string_view cleanName,
                                      const std::function<bool(const std::filesystem::path&)>& taken = {});

// The "(n)" numbers handed out so far, per folder and name: the next copy
// of a name is tried from the number after the last one given, so that the
// k-th copy of one name costs one probe, not k. Numbers once given are
// taken for good (a copy deleted meanwhile leaves its number unused).
class DestinationNames {
 public:
  std::filesystem::path UniqueChildPath(const std::filesystem::path& folder, std::string_view cleanName,
                                        const std::function<bool(const std::filesystem::path&)>& taken = {});

 private:
  std::unordered_map<std::string, uint32_t> nextNumber_;  // folder '\0' name -> first number to try
};

// The cleaned form of `mediumName` as a file in `folder`: shortened so the
// whole path stays within kMaxDestinationPathBytes.
std::string CleanNameIn(const std::filesystem::path& folder, std::string_view mediumName);
// `root` as the naming rule uses it: absolute, normalised, no trailing separator.
std::filesystem::path NormalDestinationRoot(const std::filesystem::path& root);
// root / the category folder of `mediumName` (root normalised).
std::filesystem::path CategoryFolder(const std::filesystem::path& root, std::string_view mediumName);

// The destination of a found file (or folder) named `mediumName`:
// root / category of the name / cleaned name, with "(n)" before the extension
// when that path is taken. `root` is normalised (no trailing separator).
std::filesystem::path RecoverDestinationPath(const std::filesystem::path& root, std::string_view mediumName,
                                             const std::function<bool(const std::filesystem::path&)>& taken = {});
// The same, numbering clashes through `names` (one run of copies).
std::filesystem::path RecoverDestinationPath(const std::filesystem::path& root, std::string_view mediumName,
                                             DestinationNames& names,
                                             const std::function<bool(const std::filesystem::path&)>& taken = {});

// Separators ('/') in the normalised form of `path`; the depth offset that
// RecoverFile expects for a destination root.
uint32_t CountSeparators(const std::filesystem::path& path);

// The destination root that a depth offset names: the part of `destination`
// before its (depthOffset + 1)-th separator. Falls back to the parent of
// `destination` when the path has too few separators.
std::filesystem::path DestinationRootOf(const std::filesystem::path& destination, uint32_t depthOffset);

}  // namespace zelvo
