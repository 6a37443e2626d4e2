/*
 * Sorts file names into categories by looking up the text after the last dot in the extension
 * lists, where the first list that matches wins.
 */
#include "engines/recovery/file_categories.h"
#include "shell/ascii_case.h"

#include <cstdint>

namespace zelvo {
std::string LowercaseExtension(std::string_view fileName) {
  const size_t dot = fileName.rfind('.');
  if (dot == std::string_view::npos) return {};
  return LowerAsciiCopy(fileName.substr(dot + 1));
}

bool ExtensionListed(std::string_view list, std::string_view extension) {
  if (extension.empty()) return false;
  // The leading "*." and closing "|" make the match exact: "jp" becomes "*.jp|", which is not
  // found inside "*.jpg|". The list texts must therefore end with "|", or their last entry would
  // never match.
  const std::string entry = "*." + LowerAsciiCopy(extension) + "|";
  return list.find(entry) != std::string_view::npos;
}

std::string_view CategoryOfFileName(std::string_view fileName) {
  const size_t dot = fileName.rfind('.');
  if (dot == std::string_view::npos) return "others";
  const std::string_view extension = fileName.substr(dot + 1);
  struct Category {
    std::string_view list;
    std::string_view name;
  };
  // The order matters for an extension in two lists: "rm" is in both audio and video, and comes
  // out as "audio".
  static constexpr Category kOrder[] = {{kPhotoExtensions, "photo"},
                                        {kAudioExtensions, "audio"},
                                        {kVideoExtensions, "video"},
                                        {kDocumentExtensions, "document"},
                                        {kArchiveExtensions, "archive"}};
  for (const Category& category : kOrder) {
    if (ExtensionListed(category.list, extension)) return category.name;
  }
  return "others";
}

bool IsDamagedPhoto(std::string_view fileName, uint32_t state) {
  if (state != kStateDamaged) return false;
  return ExtensionListed(kPhotoExtensions, LowercaseExtension(fileName));
}

}  // namespace zelvo
