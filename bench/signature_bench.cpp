// Throughput of header detection, the step every sector of a deep scan goes
// through: over 1 GiB that matches nothing, and over an image full of media
// files (the sample files repeated), in memory. With ZELVO_BENCH_IMAGE set,
// also over that file read through the medium layer, to compare with a
// plain sequential read of it (bench/signature_vs_cat.sh).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <vector>

#include "engines/carving/signature_catalogue.h"
#include "storage/medium.h"
#include "storage/sector_source.h"
#include "tests/support/sample_image.h"

namespace zelvo {
namespace {

constexpr size_t kSector = 512;

// 1 GiB of bytes that start no known file: random sectors, cheap to make.
const std::vector<uint8_t>& NonMatchingStream() {
  static const std::vector<uint8_t> bytes = [] {
    std::vector<uint8_t> out(size_t{1} << 30);
    uint64_t state = 0x9E3779B97F4A7C15ull;
    auto* words = reinterpret_cast<uint64_t*>(out.data());
    for (size_t i = 0; i < out.size() / 8; ++i) {
      state ^= state << 13, state ^= state >> 7, state ^= state << 17;
      words[i] = state;
    }
    return out;
  }();
  return bytes;
}

std::filesystem::path SamplesDir() {
  if (const char* dir = std::getenv("ZELVO_SAMPLES_DIR")) return dir;
  return std::filesystem::path(__FILE__).parent_path().parent_path() / "tests/samples/files";
}

// The sample files laid out again and again with small gaps, to 256 MiB.
const std::vector<uint8_t>& MediaImage() {
  static const std::vector<uint8_t> bytes = [] {
    std::vector<test::SampleFile> samples;
    for (const auto& entry : std::filesystem::directory_iterator(SamplesDir())) {
      samples.push_back({entry.path().filename().string(), test::SlurpFile(entry.path())});
    }
    std::vector<uint8_t> out;
    for (uint32_t seed = 1; out.size() < (size_t{256} << 20) && !samples.empty(); ++seed) {
      const test::SampleImage image = test::LayOutSamples(samples, seed, 4);
      out.insert(out.end(), image.bytes.begin(), image.bytes.end());
    }
    return out;
  }();
  return bytes;
}

std::unique_ptr<CSectorSource> SourceOver(const std::vector<uint8_t>& bytes) {
  auto source = std::make_unique<CSectorSource>();
  OpenMediumSource(*source, std::make_shared<MemoryMedium>(bytes));
  return source;
}

// Identifies every sector as a carving sweep does, skipping the sectors of
// each file found. Returns the number of files.
uint64_t Sweep(CSectorSource& source, const uint8_t* bytes, uint64_t firstSector, uint64_t sectors) {
  uint64_t files = 0;
  for (uint64_t i = 0; i < sectors;) {
    IdentifiedFile file;
    const uint64_t sector = firstSector + i;
    if (IdentifyHeaderSector(kSector, source, bytes + i * kSector, kSector, sector, 0, source.totalSectors, -1,
                             files, file) == kSuccess) {
      ++files;
      i += std::max<uint64_t>(1, (file.length + kSector - 1) / kSector);
    } else {
      ++i;
    }
  }
  return files;
}

void BM_DetectFileType_NonMatching(benchmark::State& state) {
  const std::vector<uint8_t>& bytes = NonMatchingStream();
  uint64_t matches = 0;
  for (auto _ : state) {
    for (size_t at = 0; at < bytes.size(); at += kSector) {
      matches += DetectFileType(bytes.data() + at, kSector) != kNoFileType;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
  state.counters["matches"] = static_cast<double>(matches);
}
BENCHMARK(BM_DetectFileType_NonMatching)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_DetectFileTypeByTableWalk_NonMatching(benchmark::State& state) {
  const std::vector<uint8_t>& bytes = NonMatchingStream();
  for (auto _ : state) {
    for (size_t at = 0; at < bytes.size(); at += kSector) {
      benchmark::DoNotOptimize(DetectFileTypeByTableWalk(bytes.data() + at, kSector));
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_DetectFileTypeByTableWalk_NonMatching)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_IdentifyHeaderSector_NonMatching(benchmark::State& state) {
  const std::vector<uint8_t>& bytes = NonMatchingStream();
  auto source = SourceOver(bytes);
  uint64_t files = 0;
  for (auto _ : state) files += Sweep(*source, bytes.data(), 0, bytes.size() / kSector);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
  state.counters["files"] = static_cast<double>(files);
}
BENCHMARK(BM_IdentifyHeaderSector_NonMatching)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_IdentifyHeaderSector_MediaImage(benchmark::State& state) {
  const std::vector<uint8_t>& bytes = MediaImage();
  auto source = SourceOver(bytes);
  uint64_t files = 0;
  for (auto _ : state) {
    ClearTransportStreamRanges();
    files = Sweep(*source, bytes.data(), 0, bytes.size() / kSector);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
  state.counters["files"] = static_cast<double>(files);
  state.counters["MiB"] = static_cast<double>(bytes.size() >> 20);
}
BENCHMARK(BM_IdentifyHeaderSector_MediaImage)->Unit(benchmark::kMillisecond)->MinTime(2);

// The file named by ZELVO_BENCH_IMAGE, read in 64 KiB pieces through the
// medium layer and swept.
void BM_ReadAndIdentify_ImageFile(benchmark::State& state) {
  const char* path = std::getenv("ZELVO_BENCH_IMAGE");
  if (path == nullptr) {
    state.SkipWithError("ZELVO_BENCH_IMAGE is not set");
    return;
  }
  CSectorSource source;
  if (OpenImageSource(source, path) != kSuccess) {
    state.SkipWithError("cannot open ZELVO_BENCH_IMAGE");
    return;
  }
  constexpr uint32_t kPieceSectors = 128;
  std::vector<uint8_t> piece(kPieceSectors * kSector);
  uint64_t files = 0;
  for (auto _ : state) {
    ClearTransportStreamRanges();
    for (uint64_t sector = 0; sector < source.totalSectors; sector += kPieceSectors) {
      const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(kPieceSectors, source.totalSectors - sector));
      uint32_t read = 0;
      ReadSectors(source, static_cast<int32_t>(count), sector, kSector, piece.data(), read);
      // A file found skips its sectors within this piece only.
      files += Sweep(source, piece.data(), sector, read);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * source.totalSectors * kSector));
  state.counters["files"] = static_cast<double>(files);
}
BENCHMARK(BM_ReadAndIdentify_ImageFile)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace
}  // namespace zelvo

BENCHMARK_MAIN();
