/*
 * Builds a picture path from an extension: folders and "exe" are special cases, the category lists
 * decide the rest, and "default" is left when nothing matches.
 */
#include "engines/recovery/file_icons.h"

#include "engines/recovery/file_categories.h"

namespace zelvo {

std::string IconNameOfFileName(std::string_view extension, bool good) {
  std::string picture;
  // Folders have one picture, whatever `good` says.
  if (extension == "folder") {
    picture = "folder.png";
  } else {
    std::string base = "default";
    if (extension == "exe") {
      base = "exe";
    } else {
      const std::string dotted = "." + std::string(extension);
      struct Icon {
        std::string_view list;
        const char* name;
      };
      static constexpr Icon kOrder[] = {{kPhotoExtensions, "image"},
                                        {kAudioExtensions, "music"},
                                        {kDocumentExtensions, "doc"},
                                        {kVideoExtensions, "video"},
                                        {kArchiveExtensions, "zip"}};
      for (const Icon& icon : kOrder) {
        if (icon.list.find(dotted) != std::string_view::npos) {
          base = icon.name;
          break;
        }
      }
    }
    // A "pdf" that is not good gives "doc" plus "_error.png", so the result is
    // "FileIcon/doc_error.png".
    picture = base + (good ? ".png" : "_error.png");
  }
  return "FileIcon/" + picture;
}

}  // namespace zelvo
