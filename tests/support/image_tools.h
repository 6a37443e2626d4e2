// Building real file-system images at test time with the system's own tools
// (mkfs.fat + mtools, mkntfs + ntfs-3g, mkfs.ext4), so that tests read what a
// real driver wrote. Images are sparse files in a test's TempDir; keep them
// small (a few MiB) so the whole suite stays fast.
//
// Every builder returns an AssertionResult carrying the tool's output on
// failure:   ASSERT_TRUE(MakeFatImage(dir / "fat.img", {.fatBits = 16}));
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zelvo::test {

using testing::AssertionResult;

// --- FAT -------------------------------------------------------------------

struct FatImageOptions {
  int fatBits = 32;                 // 12, 16 or 32
  uint64_t volumeBytes = 34 << 20;  // FAT32 needs about 33 MiB at 512-byte clusters
  uint32_t sectorSize = 512;        // logical sector size written to the boot sector
  uint32_t sectorsPerCluster = 0;   // 0 lets mkfs.fat choose
  std::string label{};              // empty: no volume label
  // Where the volume starts inside the file (a partition of a disk image),
  // a multiple of sectorSize. The file grows to hold the volume; bytes
  // outside it are left as they are.
  uint64_t offsetBytes = 0;
};

// Formats a FAT volume (mkfs.fat, fixed volume id) in `image`, creating the file.
AssertionResult MakeFatImage(const std::filesystem::path& image, const FatImageOptions& options = {});

// A FAT volume for mtools: the image file and the volume's byte offset in it.
struct FatVolume {
  std::filesystem::path image;
  uint64_t offsetBytes = 0;
  std::string MtoolsImageArg() const;  // "image" or "image@@offset"
};

// mtools operations on a volume; paths inside it are absolute, e.g.
// "/Videos/a.mp4". mcopy overwrites an existing file.
AssertionResult FatMakeDir(const FatVolume& volume, const std::string& path);                // mmd
AssertionResult FatCopyIn(const FatVolume& volume, const std::filesystem::path& hostFile,
                          const std::string& path);                                         // mcopy
AssertionResult FatWriteFile(const FatVolume& volume, const std::string& path,
                             const std::vector<uint8_t>& bytes);                            // mcopy
AssertionResult FatCopyOut(const FatVolume& volume, const std::string& path,
                           const std::filesystem::path& hostFile);                          // mcopy
AssertionResult FatDelete(const FatVolume& volume, const std::string& path);                // mdel
AssertionResult FatDeleteTree(const FatVolume& volume, const std::string& path);            // mdeltree

// --- NTFS ------------------------------------------------------------------

struct NtfsImageOptions {
  uint64_t volumeBytes = 8 << 20;
  uint32_t sectorSize = 512;    // 512 or 4096
  uint32_t clusterBytes = 0;    // 0 lets mkntfs choose; 65536 gives 128 sectors per cluster at 512
  std::string label{};
};

// Formats an NTFS volume (mkntfs -Q -F) filling the whole file `image`.
AssertionResult MakeNtfsImage(const std::filesystem::path& image, const NtfsImageOptions& options = {});

// A FUSE driver kept in the foreground as our child, mounted on a folder
// for the life of the object; Unmount (or the destructor) waits until the
// driver has written everything and exited.
class FuseDriverMount {
 public:
  ~FuseDriverMount();
  FuseDriverMount(const FuseDriverMount&) = delete;
  FuseDriverMount& operator=(const FuseDriverMount&) = delete;

  bool Mounted() const { return pid_ > 0; }
  const std::string& Error() const { return error_; }  // why the mount failed
  const std::filesystem::path& Dir() const { return dir_; }
  // Unmounts and waits for the driver to exit; true when it exited cleanly.
  bool Unmount();

 protected:
  // `argv` runs the driver in the foreground on `mountDir`.
  FuseDriverMount(const std::vector<std::string>& argv, const std::filesystem::path& mountDir);

 private:
  std::filesystem::path dir_;
  int pid_ = -1;
  std::string error_;
};

// An ntfs-3g FUSE mount of an image (or device). Writing through it puts
// real NTFS structures into the image.
class NtfsMount : public FuseDriverMount {
 public:
  // Why mounting cannot work on this machine (not root, no /dev/fuse, no
  // ntfs-3g), or "" when it can. Tests skip with this reason.
  static std::string Unavailable();

  NtfsMount(const std::filesystem::path& image, const std::filesystem::path& mountDir);
};

// Mounts `image` on `dir` into `mount` (a std::optional<NtfsMount>): skips the
// test when mounting is unavailable here, fails it when the mount fails.
#define ZELVO_MOUNT_NTFS(mount, image, dir)                                          \
  do {                                                                               \
    if (const std::string why = ::zelvo::test::NtfsMount::Unavailable(); !why.empty()) \
      GTEST_SKIP() << why;                                                           \
    (mount).emplace((image), (dir));                                                 \
    ASSERT_TRUE((mount)->Mounted()) << (mount)->Error();                             \
  } while (0)

// A FAT image or device mounted read-write by fusefat, whose mount table
// entry names its source "fusefat" rather than the device.
class FuseFatMount : public FuseDriverMount {
 public:
  // Why it cannot work here (not root, no /dev/fuse, no fusefat), or "".
  static std::string Unavailable();

  FuseFatMount(const std::filesystem::path& device, const std::filesystem::path& mountDir);
};

// --- ext4 ------------------------------------------------------------------

// Formats an ext4 volume (mkfs.ext4 -F) filling the whole file `image`;
// blockSize 0 lets mkfs.ext4 choose.
AssertionResult MakeExt4Image(const std::filesystem::path& image, uint64_t volumeBytes = 8 << 20,
                              uint32_t blockSize = 0);

// --- partitioned disks and loop devices ---------------------------------------

struct PartitionEntry {
  uint64_t firstSector = 2048;  // in 512-byte sectors
  uint64_t sectorCount = 0;
  std::string type = "c";       // MBR type: "c" FAT32 LBA, "e" FAT16 LBA, "7" NTFS, "83" Linux; GPT: a type GUID
  std::string name{};           // GPT only: the partition's name
};

// Writes a partition table (sfdisk) into an existing image file: label
// "dos" (MBR) or "gpt".
AssertionResult WritePartitionTable(const std::filesystem::path& image, const std::vector<PartitionEntry>& parts,
                                    const std::string& label = "dos");

// A loop device (read-only unless asked) for an image file, detached in the destructor.
// With partitions, the kernel's partition nodes (/dev/loopNp1...) are
// created with partx.
class LoopDevice {
 public:
  // Why loop devices cannot be used here (not root, no losetup), or "".
  static std::string Unavailable();

  // `writable` attaches it read-write, for tests that must see a writable
  // device refused.
  explicit LoopDevice(const std::filesystem::path& image, uint32_t sectorSize = 512, bool partitions = false,
                      bool writable = false);
  ~LoopDevice();
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;

  bool Attached() const { return !device_.empty() && error_.empty(); }
  const std::string& Error() const { return error_; }
  const std::filesystem::path& Device() const { return device_; }  // e.g. /dev/loop3
  std::filesystem::path Partition(int number) const;                // e.g. /dev/loop3p1

 private:
  bool PartitionNodesMatch(const std::filesystem::path& sysDisk) const;
  bool HasPartitions() const;

  std::filesystem::path device_;
  std::string error_;
};

// Attaches `image` into `loop` (a std::optional<LoopDevice>): skips the test
// when not root, FAILS it when attaching does not work as root.
#define ZELVO_ATTACH_LOOP(loop, ...)                                                    \
  do {                                                                                  \
    if (const std::string why = ::zelvo::test::LoopDevice::Unavailable(); !why.empty()) \
      GTEST_SKIP() << why;                                                              \
    (loop).emplace(__VA_ARGS__);                                                        \
    ASSERT_TRUE((loop)->Attached()) << (loop)->Error();                                 \
  } while (0)

// --- exFAT -------------------------------------------------------------------

// Formats an exFAT volume (mkfs.exfat, 512-byte sectors) filling a new sparse
// file `image`; clusterBytes 0 lets mkfs.exfat choose. Needs no mount.
AssertionResult MakeExfatImage(const std::filesystem::path& image, uint64_t volumeBytes, uint32_t clusterBytes = 0);

struct ExfatCardOptions {
  uint64_t volumeBytes = 64 << 20;
  uint32_t sectorSize = 512;    // the loop device's sectors, which mkfs.exfat takes
  uint32_t clusterBytes = 0;    // 0 lets mkfs.exfat choose
  bool format = true;           // false: mount the image as it is
};

// An exFAT card in an image file: a writable loop device, mkfs.exfat on it,
// and the exfat-fuse driver mounted on `mountDir` (the kernel has no exFAT
// driver and exfat-fuse wants a block device). Unmount waits until the
// driver has written everything; the destructor unmounts and detaches.
class ExfatCard {
 public:
  // Why exFAT cards cannot be made here, or "". Tests skip with this reason.
  static std::string Unavailable();

  ExfatCard(const std::filesystem::path& image, const ExfatCardOptions& options,
            const std::filesystem::path& mountDir);
  ~ExfatCard();
  ExfatCard(const ExfatCard&) = delete;
  ExfatCard& operator=(const ExfatCard&) = delete;

  bool Mounted() const { return pid_ > 0; }
  const std::string& Error() const { return error_; }
  const std::filesystem::path& Dir() const { return dir_; }
  bool Mount();
  bool Unmount();
  // Unmounts and runs mkfs.exfat over the card again (same cluster size).
  AssertionResult Reformat();
  // Unmounts and detaches the loop device, so the image can be read.
  void Detach();

 private:
  std::filesystem::path image_;
  std::filesystem::path dir_;
  ExfatCardOptions options_;
  std::optional<LoopDevice> loop_;
  int pid_ = -1;
  std::string error_;
};

#define ZELVO_MAKE_EXFAT_CARD(card, ...)                                                 \
  do {                                                                                 \
    if (const std::string why = ::zelvo::test::ExfatCard::Unavailable(); !why.empty()) \
      GTEST_SKIP() << why;                                                             \
    (card).emplace(__VA_ARGS__);                                                       \
    ASSERT_TRUE((card)->Mounted()) << (card)->Error();                                 \
  } while (0)

}  // namespace zelvo::test
