// Planning deleted FAT/exFAT files whose allocation records are gone, at
// the scale of large cards, on made-up data areas (no image is written):
//
// - LocateMoov: the moov search of a clip whose moov is at its end, on a
//   128 GiB layout (FAT32 with 32 KiB clusters, exFAT with 128 KiB) that is
//   free apart from the clip, beside walking the whole area's allocation
//   order once (what the search did for every clip before it was bounded).
//   Counters: clusters asked whether they are free, reads.
// - PlanFiles/N: N deleted files of four clusters in the holes between
//   live ones, one index of their claims and one plan per file; the time
//   per file stays flat as N grows. EveryOtherFileList/N is the list of
//   every other file's claim built per file, the cost the index replaced.
//
// Needs ffmpeg for the clip (about 8 MiB, more than the head the moov
// search reads first). Run: build/bench/deleted_plan_bench
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engines/api/found_file_record.h"
#include "engines/recovery/cluster_continuation.h"
#include "engines/recovery/deleted_file_plan.h"
#include "engines/recovery/mp4_reassembly.h"

namespace {

namespace fs = std::filesystem;
using namespace zelvo;

const std::vector<uint8_t>& Clip() {
  static const std::vector<uint8_t> bytes = [] {
    const fs::path path = fs::temp_directory_path() / ("zelvo-plan-bench-" + std::to_string(::getpid()) + ".mp4");
    const std::string command =
        "ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=640x480:rate=25 -t 20 -c:v libx264 "
        "-preset ultrafast -g 12 -pix_fmt yuv420p '" +
        path.string() + "'";
    if (std::system(command.c_str()) != 0) return std::vector<uint8_t>();
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fs::remove(path);
    return data;
  }();
  return bytes;
}

// `count` clusters of `clusterBytes`, all free; the clip lies from cluster
// `at` on, with `gap` free clusters of zeros after its first half (a file
// it was written around, deleted since: the plain continuation takes them
// and misplaces the moov); the rest reads as zeros. Counts what is asked.
struct SparseArea {
  uint32_t count, clusterBytes, at, gap = 0;
  mutable uint64_t freeAsked = 0, reads = 0;

  ClusterSpace Space() const {
    ClusterSpace space;
    space.count = count;
    space.clusterBytes = clusterBytes;
    space.isFree = [this](uint32_t) { return ++freeAsked, true; };
    space.read = [this](uint32_t cluster, uint32_t offset, uint8_t* out, size_t length) {
      ++reads;
      std::memset(out, 0, length);
      const std::vector<uint8_t>& clip = Clip();
      const uint32_t half = static_cast<uint32_t>(clip.size() / clusterBytes / 2);
      if (cluster < at || (cluster >= at + half && cluster < at + half + gap)) return true;
      const uint32_t piece = cluster >= at + half + gap ? cluster - at - gap : cluster - at;
      const uint64_t from = uint64_t{piece} * clusterBytes + offset;
      if (from < clip.size()) {
        std::memcpy(out, clip.data() + from, std::min<uint64_t>(length, clip.size() - from));
      }
      return true;
    };
    return space;
  }
};

void LocateMoov(benchmark::State& state, uint32_t clusterBytes, uint32_t gap) {
  if (Clip().empty()) return state.SkipWithError("ffmpeg could not make the clip");
  const uint64_t volumeBytes = 128ull << 30;
  SparseArea area{static_cast<uint32_t>(volumeBytes / clusterBytes), clusterBytes, 1000, gap};
  const ClusterSpace space = area.Space();
  ContinuationRequest request;
  request.firstCluster = area.at;
  request.size = Clip().size();
  for (auto _ : state) {
    std::string why;
    auto checker = LocateMp4Checker(space, request, why);
    if (!checker) return state.SkipWithError(("no moov: " + why).c_str());
    benchmark::DoNotOptimize(checker);
  }
  state.counters["free asked"] =
      benchmark::Counter(static_cast<double>(area.freeAsked), benchmark::Counter::kAvgIterations);
  state.counters["reads"] = benchmark::Counter(static_cast<double>(area.reads), benchmark::Counter::kAvgIterations);
}

void WholeOrder(benchmark::State& state, uint32_t clusterBytes) {
  SparseArea area{static_cast<uint32_t>((128ull << 30) / clusterBytes), clusterBytes, 1000};
  const ClusterSpace space = area.Space();
  for (auto _ : state) benchmark::DoNotOptimize(AllocationOrder(space, area.at).size());
  state.counters["free asked"] =
      benchmark::Counter(static_cast<double>(area.freeAsked), benchmark::Counter::kAvgIterations);
}

BENCHMARK_CAPTURE(LocateMoov, Fat32_32KiB_planned, 32 << 10, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LocateMoov, Fat32_32KiB_searched, 32 << 10, 16)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(WholeOrder, Fat32_32KiB, 32 << 10)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LocateMoov, Exfat_128KiB_planned, 128 << 10, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LocateMoov, Exfat_128KiB_searched, 128 << 10, 16)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(WholeOrder, Exfat_128KiB, 128 << 10)->Unit(benchmark::kMillisecond);

// N files of 4 clusters at 8k + 2, live clusters between them.
struct Holes {
  uint32_t files;
  ClusterSpace Space() const {
    ClusterSpace space;
    space.count = files * 8 + 64;
    space.clusterBytes = 4096;
    space.isFree = [](uint32_t c) { return (c - 2) % 8 < 4; };
    space.read = [](uint32_t, uint32_t, uint8_t* out, size_t length) { return std::memset(out, 0, length), true; };
    return space;
  }
  std::vector<DeletedFileSpan> Spans() const {
    std::vector<DeletedFileSpan> spans;
    for (uint32_t i = 0; i < files; ++i) spans.push_back({i + 1, 2 + 8 * i, 4 * 4096, false});
    return spans;
  }
};

void PlanFiles(benchmark::State& state) {
  const Holes holes{static_cast<uint32_t>(state.range(0))};
  const ClusterSpace space = holes.Space();
  const std::vector<DeletedFileSpan> spans = holes.Spans();
  for (auto _ : state) {
    const ClaimIndex claims = IndexClaims(space, spans);
    for (const DeletedFileSpan& span : spans) {
      FoundFileRecord record = EmptyRecord();
      record.recordId = span.recordId;
      record.firstCluster = span.firstCluster;
      record.size = span.size;
      record.SetName("FILE.BIN");
      benchmark::DoNotOptimize(PlanDeletedFile(space, record, &claims).clusters.size());
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void EveryOtherFileList(benchmark::State& state) {
  const Holes holes{static_cast<uint32_t>(state.range(0))};
  const std::vector<DeletedFileSpan> spans = holes.Spans();
  for (auto _ : state) {
    for (const DeletedFileSpan& span : spans) {
      std::vector<ClaimedRun> claims;
      for (const DeletedFileSpan& other : spans) {
        if (other.recordId != span.recordId) claims.push_back({other.firstCluster, 4, false, other.recordId});
      }
      benchmark::DoNotOptimize(claims.data());
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

BENCHMARK(PlanFiles)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(EveryOtherFileList)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
