// Raw images made of sample files laid at sector-aligned offsets with
// pseudo-random gaps between them. Header-only so that benchmarks can use
// it without the test libraries.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace zelvo::test {

struct SampleFile {
  std::string name;
  std::vector<uint8_t> bytes;
};

inline std::vector<uint8_t> SlurpFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct PlacedSample {
  size_t sample = 0;         // index into the samples
  uint64_t startSector = 0;  // where its first byte lies
};

struct SampleImage {
  std::vector<uint8_t> bytes;
  std::vector<PlacedSample> placed;
};

// Lays the samples in order, each from a sector start, the rest of its last
// sector zero, followed by 0 to `maxGapSectors` sectors of random bytes.
inline SampleImage LayOutSamples(const std::vector<SampleFile>& samples, uint32_t seed, uint32_t maxGapSectors,
                                 uint32_t sectorSize = 512) {
  SampleImage image;
  std::mt19937 random(seed);
  for (size_t i = 0; i < samples.size(); ++i) {
    image.placed.push_back({i, image.bytes.size() / sectorSize});
    const std::vector<uint8_t>& bytes = samples[i].bytes;
    image.bytes.insert(image.bytes.end(), bytes.begin(), bytes.end());
    image.bytes.resize((image.bytes.size() + sectorSize - 1) / sectorSize * sectorSize, 0);
    const uint32_t gap = maxGapSectors == 0 ? 0 : random() % (maxGapSectors + 1);
    for (size_t k = 0; k < static_cast<size_t>(gap) * sectorSize; ++k) {
      image.bytes.push_back(static_cast<uint8_t>(random()));
    }
  }
  return image;
}

}  // namespace zelvo::test
