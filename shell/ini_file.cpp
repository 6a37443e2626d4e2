/*
 * Turns the bytes of an INI file into sections and entries kept in file order. ReadIniFile checks
 * the size and loads the bytes, ParseIni has DecodeIniText bring them to UTF-8 and then walks the
 * text line by line, and Find and Value search the result from the front. Decoding has to come
 * before parsing, because the limits are counted in characters and the counting relies on
 * well-formed UTF-8.
 */
#include "shell/ini_file.h"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <unordered_map>

#include "shell/utf16.h"

namespace zelvo {
namespace {

constexpr std::uintmax_t kMaxFileBytes = 4u << 20;

std::string LowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// Folds the same letters as LowerAscii, so a lookup and ParseIni's name index agree on which
// section names are equal.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string_view Trim(std::string_view text) {
  // '\r' is in the set so that CRLF files work: lines are split at '\n' alone.
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// A value in double quotes loses them, so that it can keep outer spaces.
std::string_view Unquote(std::string_view value) {
  // The size test keeps a lone quote as it is, since it would otherwise count as both the opening
  // and the closing one.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') return value.substr(1, value.size() - 2);
  return value;
}

// Characters (code points) in checked UTF-8 text.
size_t CharCount(std::string_view text) {
  size_t count = 0;
  // Continuation bytes have the form 10xxxxxx and are not counted, so C3 A9 is one character.
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

// The first `limit` characters of checked UTF-8 text.
std::string_view CutChars(std::string_view text, size_t limit) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // Cuts just before the lead byte of character limit + 1, never inside a character:
    // "a\xC3\xA9z" with limit 2 is cut at index 3 and keeps both bytes of the second character.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && count++ == limit) return text.substr(0, i);
  }
  return text;
}

std::u16string Utf16Units(std::string_view bytes, bool bigEndian) {
  // The division drops an odd last byte.
  std::u16string units(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i) {
    const auto first = static_cast<unsigned char>(bytes[2 * i]);
    const auto second = static_cast<unsigned char>(bytes[2 * i + 1]);
    units[i] = static_cast<char16_t>(bigEndian ? (first << 8 | second) : (second << 8 | first));
  }
  return units;
}

}  // namespace

// The pointer leads into `sections` and lasts only as long as that vector is unchanged.
const IniSection* IniDocument::Find(std::string_view section) const {
  for (const auto& candidate : sections) {
    if (EqualsIgnoringCase(candidate.name, section)) return &candidate;
  }
  return nullptr;
}

std::optional<std::string> IniDocument::Value(std::string_view section, std::string_view key) const {
  if (const IniSection* found = Find(section)) {
    for (const auto& entry : found->entries) {
      if (EqualsIgnoringCase(entry.key, key)) return entry.value;
    }
  }
  // Stands for a missing section as well as a missing key; a line "key=" gives an empty string
  // instead.
  return std::nullopt;
}

std::string DecodeIniText(std::string_view bytes) {
  if (bytes.size() >= 2 && (bytes.substr(0, 2) == "\xFF\xFE" || bytes.substr(0, 2) == "\xFE\xFF")) {
    return Utf16ToUtf8(Utf16Units(bytes.substr(2), bytes[0] == '\xFE'));
  }
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  // The round trip through UTF-16 replaces malformed input, which CharCount and CutChars depend
  // on.
  return Utf16ToUtf8(Utf8ToUtf16(bytes));
}

IniDocument ParseIni(std::string_view bytes, const IniLimits& limits) {
  IniDocument document;
  const std::string text = DecodeIniText(bytes);
  std::vector<size_t> used;      // characters each section has taken
  std::unordered_map<std::string, size_t> byName;  // lower-case name -> index
  // SIZE_MAX means that no section is open and entry lines are skipped.
  size_t current = SIZE_MAX;     // index of the section being read
  size_t listChars = 0;          // characters the section names have taken
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string_view line = Trim(std::string_view(text).substr(start, end - start));
    start = end + 1;
    if (line.empty() || line.front() == ';') continue;

    if (line.front() == '[') {
      const size_t close = line.find(']');
      const std::string_view inner = close == std::string_view::npos ? line.substr(1) : line.substr(1, close - 1);
      // The name is cut before the lookup, so names that differ only past the limit share one
      // section.
      const std::string name(CutChars(Trim(inner), limits.sectionNameChars));
      const auto known = byName.find(LowerAscii(name));
      current = known == byName.end() ? SIZE_MAX : known->second;
      // With the default limits, three names of 255 characters take 768; a fourth would make 1024
      // and is left out, while a later one of 254 still fits at exactly 1023. The lines of a
      // section left out are skipped, not added to the one before.
      if (current == SIZE_MAX && listChars + CharCount(name) + 1 <= limits.sectionListChars) {
        listChars += CharCount(name) + 1;
        current = document.sections.size();
        byName.emplace(LowerAscii(name), current);
        document.sections.push_back(IniSection{name, {}});
        // Grows together with `sections`, as both are indexed by `current`.
        used.push_back(0);
      }
      continue;
    }
    if (current == SIZE_MAX) continue;  // before the first section, or in one beyond the list

    const std::string_view kept = CutChars(line, limits.lineChars);
    const size_t chars = CharCount(kept);
    // Skips this line only; a shorter one further down may still fit. "a=1" costs 4.
    if (used[current] + chars + 1 > limits.sectionChars) continue;
    used[current] += chars + 1;
    auto& entries = document.sections[current].entries;
    // Searched in the cut line, so an '=' past the limit does not split it.
    const size_t equals = kept.find('=');
    if (equals == std::string_view::npos) {
      entries.push_back({std::string(kept), std::string(kept)});
    } else {
      // Trimming comes before unquoting, so that the quotes are outermost: `k = " x "` gives " x "
      // with its spaces.
      entries.push_back({std::string(Trim(kept.substr(0, equals))), std::string(Unquote(Trim(kept.substr(equals + 1))))});
    }
  }
  return document;
}

std::optional<IniDocument> ReadIniFile(const std::filesystem::path& path, const IniLimits& limits) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  // Tested before reading, so an oversized file is never loaded into memory.
  if (error || size > kMaxFileBytes) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return ParseIni(bytes, limits);
}

}  // namespace zelvo
