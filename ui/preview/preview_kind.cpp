/*
 * Sorts a file name into a preview kind by looking up its extension in the engines' lists, audio
 * first, then video, then pictures.
 */
#include "ui/preview/preview_kind.h"

#include <string>

#include "engines/recovery/file_categories.h"

namespace zelvo::ui {

PreviewKind PreviewKindOfName(std::string_view fileName) {
  const std::string extension = LowercaseExtension(fileName);
  if (extension.empty()) return PreviewKind::kOther;
  // The closing bar forces a whole match: "mp" gives "*.mp|", which is not found inside "*.mp3|".
  const std::string pattern = "*." + extension + "|";
  if (kAudioExtensions.find(pattern) != std::string_view::npos) return PreviewKind::kAudio;
  if (kVideoExtensions.find(pattern) != std::string_view::npos) return PreviewKind::kVideo;
  if (kPhotoExtensions.find(pattern) != std::string_view::npos) return PreviewKind::kPicture;
  return PreviewKind::kOther;
}

}  // namespace zelvo::ui
