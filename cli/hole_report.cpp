/*
 * Prints one stderr line with the number and total size of an image's unread areas, and nothing
 * when there are none.
 */
#include "cli/hole_report.h"

#include <cstdio>

#include "shell/text_format.h"

namespace zelvo::cli {

void ReportHoles(const ImageHoles& holes, const char* command) {
  if (holes.empty()) return;
  std::fprintf(stderr, "%s: the image has %zu unread areas (%s, zeros; its .map says where): files on them are "
               "listed as damaged\n", command, holes.holes.size(), FormatSize(static_cast<int64_t>(holes.bytes())).c_str());
}

}  // namespace zelvo::cli
