// A small reader for the program's INI files (settings and language texts).
// Sections and keys keep their file order; nothing is merged or sorted here.
// Files may be UTF-8 (with or without a byte-order mark) or UTF-16 with a
// byte-order mark; the text handed out is always UTF-8.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvo {

// How much of a file is taken, counted in characters. A longer line or
// section name is cut at the limit; lines past the section limit and
// sections past the name-list limit are left out, as a fixed-size reading
// buffer would leave them.
struct IniLimits {
  size_t lineChars = 1023;         // one key-and-value line
  size_t sectionChars = 10239;     // all lines of one section, one terminator each
  size_t sectionNameChars = 255;   // one section name
  size_t sectionListChars = 1023;  // all section names, one terminator each
};

// One line of a section split at its first '=', both sides trimmed; a value
// in double quotes loses them (and keeps the spaces inside). A line without
// '=' gives the whole line as both key and value. Lines starting with ';' are
// comments.
struct IniEntry {
  std::string key;
  std::string value;
};

struct IniSection {
  std::string name;
  std::vector<IniEntry> entries;  // file order, duplicates kept
};

struct IniDocument {
  std::vector<IniSection> sections;  // file order; a repeated name adds to the first

  // Section names compare without regard to ASCII case.
  const IniSection* Find(std::string_view section) const;
  // The first value of the key in the section.
  std::optional<std::string> Value(std::string_view section, std::string_view key) const;
};

// The file's bytes as UTF-8: a UTF-16 (LE or BE) byte-order mark selects
// UTF-16, a UTF-8 mark is dropped; malformed sequences become U+FFFD.
std::string DecodeIniText(std::string_view bytes);

IniDocument ParseIni(std::string_view bytes, const IniLimits& limits = {});

// Reads and parses a file of at most 4 MiB; nullopt when it cannot be read.
std::optional<IniDocument> ReadIniFile(const std::filesystem::path& path, const IniLimits& limits = {});

}  // namespace zelvo
