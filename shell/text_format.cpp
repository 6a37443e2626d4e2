/*
 * Formats durations and sizes, tidies text, takes extensions from names and rewrites search text
 * as a pattern. No function keeps state between calls. Negative durations and sizes fall through
 * to the smallest unit.
 */
#include "shell/text_format.h"

#include <chrono>
#include <cstdio>
#include <new>
#include <thread>

#include "shell/ascii_case.h"
#include "shell/utf16.h"
#include "storage/error_codes.h"

namespace zelvo {

std::string FormatDuration(int64_t seconds) {
  char text[64];
  if (seconds > 3599) {
    const int64_t hours = seconds / 3600;
    // Leftover seconds are dropped: 3725 gives 1 hour, then (3725 - 3600) / 60 = 2 minutes.
    std::snprintf(text, sizeof text, "%lld h %lld min", static_cast<long long>(hours),
                  static_cast<long long>((seconds - hours * 3600) / 60));
  } else if (seconds >= 60) {
    std::snprintf(text, sizeof text, "%lld min %lld s", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
  } else {
    std::snprintf(text, sizeof text, "%lld s", static_cast<long long>(seconds));
  }
  return text;
}

std::string FormatSize(int64_t bytes) {
  struct Unit {
    int64_t threshold;
    const char* suffix;
  };
  static constexpr Unit kUnits[] = {{int64_t{1} << 40, " TB"},
                                    {int64_t{1} << 30, " GB"},
                                    {int64_t{1} << 20, " MB"},
                                    {int64_t{1} << 10, " KB"}};
  char text[64];
  // The units run from largest to smallest, so the first threshold reached is the right one: 1536
  // passes over three units and prints 1.50 KB.
  for (const Unit& unit : kUnits) {
    if (bytes >= unit.threshold) {
      std::snprintf(text, sizeof text, "%.2f%s", static_cast<double>(bytes) / static_cast<double>(unit.threshold),
                    unit.suffix);
      return text;
    }
  }
  std::snprintf(text, sizeof text, "%lld Bytes", static_cast<long long>(bytes));
  return text;
}

int32_t NarrowToWide(std::string_view narrow, std::string& out) {
  out = CheckedUtf8(narrow);
  return kSuccess;
}

int TrimTrailingSpaces(char* buffer, int length) {
  for (int i = length - 1; i >= 0; --i) {
    // The result is an index, not a length: "ab" followed by two spaces, with length 4, returns 1.
    if (buffer[i] != ' ') return i;
    buffer[i] = '\0';
  }
  return -1;
}

void LowerAscii(char* text) {
  for (; *text; ++text) *text = LowerAsciiChar(*text);
}

void LowerAscii(std::string& text) {
  for (char& c : text) c = LowerAsciiChar(c);
}

int32_t ExtensionOf(std::string_view fileName, std::string& extension) {
  const size_t dot = fileName.rfind('.');
  if (dot == std::string_view::npos) return kErrorInvalidParameter;
  // "a.tar.gz" yields "gz"; a name ending in a dot succeeds with an empty extension.
  extension.assign(fileName.substr(dot + 1));
  return kSuccess;
}

std::string SearchTextToPattern(std::string_view searchText) {
  std::string pattern;
  for (size_t i = 0; i < searchText.size(); ++i) {
    const char c = searchText[i];
    if (c == '*') {
      if (i > 0 && searchText[i - 1] == '\\') continue;
      // A star matches exactly one character, while a literal dot is escaped: "a*.mp4" becomes
      // "a.\.mp4".
      pattern += '.';
    } else if (std::string_view(".^$+?{}[]").find(c) != std::string_view::npos) {
      pattern += '\\';
      pattern += c;
    } else {
      pattern += c;
    }
  }
  return pattern;
}

std::unique_ptr<TaskLock> CreateTaskLock() {
  for (;;) {
    // Allocation failure gives null here instead of throwing, and the loop tries again after a
    // second. Callers therefore never receive a null lock, but may block while memory is short.
    if (auto* lock = new (std::nothrow) TaskLock()) return std::unique_ptr<TaskLock>(lock);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  }
}

}  // namespace zelvo
