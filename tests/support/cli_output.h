// Reading what `zelvo` prints, and the small files tests give it: output
// lines, a field of a JSON line, photo bytes the listing keeps.
#pragma once

#include <algorithm>
#include <cstdint>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace zelvo::test {

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The value of `key` in a JSON line: a string's text, or a number, true,
// false or null as written; "" when the line has no such field.
inline std::string JsonField(const std::string& line, const std::string& key) {
  const std::regex field("\"" + key + "\":(\"([^\"]*)\"|[0-9a-z]+)");
  std::smatch match;
  if (!std::regex_search(line, match, field)) return "";
  return match[2].matched ? match[2].str() : match[1].str();
}

// Pattern bytes under a JPEG head: a photo that scans list (a damaged
// photo is never listed).
inline std::vector<uint8_t> JpegBytes(size_t length, uint32_t seed) {
  static const std::string kHead("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 20);
  std::vector<uint8_t> bytes = PatternBytes(length, seed);
  std::copy(kHead.begin(), kHead.end(), bytes.begin());
  return bytes;
}

}  // namespace zelvo::test
