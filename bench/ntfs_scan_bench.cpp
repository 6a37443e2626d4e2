// Quick NTFS scan time on a real image: open through the engine factory,
// scan the whole MFT, rebuild the folders. The image comes from
// ZELVO_NTFS_BENCH_IMAGE (bench/ntfs_scan_bench.sh builds one with 100,000
// records and runs this next to the peers).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "engines/api/engine_factory.h"
#include "engines/api/recovery_engine.h"

namespace {

void BM_QuickNtfsScan(benchmark::State& state) {
  const char* image = std::getenv("ZELVO_NTFS_BENCH_IMAGE");
  if (image == nullptr || !std::filesystem::exists(image)) {
    state.SkipWithError("set ZELVO_NTFS_BENCH_IMAGE to an NTFS image");
    return;
  }
  // Scan logs go to a scratch data folder.
  char pattern[] = "/tmp/zelvo-bench-XXXXXX";
  const char* home = ::mkdtemp(pattern);
  if (home == nullptr) {
    state.SkipWithError("no scratch folder");
    return;
  }
  ::setenv("XDG_DATA_HOME", home, 1);
  uint64_t found = 0;
  for (auto _ : state) {
    auto engine = zelvo::CreateEngineForImage(image, 3, zelvo::ScanKind::kQuick);
    if (!engine || engine->Scan(std::nullopt) != 0) {
      state.SkipWithError("scan failed");
      break;
    }
    std::vector<zelvo::FoundFileRecord> root;
    engine->ListFolder(nullptr, 0, root);  // writes the store out
    found = engine->GetFoundCount();
  }
  state.counters["found"] = static_cast<double>(found);
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
}
BENCHMARK(BM_QuickNtfsScan)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
