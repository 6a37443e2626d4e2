// The picture a listing shows for a found file or folder, by its category.
#pragma once

#include <string>
#include <string_view>

namespace zelvo {

// "FileIcon\<picture>" for a bare lower-case extension ("folder" and "file"
// are passed for folders and names without a dot); `good` is the record's
// state, picking the "_error" picture when clear.
std::string IconNameOfFileName(std::string_view extension, bool good);

}  // namespace zelvo
