/*
 * Takes the first Verify value that parses, in the order of the files; a missing document, key or
 * known word moves on to the next.
 */
#include "app/recover_settings.h"

#include "shell/ini_file.h"

namespace zelvo::app {

VerifyDepth ReadVerifySetting(const std::vector<std::filesystem::path>& files) {
  for (const auto& file : files) {
    const auto document = ReadIniFile(file);
    if (!document) continue;
    const auto value = document->Value("Recover", "Verify");
    VerifyDepth depth = VerifyDepth::kSampled;
    if (value && ParseVerifyDepth(*value, depth)) return depth;
  }
  return VerifyDepth::kSampled;
}

}  // namespace zelvo::app
