/*
 * Fills a mounted card with a fixed set of camera files, deletes part of them, and reads images
 * back for comparison. The writer keeps its path-to-bytes maps in step with the card, so a test
 * can look up the same relative path in what an engine or tsk_recover gives back.
 */
#include "tests/engines/exfat/exfat_card_fixture.h"

#include <gtest/gtest.h>

#include "engines/api/found_listing.h"
#include "engines/recovery/recover_naming.h"
#include "tests/support/media_samples.h"
#include "tests/support/test_support.h"

namespace zelvo::test {
namespace fs = std::filesystem;

namespace {

void Put(const fs::path& path, const std::vector<uint8_t>& bytes) {
  fs::create_directories(path.parent_path());
  WriteFileBytes(path, bytes);
}

// `length` and `seed` only matter when the media tools are missing or no sample has this
// extension; otherwise the sample's own bytes are returned.
std::vector<uint8_t> SampleOr(const std::string& extension, size_t length, uint32_t seed) {
  if (MediaToolsUnavailable().empty()) {
    for (const MediaSample& sample : MediaSamples()) {
      if (sample.extension == extension) return sample.bytes;
    }
  }
  return PatternBytes(length, seed);
}

}  // namespace

CameraCard WriteCameraCard(const fs::path& root, uint32_t clusterBytes) {
  CameraCard card;
  FileBytes& deleted = card.deleted;
  const auto write = [&](const std::string& path, const std::vector<uint8_t>& bytes) {
    Put(root / path, bytes);
    card.live[path] = bytes;
  };
  // Only marks the file as one to delete. The removal waits until the last write below, so no
  // later file can take its clusters.
  const auto gone = [&](const std::string& path, const std::vector<uint8_t>& bytes) {
    write(path, bytes);
    deleted[path] = bytes;
  };
  write("DCIM/100MEDIA/GOPR0100.MP4", PatternBytes(3 * clusterBytes + 17, 1));
  gone("DCIM/100MEDIA/GOPR0101.MP4", SampleOr("mp4", 40000, 2));
  gone("DCIM/100MEDIA/GOPR0102.JPG", SampleOr("jpg", 9000, 3));
  gone("DCIM/100MEDIA/Été à Zürich — un nom de fichier vidéo bien plus long que quinze signes.mov",
       PatternBytes(2 * clusterBytes + 5, 4));
  gone("DCIM/100MEDIA/小さな動画.mp4", PatternBytes(1000, 5));
  gone("PRIVATE/AVCHD/BDMV/STREAM/00000.MTS", PatternBytes(clusterBytes + 300, 6));
  gone("PRIVATE/AVCHD/BDMV/STREAM/00001.MTS", PatternBytes(5 * clusterBytes, 7));
  gone("PRIVATE/AVCHD/BDMV/INDEX.BDM", PatternBytes(120, 8));
  // Fillers with holes between them; the next file is written into the holes.
  for (int i = 1; i <= 6; ++i) write("DCIM/FILL" + std::to_string(i) + ".BIN", PatternBytes(2 * clusterBytes, 10 + i));
  // Two fillers of two clusters each leave four free clusters, while the next file needs six (five
  // and 99 bytes), so it cannot fit into the holes alone.
  for (const char* filler : {"DCIM/FILL2.BIN", "DCIM/FILL4.BIN"}) {
    fs::remove(root / filler);
    card.overwritten.push_back(filler);
    card.live.erase(filler);
  }
  gone("DCIM/100MEDIA/FRAGMENT.MP4", PatternBytes(5 * clusterBytes + 99, 20));
  for (const auto& [path, bytes] : deleted) {
    card.live.erase(path);
    if (path.rfind("PRIVATE/", 0) != 0) fs::remove(root / path);
  }
  fs::remove_all(root / "PRIVATE/AVCHD");  // a deleted folder tree
  return card;
}

FileBytes RecoverAll(IFileRecoveryParse& engine, const fs::path& out, std::vector<std::string>* deletedFolders) {
  FileBytes recovered;
  std::vector<FoundEntry> found;
  EXPECT_EQ(CollectFoundFiles(engine, found), 0);
  const uint32_t offset = CountSeparators(out);
  int n = 0;
  for (const FoundEntry& entry : found) {
    const std::string name = entry.folderPath + std::string(entry.record.Name());
    if (entry.record.folder()) {
      if (deletedFolders && entry.record.folderDeleted) deletedFolders->push_back(name);
      continue;
    }
    // Numbered targets keep equal or unusual names from clashing on the host disk. In the returned
    // map a later file of the same path replaces the earlier one.
    const fs::path destination = out / std::to_string(++n);
    EXPECT_EQ(engine.RecoverFile(entry.record, destination, offset), 0) << name;
    recovered[name] = ReadFileBytes(destination);
  }
  return recovered;
}

FileBytes PeerRecover(const fs::path& image, const fs::path& out) {
  FileBytes restored;
  if (!HaveTool("tsk_recover")) return restored;
  // The exit status is ignored: a run that fails or is stopped after 60 seconds still counts with
  // the files it wrote, and a missing `out` gives an empty map.
  RunTool({"timeout", "60", "tsk_recover", "-f", "exfat", image.string(), out.string()});
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(out, ec)) {
    if (entry.is_regular_file()) restored[fs::relative(entry.path(), out).string()] = ReadFileBytes(entry.path());
  }
  return restored;
}

}  // namespace zelvo::test
