// Feeds arbitrary bytes to the INI reader with the language file's limits and
// with tiny ones, and checks that what comes out keeps to them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "shell/ini_file.h"

namespace {

size_t Chars(std::string_view text) {
  size_t count = 0;
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

void Check(std::string_view bytes, const zelvo::IniLimits& limits) {
  const zelvo::IniDocument document = zelvo::ParseIni(bytes, limits);
  size_t names = 0;
  for (const auto& section : document.sections) {
    names += Chars(section.name) + 1;
    if (Chars(section.name) > limits.sectionNameChars) std::abort();
    size_t used = 0;
    for (const auto& entry : section.entries) {
      if (Chars(entry.key) > limits.lineChars || Chars(entry.value) > limits.lineChars) std::abort();
      used += Chars(entry.key) + 1;
    }
    if (used > limits.sectionChars) std::abort();
  }
  if (names > limits.sectionListChars) std::abort();
  if (!document.sections.empty() && document.Find(document.sections.back().name) == nullptr) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  Check(bytes, zelvo::IniLimits{});
  Check(bytes, zelvo::IniLimits{5, 16, 3, 8});
  return 0;
}
