// Text as a JSON string literal, for the machine-readable outputs.
#pragma once

#include <string>
#include <string_view>

namespace zelvo::cli {

// Quotes and escapes; bytes that are not valid UTF-8 become U+FFFD.
std::string JsonString(std::string_view text);

}  // namespace zelvo::cli
