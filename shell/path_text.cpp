/*
 * Converts paths to UTF-8 text and back; the Windows branches go through UTF-16, where malformed
 * text turns into U+FFFD.
 */
#include "shell/path_text.h"

#include "shell/utf16.h"

namespace zelvo {

std::string PathUtf8(const std::filesystem::path& path) {
#ifdef _WIN32
  return Utf16ToUtf8(path.generic_u16string());
#else
  return path.string();
#endif
}

std::filesystem::path Utf8Path(std::string_view text) {
#ifdef _WIN32
  return std::filesystem::path(Utf8ToUtf16(text));
#else
  return std::filesystem::path(std::string(text));
#endif
}

}  // namespace zelvo
