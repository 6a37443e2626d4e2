// Paths as UTF-8 text with '/' separators, and back. On Linux a path is its
// bytes; on Windows the path's UTF-16 is converted, never the ANSI code page.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace zelvo {

std::string PathUtf8(const std::filesystem::path& path);
std::filesystem::path Utf8Path(std::string_view text);

}  // namespace zelvo
