/*
 * Builds a small FAT32 image whose free space is broken into holes, so that a larger file copied
 * in later can be split. The card is filled with numbered 8 KiB files, with folders made between
 * them on request, and the odd-numbered ones are deleted; the even ones can follow later. Further
 * calls change the finished image through mtools or by patching its bytes directly, so they need
 * Build to have set the volume first.
 */
#include "tests/support/fragmented_card.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "tests/support/test_support.h"

namespace zelvo::test {

namespace fs = std::filesystem;

namespace {

// FAT32 needs at least 65'525 clusters; 34 MiB is 69'632 sectors, enough at one sector per cluster
// after the FATs are taken off.
constexpr uint64_t kVolumeBytes = 34 << 20;
constexpr size_t kFillerBytes = 8 << 10;

// Zero-padded to five digits, F00012.JPG for 12, so that the last digit stands at a fixed place
// for the wildcards and the name fits 8.3 in one directory entry.
std::string FillerName(uint32_t i, const std::string& extension) {
  char name[32];
  std::snprintf(name, sizeof name, "F%05u.", i);
  return name + extension;
}

std::string FolderName(uint32_t i) {
  char name[32];
  std::snprintf(name, sizeof name, "/FILL/D%05u", i);
  return name;
}

// Little-endian, built from the highest byte down: the bytes 00 02 with width 2 give 2, then 2 *
// 256 + 0 = 512.
uint32_t Le(const std::vector<uint8_t>& bytes, size_t at, int width) {
  uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = value << 8 | bytes[at + static_cast<size_t>(i)];
  return value;
}

}  // namespace

std::string FragmentedCardUnavailable() {
  for (const char* tool : {"mkfs.fat", "mcopy", "mdel", "ffmpeg"}) {
    if (RunTool({"sh", "-c", std::string("command -v ") + tool}).exitCode != 0) return std::string(tool) + " missing";
  }
  return "";
}

std::vector<uint8_t> MakeCameraClip(const fs::path& dir, const std::string& name, bool faststart, int pattern,
                                    double seconds) {
  const char* sources[] = {"testsrc", "testsrc2", "smptebars"};
  const fs::path out = dir / name;
  std::vector<std::string> argv = {"ffmpeg",   "-loglevel",
                                   "error",    "-y",
                                   "-f",       "lavfi",
                                   "-i",       std::string(sources[pattern % 3]) + "=size=320x240:rate=25",
                                   "-f",       "lavfi",
                                   "-i",       "sine=frequency=" + std::to_string(300 + 100 * pattern),
                                   "-t",       std::to_string(seconds),
                                   "-c:v",     "libx264",
                                   "-preset",  "ultrafast",
                                   "-g",       "12",
                                   "-pix_fmt", "yuv420p",
                                   "-c:a",     "aac",
                                   "-b:a",     "64k"};
  if (faststart) argv.insert(argv.end(), {"-movflags", "+faststart"});
  argv.push_back(out.string());
  RunToolOrFail(argv);
  return ReadFileBytes(out);
}

testing::AssertionResult FragmentedCard::Build(const fs::path& dir, uint64_t tailBytes) {
  volume.image = dir / "card.img";
  if (auto made = MakeFatImage(volume.image, {.fatBits = 32, .volumeBytes = kVolumeBytes, .sectorsPerCluster = 1});
      !made) {
    return made;
  }
  if (beforeFillers) {
    if (auto written = beforeFillers(volume); !written) return written;
  }
  if (auto made = FatMakeDir(volume, "/FILL"); !made) return made;
  // The free clusters as mkfs.fat and mmd left them (FSInfo's free count);
  // each filler takes 16 clusters and a 32-byte entry of its folder.
  std::ifstream image(volume.image, std::ios::binary);
  uint8_t count[4] = {};
  // FSInfo is sector 1 and its free count is at 0x1E8, byte 1000 of the image. Multiplying by 512
  // below relies on one-sector clusters.
  image.seekg(512 + 0x1E8);
  image.read(reinterpret_cast<char*>(count), 4);
  const uint64_t freeBytes =
      (uint64_t{count[0]} | uint64_t{count[1]} << 8 | uint64_t{count[2]} << 16 | uint64_t{count[3]} << 24) * 512;
  if (freeBytes < tailBytes + (1 << 20)) return testing::AssertionFailure() << "no room for fillers";
  // For example 33'000'000 bytes free and 1'000'000 for the tail leave 32'000'000 / 8224 = 3891
  // fillers, rounded down so that the tail stays free.
  fillers = static_cast<uint32_t>((freeBytes - tailBytes) / (kFillerBytes + 32));
  fillerDir = dir / "fillers";
  fs::create_directories(fillerDir);
  const std::vector<std::string> head = {"mcopy", "-i", volume.MtoolsImageArg()};
  std::vector<std::string> argv = head;
  // Copies the fillers listed so far (mcopy with thousands of names is one run).
  const auto flush = [&]() -> testing::AssertionResult {
    // Nothing collected is no error: this happens when a folder follows the very last filler, and
    // mcopy would have no source.
    if (argv.size() == head.size()) return testing::AssertionSuccess();
    argv.push_back("::/FILL/");
    const ToolResult r = RunTool(argv);
    argv = head;
    if (r.exitCode != 0) return testing::AssertionFailure() << r.output;
    return testing::AssertionSuccess();
  };
  for (uint32_t i = 0; i < fillers; ++i) {
    std::vector<uint8_t> bytes = PatternBytes(kFillerBytes, 1000 + i);
    // The first 12 bytes become a JPEG start with an Exif segment, over the pattern and without
    // changing the length.
    if (fillerExtension == "JPG") {
      const uint8_t exif[] = {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x40, 'E', 'x', 'i', 'f', 0, 0};
      std::copy(std::begin(exif), std::end(exif), bytes.begin());
    }
    WriteFileBytes(fillerDir / FillerName(i, fillerExtension), bytes);
    argv.push_back((fillerDir / FillerName(i, fillerExtension)).string());
    if (std::find(foldersAfter.begin(), foldersAfter.end(), i) != foldersAfter.end()) {
      // The fillers up to i must be on the card before the folder is made, or its cluster would be
      // taken ahead of theirs.
      if (auto copied = flush(); !copied) return copied;
      if (auto made = FatMakeDir(volume, FolderName(i)); !made) return made;
    }
  }
  if (auto copied = flush(); !copied) return copied;
  return DeleteFillers("[13579]");
}

testing::AssertionResult FragmentedCard::DeleteFolders() {
  for (const uint32_t i : foldersAfter) {
    const ToolResult r = RunTool({"mrd", "-i", volume.MtoolsImageArg(), "::" + FolderName(i)});
    if (r.exitCode != 0) return testing::AssertionFailure() << r.output;
  }
  return testing::AssertionSuccess();
}

testing::AssertionResult FragmentedCard::ClearDeletedHighWords(const std::string& folder) {
  // The folder's clusters ("::/FILL <3-5><9>"), found in the image by the boot sector.
  const std::string text = RunToolOrFail({"mshowfat", "-i", volume.MtoolsImageArg(), "::" + folder});
  std::vector<uint8_t> image = ReadFileBytes(volume.image);
  if (image.size() < 512) return testing::AssertionFailure() << "no boot sector";
  const uint32_t bytesPerSector = Le(image, 11, 2), clusterBytes = bytesPerSector * image[13];
  // The data area follows the reserved sectors and all FATs. With 32 reserved sectors and two FATs
  // of 536, it would start at 1104 * 512 = 565'248.
  const uint64_t dataStart = (uint64_t{Le(image, 14, 2)} + uint64_t{image[16]} * Le(image, 36, 4)) * bytesPerSector;
  size_t cleared = 0;
  for (size_t at = text.find('<'); at != std::string::npos; at = text.find('<', at + 1)) {
    const uint32_t first = static_cast<uint32_t>(std::stoul(text.substr(at + 1)));
    const size_t dash = text.find_first_of("->", at);
    // A dash before the closing bracket makes a range: <3-5> gives 3 to 5, <9> gives 9 alone.
    const uint32_t last = text[dash] == '-' ? static_cast<uint32_t>(std::stoul(text.substr(dash + 1))) : first;
    for (uint64_t c = first; c <= last; ++c) {
      const uint64_t base = dataStart + (c - 2) * clusterBytes;
      for (uint64_t e = base; e + 32 <= base + clusterBytes && e + 32 <= image.size(); e += 32) {
        // Only deleted entries (0xE5) are touched, and not long-name parts (attribute 0x0F), whose
        // bytes 20 and 21 hold name characters.
        if (image[e] != 0xE5 || image[e + 11] == 0x0F) continue;
        // Bytes 20 and 21 are the high half of the first cluster: an entry for 0x00010234 now says
        // 0x0234.
        image[e + 20] = image[e + 21] = 0;
        ++cleared;
      }
    }
  }
  if (cleared == 0) return testing::AssertionFailure() << "no deleted entries in " << folder;
  WriteFileBytes(volume.image, image);
  return testing::AssertionSuccess();
}

testing::AssertionResult CopyInWithTime(const FatVolume& volume, const fs::path& host, const std::string& path,
                                        const std::string& time) {
  // Sets the time on the host file itself, which -m then carries onto the card.
  if (const ToolResult r = RunTool({"touch", "-d", time, host.string()}); r.exitCode != 0) {
    return testing::AssertionFailure() << r.output;
  }
  const ToolResult r = RunTool({"mcopy", "-m", "-i", volume.MtoolsImageArg(), host.string(), "::" + path});
  if (r.exitCode != 0) return testing::AssertionFailure() << r.output;
  return testing::AssertionSuccess();
}

testing::AssertionResult FragmentedCard::DeleteRemainingFillers() { return DeleteFillers("[02468]"); }

// The digits are a wildcard set: [13579] matches F00001 and F01237 but not F00002.
testing::AssertionResult FragmentedCard::DeleteFillers(const std::string& lastDigits) {
  // One wildcard pass: mdel with thousands of names rescans the folder for each.
  const ToolResult r =
      RunTool({"mdel", "-i", volume.MtoolsImageArg(), "::/FILL/F????" + lastDigits + "." + fillerExtension});
  if (r.exitCode != 0) return testing::AssertionFailure() << r.output;
  return testing::AssertionSuccess();
}

void FragmentedCard::SetNextFreeHint(uint32_t cluster) {
  // FAT32's FSInfo sector is sector 1 on mkfs.fat volumes; the hint at 0x1EC.
  std::fstream image(volume.image, std::ios::binary | std::ios::in | std::ios::out);
  // Open for reading and writing, the image keeps all its other bytes; only these four change.
  image.seekp(512 + 0x1EC);
  const uint8_t bytes[4] = {static_cast<uint8_t>(cluster), static_cast<uint8_t>(cluster >> 8),
                            static_cast<uint8_t>(cluster >> 16), static_cast<uint8_t>(cluster >> 24)};
  image.write(reinterpret_cast<const char*>(bytes), 4);
}

}  // namespace zelvo::test
