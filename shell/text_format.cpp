#include "shell/text_format.h"

#include <chrono>
#include <cstdio>
#include <new>
#include <thread>

#include "storage/error_codes.h"

namespace zelvo {

std::string FormatDuration(int64_t seconds) {
  char text[64];
  if (seconds > 3599) {
    const int64_t hours = seconds / 3600;
    std::snprintf(text, sizeof text, "%lld Hour %lld Min", static_cast<long long>(hours),
                  static_cast<long long>((seconds - hours * 3600) / 60));
  } else if (seconds >= 60) {
    std::snprintf(text, sizeof text, "%lld Min %lld Sec", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
  } else {
    std::snprintf(text, sizeof text, "%lld Sec", static_cast<long long>(seconds));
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
  out.clear();
  out.reserve(narrow.size());
  size_t i = 0;
  while (i < narrow.size()) {
    const auto lead = static_cast<unsigned char>(narrow[i]);
    size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    bool valid = length != 0 && i + length <= narrow.size();
    uint32_t code = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
    for (size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(narrow[i + k]);
      valid = (next & 0xC0) == 0x80;
      code = (code << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not text.
    static constexpr uint32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (valid && (code < kMinimum[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))) valid = false;
    if (valid) {
      out.append(narrow.substr(i, length));
      i += length;
    } else {
      out.append("\xEF\xBF\xBD");
      ++i;
    }
  }
  return kSuccess;
}

int TrimTrailingSpaces(char* buffer, int length) {
  for (int i = length - 1; i >= 0; --i) {
    if (buffer[i] != ' ') return i;
    buffer[i] = '\0';
  }
  return -1;
}

void LowerAscii(char* text) {
  for (; *text; ++text) {
    if (*text >= 'A' && *text <= 'Z') *text = static_cast<char>(*text - 'A' + 'a');
  }
}

void LowerAscii(std::string& text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
}

int32_t ExtensionOf(std::string_view fileName, std::string& extension) {
  const size_t dot = fileName.rfind('.');
  if (dot == std::string_view::npos) return kErrorInvalidParameter;
  extension.assign(fileName.substr(dot + 1));
  return kSuccess;
}

std::string SearchTextToPattern(std::string_view searchText) {
  std::string pattern;
  for (size_t i = 0; i < searchText.size(); ++i) {
    const char c = searchText[i];
    if (c == '*') {
      if (i > 0 && searchText[i - 1] == '\\') continue;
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
    if (auto* lock = new (std::nothrow) TaskLock()) return std::unique_ptr<TaskLock>(lock);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  }
}

}  // namespace zelvo
