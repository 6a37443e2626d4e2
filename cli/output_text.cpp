/*
 * Escapes text for JSON readers and for terminals, and formats file times. Both text functions
 * walk the input one UTF-8 sequence at a time; a SequenceLength of 0 means that no valid sequence
 * starts there. They then replace that single byte and step past it, so the loops advance on any
 * input and pick up again at the next valid character. The time function stands apart and gives an
 * empty string when it has no date to show.
 */
#include "cli/output_text.h"

#include "storage/file_compat.h"

#include <cstdio>
#include <ctime>

#include "engines/recovery/recover_naming.h"

namespace zelvo::cli {
namespace {

size_t SequenceLength(std::string_view text, size_t at) { return Utf8SequenceLength(text, at); }

}  // namespace

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (size_t at = 0; at < text.size();) {
    const size_t length = SequenceLength(text, at);
    if (length == 0) {
      out += "\\ufffd";
      ++at;
      continue;
    }
    const auto c = static_cast<unsigned char>(text[at]);
    if (length == 1) {
      if (c == '"') {
        out += "\\\"";
      } else if (c == '\\') {
        out += "\\\\";
      } else if (c == '\n') {
        out += "\\n";
      } else if (c == '\t') {
        out += "\\t";
      } else if (c < 0x20 || c == 0x7F) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
        out += escaped;
      } else {
        out += static_cast<char>(c);
      }
    } else {
      out.append(text.substr(at, length));
    }
    at += length;
  }
  return out + "\"";
}

std::string PrintableText(std::string_view text) {
  std::string out;
  for (size_t at = 0; at < text.size();) {
    const size_t length = SequenceLength(text, at);
    const auto c = static_cast<unsigned char>(text[at]);
    // C1 controls are U+0080..U+009F: 0xC2 0x80..0x9F.
    const bool c1 = length == 2 && c == 0xC2 && static_cast<unsigned char>(text[at + 1]) < 0xA0;
    if (length == 0 || c1 || (length == 1 && (c < 0x20 || c == 0x7F))) {
      out += '?';
      // A C1 control is two bytes long but gives one '?'; stepping by 1 there would leave its
      // second byte to give another.
      at += length == 0 ? 1 : length;
      continue;
    }
    out.append(text.substr(at, length));
    at += length;
  }
  return out;
}

std::string FileTimeToIso8601(FileTime time) {
  constexpr uint64_t kTicksPerSecond = 10000000;
  constexpr int64_t kSecondsFrom1601To1970 = 11644473600;
  if (time == 0) return {};
  // Signed, because times before 1970 come out negative: one second after the start of 1601 gives
  // -11644473599.
  const int64_t seconds = static_cast<int64_t>(time / kTicksPerSecond) - kSecondsFrom1601To1970;
  const std::time_t when = static_cast<std::time_t>(seconds);
  std::tm utc{};
  if (::gmtime_r(&when, &utc) == nullptr || utc.tm_year + 1900 > 9999) return {};
  char text[80];  // room for any int fields, so the format never truncates
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
  return text;
}

}  // namespace zelvo::cli
