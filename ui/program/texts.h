// Localised texts as Qt strings.
#pragma once

#include <QString>

#include "shell/language_manager.h"

namespace zelvo {

// The text of `key` in `section` ("Messages" by default) of the current language.
inline QString LocalText(const char* key, std::string_view section = "Messages") {
  return QString::fromStdString(GetLanguageManager().GetSection(section)[key]);
}

}  // namespace zelvo
