// ASCII case folding, the one form every part of the program uses: file
// extensions, names on the medium and signature texts compare A-Z and a-z
// alike and leave every other byte (UTF-8 included) as it is.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

namespace zelvo {

constexpr char LowerAsciiChar(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr uint8_t LowerAsciiByte(uint8_t c) { return c >= 'A' && c <= 'Z' ? static_cast<uint8_t>(c - 'A' + 'a') : c; }

inline std::string LowerAsciiCopy(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = LowerAsciiChar(c);
  return out;
}

inline bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return LowerAsciiChar(x) == LowerAsciiChar(y); });
}

}  // namespace zelvo
