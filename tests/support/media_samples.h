// Small media files made at test time with ImageMagick and ffmpeg, and raw
// images that hold them at sector-aligned offsets with random bytes between,
// as a medium whose file system is gone would.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zelvo::test {

struct MediaSample {
  std::string extension;  // the canonical extension the catalogue gives it
  std::filesystem::path path;
  std::vector<uint8_t> bytes;
  bool exactLength = false;  // the kind's length rule measures the file exactly
};

// Why the samples cannot be made here ("" when they can).
std::string MediaToolsUnavailable();

// One sample of each kind the tools write, made once per test program into
// a folder that lives as long as the program. Fails the current test when a
// tool fails.
const std::vector<MediaSample>& MediaSamples();

struct PlacedFile {
  const MediaSample* sample = nullptr;
  uint64_t sector = 0;  // first sector in the image
};

// Lays `samples` into `image` from byte `areaOffset` on: each starts on a
// 512-byte sector, its last sector is zero-filled, and 1-`maxGapSectors`
// sectors of random bytes follow it. Returns where each one went.
std::vector<PlacedFile> LaySamples(std::vector<uint8_t>& image, uint64_t areaOffset,
                                   const std::vector<const MediaSample*>& samples, uint32_t seed,
                                   uint32_t maxGapSectors = 24);

// The length the carving engine's structure walk gives `bytes` laid at the
// start of a medium of their own (followed by `tail`, padded to a sector).
uint64_t StructureLengthAtStart(int32_t typeId, std::vector<uint8_t> bytes, const std::vector<uint8_t>& tail = {});

// The sample of `extension`; fails the current test when there is none.
const MediaSample& SampleOf(const std::string& extension);

// A camera card's folders and media files: a path inside the volume and the
// sample it holds.
struct CardFile {
  std::string path;  // "/DCIM/100MEDIA/IMG_0001.JPG"
  std::string sample;
};
const std::vector<CardFile>& CardFiles();
// Writes CardFiles() under the folder `root` (a mounted volume), folders made.
void WriteCardFilesUnder(const std::filesystem::path& root);

}  // namespace zelvo::test
