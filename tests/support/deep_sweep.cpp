/*
 * Plays the part of the deep scan in tests: reads an image in chunks, recognises MFT records and
 * FAT directory sectors, and hands them to the engine under test. A deep pass opens the image in
 * the engine, starts its log, sweeps the sectors and then finishes or resolves folders; an error
 * from opening, starting or resolving ends it with a message. Afterwards the engine's folders can
 * be listed breadth first into a map of paths.
 */
#include "tests/support/deep_sweep.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <vector>

#include "engines/api/fs_structure.h"
#include "engines/api/le_bytes.h"
#include "engines/fat/deep_fat_engine.h"
#include "engines/ntfs/deep_ntfs_engine.h"
#include "storage/error_codes.h"
#include "tests/support/media_samples.h"
#include "tests/support/test_support.h"

namespace zelvo::test {

namespace {
constexpr size_t kSector = 512;
constexpr size_t kRecord = 1024;
constexpr size_t kChunk = 65536;
}  // namespace

void SweepSectors(IMedium& medium, CProfessionalFatRecovery* fat, CProfessionalNtfsRecovery* ntfs,
                  uint64_t firstSector, uint64_t endSector) {
  std::vector<uint8_t> chunk(kChunk);
  // The end is exclusive and limited to whole sectors of the medium; the default UINT64_MAX
  // therefore means up to the last one.
  const uint64_t total = std::min(medium.SizeBytes() / kSector, endSector);
  for (uint64_t base = firstSector; base < total; base += kChunk / kSector) {
    size_t got = 0;
    // The sectors that did arrive are swept, and the next round moves on by a full 128 sectors,
    // past whatever a short read left out.
    medium.ReadAt(base * kSector, chunk.data(), chunk.size(), got);
    const size_t sectors = static_cast<size_t>(std::min<uint64_t>(got / kSector, total - base));
    for (size_t i = 0; i < sectors; ++i) {
      const std::span<const uint8_t> sector(chunk.data() + i * kSector, kSector);
      const uint64_t absolute = base + i;
      // Besides the signature, the used size must fit in 1024 bytes, the allocated size must be
      // 1024, and the update sequence number at 48 must also end the first sector, as it does
      // while fixups are unapplied.
      if (BytesEqual(sector, 0, "FILE") && LeU32(sector, 24) <= kRecord && LeU32(sector, 28) == kRecord &&
          LeU16(sector, 48) == LeU16(sector, 510)) {
        if ((LeU16(sector, 22) & 2) != 0 || ntfs == nullptr) continue;
        // Read again from the medium because a record can cross the chunk: at sector 127 only 512
        // of its 1024 bytes are in memory.
        std::vector<uint8_t> record(8192);
        size_t have = 0;
        medium.ReadAt(absolute * kSector, record.data(), record.size(), have);
        ntfs->ProcessFoundRecord(record.data(), have, absolute, 0, 0);
      } else if (fat != nullptr && IsDirectoryClusterStart(sector)) {
        // A directory start comes with the rest of the chunk, 4096 bytes for i = 120 in a full
        // chunk; a plain entry block below comes with its own sector only.
        fat->OnDotSector(sector.data(), (sectors - i) * kSector, absolute);
      } else if (fat != nullptr && IsFatDirectoryBlock(sector)) {
        fat->OnDirectoryBlock(sector.data(), kSector, absolute);
      }
    }
  }
}

namespace {

testing::AssertionResult OpenImage(const std::filesystem::path& image, IFileRecoveryParse& engine, MediumPtr& medium) {
  if (const int32_t error = OpenMediumReadOnly(image, medium); error != kSuccess) {
    return testing::AssertionFailure() << "cannot open " << image << ": " << error;
  }
  MediumOrigin origin;
  origin.imagePath = image;
  if (const int32_t error = engine.OpenMedium(medium, origin, 0, medium->SizeBytes() / kSector, 0); error != 0) {
    return testing::AssertionFailure() << "open gave " << error;
  }
  return testing::AssertionSuccess();
}

}  // namespace

testing::AssertionResult DeepScanImage(const std::filesystem::path& image, CProfessionalFatRecovery& engine,
                                       const std::optional<std::string>& logName, uint64_t firstSector,
                                       uint64_t endSector) {
  MediumPtr medium;
  if (auto opened = OpenImage(image, engine, medium); !opened) return opened;
  if (const int32_t error = engine.Begin(); error != kSuccess) return testing::AssertionFailure() << "Begin " << error;
  if (const int32_t error = engine.OpenStore(logName); error != kSuccess) {
    return testing::AssertionFailure() << "OpenStore " << error;
  }
  SweepSectors(*medium, &engine, nullptr, firstSector, endSector);
  engine.Finish();
  return testing::AssertionSuccess();
}

testing::AssertionResult DeepScanImage(const std::filesystem::path& image, CProfessionalNtfsRecovery& engine) {
  MediumPtr medium;
  if (auto opened = OpenImage(image, engine, medium); !opened) return opened;
  if (const int32_t error = engine.StartDeepNtfsLog(std::nullopt); error != kSuccess) {
    return testing::AssertionFailure() << "StartDeepNtfsLog " << error;
  }
  SweepSectors(*medium, nullptr, &engine);
  if (const int32_t error = engine.ResolveFoundFolders(); error != kSuccess) {
    return testing::AssertionFailure() << "ResolveFoundFolders " << error;
  }
  return testing::AssertionSuccess();
}

std::map<std::string, FoundFileRecord> CollectTree(IFileRecoveryParse& engine, uint32_t maxDepth) {
  std::map<std::string, FoundFileRecord> tree;
  struct Pending {
    std::string prefix;
    FoundFileRecord folder;
    uint32_t depth;
  };
  std::deque<Pending> queue;
  std::vector<FoundFileRecord> root;
  engine.ListFolder(nullptr, 0, root);
  auto take = [&](const std::string& prefix, const std::vector<FoundFileRecord>& list, uint32_t depth) {
    for (const FoundFileRecord& record : list) {
      const std::string path = prefix + std::string(record.Name()) + (record.folder() ? "/" : "");
      // The first record of a path wins, and a folder met twice under one path is listed once.
      if (tree.count(path) != 0) continue;
      tree[path] = record;
      // Entries of the root have depth 0: with maxDepth 1 their folders are listed, but not the
      // folders inside those. The limit also ends a folder that contains itself.
      if (record.folder() && depth < maxDepth) queue.push_back({path, record, depth + 1});
    }
  };
  take("", root, 0);
  while (!queue.empty()) {
    Pending next = queue.front();
    queue.pop_front();
    std::vector<FoundFileRecord> children;
    engine.ListFolder(&next.folder, next.depth, children);
    take(next.prefix, children, next.depth);
  }
  return tree;
}

std::vector<uint8_t> MediaContent(const std::string& extension, size_t size, uint32_t seed) {
  std::vector<uint8_t> bytes;
  for (const MediaSample& sample : MediaSamples()) {
    if (sample.extension == extension) bytes = sample.bytes;
  }
  // `size` is a minimum: a sample already longer is returned whole.
  if (bytes.size() < size) {
    const std::vector<uint8_t> tail = PatternBytes(size - bytes.size(), seed);
    bytes.insert(bytes.end(), tail.begin(), tail.end());
  }
  return bytes;
}

}  // namespace zelvo::test
