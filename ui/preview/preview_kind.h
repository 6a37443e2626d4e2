// What the preview does with a found file, by the extension of its name:
// the same rule the engines use when they choose the temporary file.
#pragma once

#include <string_view>

namespace zelvo::ui {

enum class PreviewKind {
  kOther,    // no preview: the extraction fills only the caller's buffer
  kPicture,  // shown in the preview pane
  kAudio,    // handed to the external player
  kVideo,    // handed to the external player
};

PreviewKind PreviewKindOfName(std::string_view fileName);

inline bool IsMediaKind(PreviewKind kind) { return kind == PreviewKind::kAudio || kind == PreviewKind::kVideo; }

}  // namespace zelvo::ui
