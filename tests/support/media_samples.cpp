/*
 * Runs convert and ffmpeg to make one small file per recipe, keeps the bytes in memory, and builds
 * raw images and card folders from them. MediaSamples fills a static list on its first call;
 * SampleOf searches that list and WriteCardFilesUnder copies files out of it. LaySamples stores
 * the caller's sample pointers in its result, so the samples must outlive that result.
 */
#include "tests/support/media_samples.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "engines/carving/container_length.h"
#include "storage/medium.h"
#include "tests/support/test_support.h"

namespace zelvo::test {
namespace {

struct Recipe {
  const char* extension;
  bool exactLength;
  std::vector<std::string> command;  // "OUT" is replaced by the output path
};

const std::vector<Recipe>& Recipes() {
  static const std::vector<Recipe> kRecipes = {
      {"jpg", true, {"convert", "-size", "160x120", "plasma:fractal", "-quality", "85", "OUT"}},
      {"png", true, {"convert", "-size", "96x64", "gradient:red-blue", "OUT"}},
      {"gif", true, {"convert", "-size", "64x48", "plasma:", "OUT"}},
      {"bmp", true, {"convert", "-size", "50x30", "gradient:green-yellow", "BMP3:OUT"}},
      {"wav", true,
       {"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=0.5", "-ac", "1", "-ar",
        "8000", "OUT"}},
      {"avi", true,
       {"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1", "-c:v",
        "mpeg4", "OUT"}},
      {"mp3", true,
       {"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "sine=duration=1", "-c:a", "libmp3lame", "-b:a", "32k",
        "-id3v2_version", "3", "-write_id3v1", "1", "-metadata", "title=sample", "OUT"}},
      {"wmv", true,
       {"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1", "-c:v",
        "wmv2", "-f", "asf", "OUT"}},
      {"mpeg", true,
       {"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=1", "-c:v",
        "mpeg1video", "-f", "mpeg", "OUT"}},
      {"mp4", true,
       {"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1", "-c:v",
        "mpeg4", "-f", "mp4", "OUT"}},
      {"mkv", true,
       {"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1", "-c:v",
        "mpeg4", "-f", "matroska", "OUT"}},
  };
  return kRecipes;
}

}  // namespace

// Checks in list order and names the first missing tool, so "needs convert" does not mean that
// ffmpeg is there.
std::string MediaToolsUnavailable() {
  for (const char* tool : {"convert", "ffmpeg"}) {
    if (!HaveTool(tool)) return std::string("needs ") + tool;
  }
  return {};
}

const std::vector<MediaSample>& MediaSamples() {
  static std::unique_ptr<TempDir> folder;
  static std::vector<MediaSample> samples;
  // A non-empty list marks the samples as made, so the tools run on the first call and later calls
  // return the same references.
  if (!samples.empty()) return samples;
  folder = std::make_unique<TempDir>();
  for (const Recipe& recipe : Recipes()) {
    MediaSample sample;
    sample.extension = recipe.extension;
    sample.exactLength = recipe.exactLength;
    sample.path = *folder / (std::string("sample.") + recipe.extension);
    // A copy, because the recipes are shared and const while the output path is filled in here.
    std::vector<std::string> command = recipe.command;
    for (std::string& word : command) {
      // Replaces "OUT" inside a word as well, so "BMP3:OUT" keeps its format prefix and becomes
      // "BMP3:" followed by the path.
      if (const size_t at = word.find("OUT"); at != std::string::npos) word.replace(at, 3, sample.path.string());
    }
    // A tool failure is recorded without stopping the loop. The sample is still added, with empty
    // bytes if no file was written.
    RunToolOrFail(command);
    sample.bytes = ReadFileBytes(sample.path);
    EXPECT_FALSE(sample.bytes.empty()) << sample.path;
    samples.push_back(std::move(sample));
  }
  return samples;
}

// The same seed, samples and gap limit give the same layout. `maxGapSectors` must be at least 1,
// because it is used as a divisor.
std::vector<PlacedFile> LaySamples(std::vector<uint8_t>& image, uint64_t areaOffset,
                                   const std::vector<const MediaSample*>& samples, uint32_t seed,
                                   uint32_t maxGapSectors) {
  std::mt19937 random(seed);
  std::vector<PlacedFile> placed;
  // Rounds up to a sector start: 1000 becomes 1024, and 1024 stays.
  uint64_t offset = (areaOffset + 511) / 512 * 512;
  for (const MediaSample* sample : samples) {
    const uint64_t sectors = (sample->bytes.size() + 511) / 512;
    const uint64_t gap = 1 + random() % maxGapSectors;
    // A 1000-byte sample takes 2 sectors; with a gap of 3 the next one starts 5 sectors, or 2560
    // bytes, further on.
    const uint64_t end = offset + (sectors + gap) * 512;
    // The image grows when needed and does not shrink, so a larger image keeps its bytes after the
    // last gap.
    if (image.size() < end) image.resize(end, 0);
    std::copy(sample->bytes.begin(), sample->bytes.end(), image.begin() + static_cast<std::ptrdiff_t>(offset));
    // Resizing zeroes only newly added bytes. An image that was already large enough may hold old
    // data here, so the slack is cleared explicitly.
    std::fill(image.begin() + static_cast<std::ptrdiff_t>(offset + sample->bytes.size()),
              image.begin() + static_cast<std::ptrdiff_t>(offset + sectors * 512), 0);
    for (uint64_t at = offset + sectors * 512; at < end; ++at) image[at] = static_cast<uint8_t>(random());
    placed.push_back({sample, offset / 512});
    offset = end;
  }
  return placed;
}

uint64_t StructureLengthAtStart(int32_t typeId, std::vector<uint8_t> bytes, const std::vector<uint8_t>& tail) {
  bytes.insert(bytes.end(), tail.begin(), tail.end());
  // Fills up the last sector so that the final bytes are not lost to a source that counts whole
  // sectors: 1300 bytes become 1536.
  bytes.resize((bytes.size() + 511) / 512 * 512, 0);
  CSectorSource source;
  OpenMediumSource(source, std::make_shared<MemoryMedium>(std::move(bytes)));
  return ContainerLength(typeId, source, 0, 512);
}

const MediaSample& SampleOf(const std::string& extension) {
  for (const MediaSample& sample : MediaSamples()) {
    if (sample.extension == extension) return sample;
  }
  // Static, so the reference returned after a failed lookup stays valid. Its bytes are empty.
  static const MediaSample none;
  ADD_FAILURE() << "no " << extension << " sample";
  return none;
}

// Each second value must match a recipe's extension, or SampleOf fails the test.
const std::vector<CardFile>& CardFiles() {
  static const std::vector<CardFile> files = {
      {"/DCIM/100MEDIA/IMG_0001.JPG", "jpg"}, {"/DCIM/100MEDIA/IMG_0002.PNG", "png"},
      {"/DCIM/100MEDIA/CLIP0001.AVI", "avi"}, {"/Videos/Family/party.wmv", "wmv"},
      {"/Videos/trailer.mkv", "mkv"},         {"/Music/song.mp3", "mp3"},
  };
  return files;
}

void WriteCardFilesUnder(const std::filesystem::path& root) {
  for (const CardFile& file : CardFiles()) {
    // The leading slash is dropped because joining a folder with an absolute path would discard
    // `root` and write to the machine's own root.
    std::filesystem::create_directories(root / std::filesystem::path(file.path.substr(1)).parent_path());
    WriteFileBytes(root / file.path.substr(1), SampleOf(file.sample).bytes);
  }
}

}  // namespace zelvo::test
