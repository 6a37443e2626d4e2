// Small text helpers shared by the engines and the front ends.
#pragma once

#include <cstdint>
#include <mutex>
#include <memory>
#include <string>
#include <string_view>

namespace zelvo {

std::string FormatDuration(int64_t seconds);  // "1 h 0 min", "59 min 59 s", "5 s": units as people write them
std::string FormatSize(int64_t bytes);        // "1.50 KB", "1023 Bytes"

// Text from the medium's narrow code page (here UTF-8) as checked UTF-8:
// invalid sequences become U+FFFD. Returns 0.
int32_t NarrowToWide(std::string_view narrow, std::string& out);

// Replaces trailing spaces of buffer[0, length) by NUL; index of the last
// character kept, or -1 when only spaces were there.
int TrimTrailingSpaces(char* buffer, int length);
void LowerAscii(char* text);
void LowerAscii(std::string& text);
// The text after the last dot; 87 when the name has no dot (destination untouched).
int32_t ExtensionOf(std::string_view fileName, std::string& extension);
// The user's search text as a regular-expression pattern.
std::string SearchTextToPattern(std::string_view searchText);

using TaskLock = std::mutex;
std::unique_ptr<TaskLock> CreateTaskLock();

}  // namespace zelvo
