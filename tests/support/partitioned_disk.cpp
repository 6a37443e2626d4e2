/*
 * Builds the disk image in a fixed order: size the file, write the partition table, make the FAT
 * volume in place, write and delete its files, then make the NTFS volume apart and copy it in. A
 * failing step returns its result at once and can leave a partial image behind.
 */
#include "tests/support/partitioned_disk.h"

#include <fcntl.h>
#include <unistd.h>

#include "tests/support/image_tools.h"
#include "tests/support/test_support.h"

namespace zelvo::test {
namespace fs = std::filesystem;

std::vector<std::string> PartitionedDiskDeletedFiles() { return {"/Videos/gone clip.mp4", "/Lost notes.bin"}; }

testing::AssertionResult MakePartitionedDiskImage(const fs::path& image) {
  using L = PartitionedDiskLayout;
  {
    const int fd = ::open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // Sets the full length of 116544 sectors up front; the extended range reads as zeros, which
    // leaves the gaps blank.
    const bool sized = fd >= 0 && ::ftruncate(fd, static_cast<off_t>(L::kDiskSectors * 512)) == 0;
    if (fd >= 0) ::close(fd);
    if (!sized) return testing::AssertionFailure() << "cannot create " << image;
  }
  if (auto table = WritePartitionTable(image, {{L::kFatStart, L::kFatSectors, "c"}, {L::kNtfsStart, L::kNtfsSectors, "7"}});
      !table) {
    return table;
  }
  FatImageOptions fat;
  fat.fatBits = 32;
  fat.volumeBytes = L::kFatSectors * 512;
  fat.label = L::kFatLabel;
  fat.offsetBytes = L::kFatStart * 512;
  if (auto made = MakeFatImage(image, fat); !made) return made;
  const FatVolume fatVolume{image, fat.offsetBytes};
  if (auto made = FatMakeDir(fatVolume, "/Videos"); !made) return made;
  if (auto made = FatWriteFile(fatVolume, "/Videos/kept.mp4", PatternBytes(20000, 1)); !made) return made;
  uint32_t seed = 2;
  for (const std::string& path : PartitionedDiskDeletedFiles()) {
    // The seed sets both size and content: the two files get 32000 and 33000 bytes, distinct from
    // each other and from the kept file.
    if (auto made = FatWriteFile(fatVolume, path, PatternBytes(30000 + seed * 1000, seed)); !made) return made;
    ++seed;
  }
  // Deletion waits until every file is written, so that no later write can reuse the freed
  // clusters and overwrite the deleted content.
  for (const std::string& path : PartitionedDiskDeletedFiles()) {
    if (auto gone = FatDelete(fatVolume, path); !gone) return gone;
  }

  // mkntfs writes a whole file; its bytes go into the partition.
  const fs::path ntfsFile = fs::path(image.string() + ".ntfs");
  NtfsImageOptions ntfs;
  ntfs.volumeBytes = L::kNtfsSectors * 512;
  ntfs.label = L::kNtfsLabel;
  if (auto made = MakeNtfsImage(ntfsFile, ntfs); !made) return made;
  const std::vector<uint8_t> volume = ReadFileBytes(ntfsFile);
  fs::remove(ntfsFile);
  // Opened without O_TRUNC, which would wipe the table and the FAT volume written above.
  const int fd = ::open(image.c_str(), O_WRONLY | O_CLOEXEC);
  const bool written =
      fd >= 0 && ::pwrite(fd, volume.data(), volume.size(), static_cast<off_t>(L::kNtfsStart * 512)) ==
                     static_cast<ssize_t>(volume.size());
  if (fd >= 0) ::close(fd);
  // The size is checked as well, since a volume file of another length could be written in full
  // and still not match its partition.
  if (!written || volume.size() != L::kNtfsSectors * 512) {
    return testing::AssertionFailure() << "cannot place the NTFS volume into " << image;
  }
  return testing::AssertionSuccess();
}

}  // namespace zelvo::test
