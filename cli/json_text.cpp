/*
 * Builds a quoted JSON string in two steps: the text is first made valid UTF-8, then escaped byte
 * by byte.
 */
#include "cli/json_text.h"

#include <cstdio>

#include "shell/text_format.h"

namespace zelvo::cli {

std::string JsonString(std::string_view text) {
  std::string valid;
  NarrowToWide(text, valid);
  std::string out = "\"";
  for (const char c : valid) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (byte < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

}  // namespace zelvo::cli
