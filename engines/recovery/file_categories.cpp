#include "engines/recovery/file_categories.h"

#include <cstdint>

namespace zelvo {
namespace {

char LowerAsciiChar(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string LowercaseExtension(std::string_view fileName) {
  const size_t dot = fileName.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string extension(fileName.substr(dot + 1));
  for (char& c : extension) c = LowerAsciiChar(c);
  return extension;
}

std::string_view CategoryOfFileName(std::string_view fileName) {
  const size_t dot = fileName.rfind('.');
  if (dot == std::string_view::npos) return "others";
  std::string dotted(fileName.substr(dot));
  for (char& c : dotted) c = LowerAsciiChar(c);
  struct Category {
    std::string_view list;
    std::string_view name;
  };
  static constexpr Category kOrder[] = {{kPhotoExtensions, "photo"},
                                        {kAudioExtensions, "audio"},
                                        {kVideoExtensions, "video"},
                                        {kDocumentExtensions, "document"},
                                        {kArchiveExtensions, "archive"}};
  for (const Category& category : kOrder) {
    if (category.list.find(dotted) != std::string_view::npos) return category.name;
  }
  return "others";
}

bool IsDamagedPhoto(std::string_view fileName, uint32_t state) {
  if (state != kStateDamaged) return false;
  const std::string extension = LowercaseExtension(fileName);
  return !extension.empty() && kPhotoExtensions.find(extension) != std::string_view::npos;
}

}  // namespace zelvo
