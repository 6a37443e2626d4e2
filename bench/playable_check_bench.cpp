// The playable check of recovered clips beside the copy that made them:
// for each file, the time to copy it (read it and write it to a scratch
// file, as a recovery does) and the time of the sampled and of the full
// check, in one run on a hot cache; the ratios are what matters.
//
// Usage: playable_check_bench FILE...
// Prints one line per file and a total: bytes, copy s, sampled s, full s,
// sampled/copy, full/copy, and the verdicts.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engines/recovery/playable_check.h"

namespace {

double Seconds(const std::chrono::steady_clock::time_point& start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double CopyOnce(const std::filesystem::path& from, const std::filesystem::path& to) {
  const auto start = std::chrono::steady_clock::now();
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  std::vector<char> buffer(1 << 20);
  while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
    out.write(buffer.data(), in.gcount());
  }
  out.flush();
  return Seconds(start);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: playable_check_bench FILE...\n");
    return 2;
  }
  const std::filesystem::path scratch = std::filesystem::temp_directory_path() / "playable-check-bench.copy";
  double copyTotal = 0, sampledTotal = 0, fullTotal = 0;
  std::printf("%-40s %12s %9s %9s %9s %8s %8s  verdicts\n", "file", "bytes", "copy_s", "sampled_s", "full_s",
              "smp/copy", "full/cp");
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path file = argv[i];
    const double copy = CopyOnce(file, scratch);
    auto start = std::chrono::steady_clock::now();
    const zelvo::PlayableVerdict sampled = zelvo::CheckPlayable(file, zelvo::VerifyDepth::kSampled);
    const double sampledS = Seconds(start);
    start = std::chrono::steady_clock::now();
    const zelvo::PlayableVerdict full = zelvo::CheckPlayable(file, zelvo::VerifyDepth::kFull);
    const double fullS = Seconds(start);
    copyTotal += copy;
    sampledTotal += sampledS;
    fullTotal += fullS;
    std::error_code ec;
    std::printf("%-40s %12llu %9.3f %9.3f %9.3f %8.2f %8.2f  %s/%s\n", file.filename().string().c_str(),
                static_cast<unsigned long long>(std::filesystem::file_size(file, ec)), copy, sampledS, fullS,
                copy > 0 ? sampledS / copy : 0, copy > 0 ? fullS / copy : 0,
                std::string(zelvo::PlayableVerdictName(sampled)).c_str(),
                std::string(zelvo::PlayableVerdictName(full)).c_str());
  }
  std::printf("%-40s %12s %9.3f %9.3f %9.3f %8.2f %8.2f\n", "total", "", copyTotal, sampledTotal, fullTotal,
              copyTotal > 0 ? sampledTotal / copyTotal : 0, copyTotal > 0 ? fullTotal / copyTotal : 0);
  std::filesystem::remove(scratch);
  return 0;
}
