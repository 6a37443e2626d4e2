// A scratch data folder for fuzz targets whose engines write scan logs: set
// as XDG_DATA_HOME once, and emptied after every input.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace zelvo::fuzz {

inline const std::filesystem::path& ScratchDataHome() {
  static const std::filesystem::path home = [] {
    char pattern[] = "/tmp/zelvo_fuzz_home.XXXXXX";
    const char* made = mkdtemp(pattern);
    const std::filesystem::path path = made != nullptr ? made : "/tmp/zelvo_fuzz_home";
    setenv("XDG_DATA_HOME", path.c_str(), 1);
    return path;
  }();
  return home;
}

inline void EmptyScratchDataHome() {
  std::error_code ignored;
  std::filesystem::remove_all(ScratchDataHome() / "ZelvoVideoRecovery", ignored);
}

}  // namespace zelvo::fuzz
