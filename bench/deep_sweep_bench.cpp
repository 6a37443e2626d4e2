// One deep scan of an image, without listing what it found: the sweep's own
// time and peak memory. Used by deep_scan_bench.sh to show memory staying
// flat as the medium grows.
//
// Usage: deep_sweep_bench IMAGE [THREADS]   (scan logs go to a scratch data
// folder; THREADS reading threads, 0 for the serial sweep, default one per
// processor this process may run on)
// Prints: seconds, MB/s, files found, peak resident KiB.
#include <stdlib.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "engines/api/engine_factory.h"
#include "engines/deep/deep_coordinator.h"

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: deep_sweep_bench IMAGE [THREADS]\n");
    return 2;
  }
  char scratch[] = "/tmp/deep-sweep-XXXXXX";
  if (::mkdtemp(scratch) == nullptr) return 1;
  ::setenv("XDG_DATA_HOME", scratch, 1);
  const std::filesystem::path image = argv[1];
  const auto start = std::chrono::steady_clock::now();
  auto engine = zelvo::CreateEngineForImage(image, 'Z', zelvo::ScanKind::kDeep);
  if (!engine) {
    std::fprintf(stderr, "deep_sweep_bench: cannot open %s\n", argv[1]);
    return 1;
  }
  if (argc == 3) {
    if (auto* deep = dynamic_cast<zelvo::CProfessionalRecovery*>(engine.get())) {
      deep->SetSweepThreads(static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)));
    }
  }
  const int32_t result = engine->Scan(std::nullopt);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const uint64_t found = engine->GetFoundCount();
  engine.reset();
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  std::error_code ignored;
  std::filesystem::remove_all(scratch, ignored);
  const double megabytes = static_cast<double>(std::filesystem::file_size(image)) / (1 << 20);
  std::printf("%.3f %.0f %llu %ld\n", seconds, seconds > 0 ? megabytes / seconds : 0.0,
              static_cast<unsigned long long>(found), usage.ru_maxrss);
  return result == 0 ? 0 : 1;
}
