// Conversions between UTF-8 (the program's text) and UTF-16 (as stored in
// some on-disk formats). Invalid input never fails: a malformed UTF-8
// sequence or an unpaired surrogate becomes U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace zelvo {

std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);
// `text` with every malformed sequence (overlong forms and surrogates
// included) replaced by U+FFFD, one per byte that starts no valid sequence.
std::string CheckedUtf8(std::string_view text);

}  // namespace zelvo
