#include <cstdio>

#include "cli/commands.h"

namespace zelvo::cli {

int RunInfo(const std::vector<std::string>& args) {
  if (args.size() != 1) {
    std::fprintf(stderr, "usage: zelvo info TARGET\n");
    return 2;
  }
  std::fprintf(stderr, "zelvo info: not built yet\n");
  return 1;
}

}  // namespace zelvo::cli
