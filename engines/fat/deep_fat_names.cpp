#include "engines/fat/deep_fat_names.h"

#include "engines/api/le_bytes.h"

namespace zelvo {

namespace {

constexpr size_t kLongNameCharOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string TrimmedLower(std::span<const uint8_t> bytes) {
  std::string text(bytes.begin(), bytes.end());
  while (!text.empty() && text.back() == ' ') text.pop_back();
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

void LongNameCollector::AddPart(std::span<const uint8_t> entry) {
  std::u16string part;
  for (const size_t offset : kLongNameCharOffsets) {
    const char16_t unit = LeU16(entry, offset);
    if (unit == 0) break;
    part.push_back(unit);
  }
  units_.insert(0, part);
  checksum_ = LeU8(entry, 13);
  ++parts_;
}

std::string LongNameCollector::Name() const {
  std::string out;
  for (size_t i = 0; i < units_.size(); ++i) {
    char32_t c = units_[i];
    if (c == 0xFFFF) continue;
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units_.size() && units_[i + 1] >= 0xDC00 && units_[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (units_[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    AppendUtf8(out, c);
  }
  return out;
}

std::string EntryName(std::span<const uint8_t> entry, const LongNameCollector& longName, bool folder) {
  (void)folder;
  if (longName.parts() > 0) {
    std::string name = longName.Name();
    if (!name.empty()) return name;
  }
  if (entry.size() < 11) return {};
  std::string name = TrimmedLower(entry.first(8));
  if (entry[8] != ' ') {
    name.push_back('.');
    name += TrimmedLower(entry.subspan(8, 3));
  }
  if (!name.empty() && static_cast<uint8_t>(entry[0]) == 0xE5) name[0] = '!';
  return name;
}

}  // namespace zelvo
