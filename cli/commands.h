// The zelvo command line: one function per verb, dispatched by RunCommandLine.
#pragma once

#include <string>
#include <vector>

namespace zelvo::cli {

// Runs `zelvo VERB ...`; returns the process exit code.
int RunCommandLine(int argc, char** argv);

int RunInfo(const std::vector<std::string>& args);
int RunMedia(const std::vector<std::string>& args);
int RunImage(const std::vector<std::string>& args);
int RunScan(const std::vector<std::string>& args);
int RunRecover(const std::vector<std::string>& args);
int RunRepair(const std::vector<std::string>& args);

}  // namespace zelvo::cli
