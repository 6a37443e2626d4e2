// The result store under scan-sized loads: appending a million records and
// listing a folder of 100,000. Memory is reported as the resident set while
// the store is full and as the process peak, so that runs with 100k and 1M
// records can be compared: records live in the file, not in memory.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engines/store/result_store.h"

namespace {

namespace fs = std::filesystem;

class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (fs::temp_directory_path() / "zelvo-store-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

double ResidentMiB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double PeakResidentMiB() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

// A file record of a scan: one folder per 1,000 files, like a full card.
void FillRecord(zelvo::FoundFileRecord& r, uint32_t i) {
  r.engineKind = static_cast<uint32_t>(zelvo::EngineKind::kCarved);
  r.state = 1;
  r.firstCluster = i;
  r.clusterBytes = zelvo::kCarvedClusterBytes;
  r.size = 4096ull * (i % 977 + 1);
  r.location = 2048ull + 8ull * i;
  char name[32];
  std::snprintf(name, sizeof name, "File%07u.mp4", i);
  r.SetName(name);
}

void AppendRecords(benchmark::State& state, bool fileInFolders) {
  const auto records = static_cast<uint32_t>(state.range(0));
  double residentGrowth = 0;
  for (auto _ : state) {
    ScratchFolder folder;
    zelvo::CScanResultStore store;
    if (store.OpenIn(folder.path(), "File_Type_0_bench") != 0) state.SkipWithError("open failed");
    const double before = ResidentMiB();
    for (uint32_t i = 0; i < records; ++i) {
      zelvo::FoundFileRecord* r = store.AppendRecord();
      FillRecord(*r, i);
      if (fileInFolders) store.AddToFolder(i / 1000, 1, r->recordId, 0, nullptr);
    }
    if (store.Flush() != 0) state.SkipWithError("flush failed");
    residentGrowth = std::max(residentGrowth, ResidentMiB() - before);
    store.Close();
  }
  state.counters["records_per_s"] = benchmark::Counter(records, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["rss_growth_MiB"] = residentGrowth;
  state.counters["peak_rss_MiB"] = PeakResidentMiB();
}

// Records only: the store's own memory, independent of the record count.
void BM_AppendRecords(benchmark::State& state) { AppendRecords(state, false); }
// Records filed in folders: the in-memory folder map costs one id per record.
void BM_AppendAndFileRecords(benchmark::State& state) { AppendRecords(state, true); }

// The baseline the buffer is measured against: one write per record.
void BM_UnbufferedWriteBaseline(benchmark::State& state) {
  const auto records = static_cast<uint32_t>(state.range(0));
  for (auto _ : state) {
    ScratchFolder folder;
    const int fd = ::open((folder.path() / "log").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    zelvo::FoundFileRecord r = zelvo::EmptyRecord();
    for (uint32_t i = 0; i < records; ++i) {
      FillRecord(r, i);
      r.recordId = i + 1;
      if (::write(fd, &r, sizeof r) != static_cast<ssize_t>(sizeof r)) state.SkipWithError("write failed");
    }
    ::close(fd);
  }
  state.counters["records_per_s"] = benchmark::Counter(records, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_ListFolder(benchmark::State& state) {
  const auto records = static_cast<uint32_t>(state.range(0));
  ScratchFolder folder;
  zelvo::CScanResultStore store;
  if (store.OpenIn(folder.path(), "Fast_0_bench") != 0) state.SkipWithError("open failed");
  for (uint32_t i = 0; i < records; ++i) {
    zelvo::FoundFileRecord* r = store.AppendRecord();
    FillRecord(*r, records - i);  // reverse name order, so the sort has work
    store.AddToFolder(2, 0, r->recordId, 0, nullptr);
  }
  store.Flush();
  size_t listed = 0;
  for (auto _ : state) {
    std::vector<zelvo::FoundFileRecord> out;
    if (store.ListFolder(2, 0, out) != 0) state.SkipWithError("list failed");
    listed = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  if (listed != records) state.SkipWithError("listing incomplete");
  state.counters["records_per_s"] = benchmark::Counter(records, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["peak_rss_MiB"] = PeakResidentMiB();
}

// The folder path of every record, as a listing asks for it: 1,000
// folders of 1,000 files each, two levels deep. Linear in the records when
// the folder lookup goes by key.
void BM_FolderChainOfEveryRecord(benchmark::State& state) {
  const auto records = static_cast<uint32_t>(state.range(0));
  ScratchFolder folder;
  zelvo::CScanResultStore store;
  if (store.OpenIn(folder.path(), "Pro_Fat_0_bench") != 0) state.SkipWithError("open failed");
  const uint32_t folders = std::max<uint32_t>(records / 1000, 1);
  const zelvo::FoundFileRecord* top = store.AppendRecord();
  const uint32_t topId = top->recordId;
  store.AddToFolder(0, 0, topId, 1, "Top");
  for (uint32_t f = 0; f < folders; ++f) {
    zelvo::FoundFileRecord* r = store.AppendRecord();
    r->isFolder = 1;
    r->firstCluster = 10 + f;
    store.AddToFolder(1, 1, r->recordId, 10 + f, ("Folder" + std::to_string(f)).c_str());
  }
  for (uint32_t i = 0; i < records; ++i) {
    zelvo::FoundFileRecord* r = store.AppendRecord();
    FillRecord(*r, i);
    store.AddToFolder(10 + i % folders, 2, r->recordId, 0, nullptr);
  }
  store.Flush();
  const uint32_t first = folders + 2;
  for (auto _ : state) {
    std::vector<zelvo::FoundFileRecord> chain;
    zelvo::FoundFileRecord record = zelvo::EmptyRecord();
    for (uint32_t id = first; id < first + records; ++id) {
      record.recordId = id;
      chain.clear();
      if (store.GetFolderChain(record, chain) != 0 || chain.size() != 2) state.SkipWithError("chain failed");
    }
  }
  state.counters["records_per_s"] = benchmark::Counter(records, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["peak_rss_MiB"] = PeakResidentMiB();
}

BENCHMARK(BM_AppendRecords)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_AppendAndFileRecords)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_UnbufferedWriteBaseline)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ListFolder)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_FolderChainOfEveryRecord)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
