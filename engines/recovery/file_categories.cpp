#include "engines/recovery/file_categories.h"
#include "shell/ascii_case.h"

#include <cstdint>

namespace zelvo {
std::string LowercaseExtension(std::string_view fileName) {
  const size_t dot = fileName.rfind('.');
  if (dot == std::string_view::npos) return {};
  return LowerAsciiCopy(fileName.substr(dot + 1));
}

std::string_view CategoryOfFileName(std::string_view fileName) {
  const size_t dot = fileName.rfind('.');
  if (dot == std::string_view::npos) return "others";
  const std::string dotted = LowerAsciiCopy(fileName.substr(dot));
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
