// Text for the command line's output: JSON strings for scripts, terminal-safe
// text for people, and times in ISO 8601.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engines/api/found_file_record.h"

namespace zelvo::cli {

// A quoted JSON string: quotes, backslashes and control characters escaped,
// invalid UTF-8 as U+FFFD.
std::string JsonString(std::string_view text);

// Text safe to print on a terminal: control characters (C0, DEL, C1) and
// invalid UTF-8 become '?', so a name cannot carry escape sequences.
std::string PrintableText(std::string_view text);

// "2024-05-01T12:30:00Z" for a FILETIME; empty for 0 or out-of-range values.
std::string FileTimeToIso8601(FileTime time);

}  // namespace zelvo::cli
