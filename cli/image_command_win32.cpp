// Making images (with the rescue passes and their map) is built on Linux
// only so far; on Windows the verb says so.
#include <cstdio>

#include "cli/commands.h"

namespace zelvo::cli {

int RunImage(const std::vector<std::string>&) {
  std::fprintf(stderr, "zelvo: image is not available in the Windows build yet\n");
  return 2;
}

}  // namespace zelvo::cli
