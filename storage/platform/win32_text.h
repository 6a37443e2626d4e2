// UTF-8 inside, UTF-16 at the Win32 boundary.
#pragma once

#include <filesystem>
#include <string>

namespace zelvo {

std::wstring WideFromUtf8(const std::string& text);
std::string Utf8FromWide(const std::wstring& text);
inline std::string Utf8OfPath(const std::filesystem::path& path) { return Utf8FromWide(path.native()); }

}  // namespace zelvo
