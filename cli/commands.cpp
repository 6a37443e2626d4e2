/*
 * Turns the program's arguments into one call of a verb's handler and returns what that handler
 * returns as the exit code. Help and version requests are answered first, so neither reaches the
 * table of verbs. A missing or unknown verb prints the usage text and gives exit code 2, which
 * scripts can tell from the 0 of a help request.
 */
#include "cli/commands.h"

#include <cstdio>
#include <cstring>
#include <map>

namespace zelvo::cli {
namespace {

void PrintUsage() {
  std::fprintf(stderr,
               "usage: zelvo VERB [ARGS]   (zelvo VERB --help tells more)\n"
               "  info TARGET [--json]  the partition table of an image or device, or its file system\n"
               "  media [--json] [IMAGE ...]  list the disks and volumes that can be scanned\n"
               "  image SOURCE --out FILE.img [--retries N] [--read-timeout SECONDS] [--force]\n"
               "                 copy a disk, volume, partition or image into an image file\n"
               "  scan TARGET [--partition N] [--deep [--resume | --restart]] [--json]\n"
               "                 list the deleted files found on an image, disk or partition\n"
               "  recover TARGET --to DIR [--partition N] [--deep [--resume | --restart]]\n"
               "                 [--types LIST] [--ext LIST] [--id N ...] [--json] [--force]\n"
               "                 [--min-size SIZE] [--max-size SIZE] [--after DAY] [--before DAY] [--name GLOB]\n"
               "                 [--file-state LIST] [--deleted-only] [--keep-paths] [--skip-existing]\n"
               "                 recover found files into DIR's category folders (or their found tree)\n"
               "  repair BROKEN [--reference GOOD] --out FIXED [--no-check]\n"
               "                 rebuild the lost index of a video that will not play\n"
               "  TARGET, SOURCE: a number from `zelvo media`, diskN, a device node or an image file;\n"
               "                 TARGET@N (or --partition N) is partition N of its table\n"
               "  --deep         also sweep the free space: rebuild formatted volumes, carve files\n"
               "  --version      print the program's version\n");
}

}  // namespace

int RunCommandLine(int argc, char** argv) {
  // The count is tested first, so argv[1] is compared only when an argument was given.
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    PrintUsage();
    // A bare call is a usage error, while asking for help succeeds, though both print the same
    // text to stderr.
    return argc < 2 ? 2 : 0;
  }
  if (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-V") == 0) {
    std::printf("zelvo %s\n", ZELVO_VERSION);
    return 0;
  }
  const std::string verb = argv[1];
  // Handlers see only what follows the verb: "zelvo scan disk2 --deep" passes {"disk2", "--deep"},
  // and a verb alone passes an empty list.
  std::vector<std::string> args(argv + 2, argv + argc);
  using Handler = int (*)(const std::vector<std::string>&);
  // A new verb needs an entry here and its own lines in PrintUsage, as the two are not linked.
  static const std::map<std::string, Handler> kVerbs = {{"info", RunInfo},   {"media", RunMedia},
                                                        {"image", RunImage}, {"scan", RunScan},
                                                        {"recover", RunRecover}, {"repair", RunRepair}};
  const auto found = kVerbs.find(verb);
  if (found == kVerbs.end()) {
    std::fprintf(stderr, "zelvo: unknown verb '%s'\n", verb.c_str());
    PrintUsage();
    return 2;
  }
  return found->second(args);
}

}  // namespace zelvo::cli
