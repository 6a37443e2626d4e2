// Copying a disk, one of its partitions or stretches, or an image file
// sector by sector into a raw image file (no header, no trailer), with
// progress, a remaining-time estimate and cancellation.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "storage/medium.h"

namespace zelvo {

// Progress of a copy: percent 0-100, sectors done and in total, seconds left
// (-1 until the first estimate). Returns 0 to go on; any other value (the
// user's stop is kScanCancelled) ends the copy with that value.
using ImageProgressCallback =
    std::function<int32_t(int32_t percent, uint64_t sectorsDone, uint64_t totalSectors, int32_t secondsLeft)>;

inline constexpr size_t kImageChunkBytes = 65536;
// The remaining time is estimated at most this often.
inline constexpr uint64_t kImageEstimateIntervalMs = 5000;

// Message keys of destinations that are refused before a copy starts.
inline constexpr const char* kMsgDestinationOnSource = "MSG0218";
inline constexpr const char* kMsgFatTooSmall = "MSG0219";
inline constexpr const char* kMsgFat32TooSmall = "MSG0220";
inline constexpr const char* kMsgNotEnoughSpace = "MSG0221";

// Where the bytes of an image come from: a device node or image file, and the
// window of it to copy (in sectors of `sectorSize` bytes).
struct ImageSource {
  std::filesystem::path path;
  uint64_t firstSector = 0;
  uint64_t sectorCount = 0;
  uint32_t sectorSize = 512;
  // An image file's bytes after its last whole sector: copied too, so the
  // image has the source's full length.
  uint64_t tailBytes = 0;
};

struct DestinationVerdict {
  bool accepted = true;
  std::string messageKey;  // one of the kMsg keys above, or empty with `result` set
  int32_t result = 0;      // a result code for refusals without a key
  std::string detail;      // English explanation for command-line messages
};

// The checks made before a copy: the destination must not lie on the
// source (the same file, the same device, a partition overlapping the
// source's window, or a file system mounted from one), must be a regular
// file when it exists, must fit the file-size limit of a FAT32 (4 GiB) or
// FAT (2 GiB) volume, and its volume must have more than the image's size
// free (a failing free-space query lets the copy go ahead).
DestinationVerdict CheckImageDestination(const ImageSource& source, const std::filesystem::path& destination,
                                         const std::filesystem::path& root = "/");

// The refusal that the destination volume's file system name and free space
// give for an image of `size` bytes, or nullptr. `freeBytes` is null when
// the free-space query failed.
const char* VolumeRefusal(const std::string& fileSystem, uint64_t size, const uint64_t* freeBytes);

// Whether a destination that is already open lies on the source (see above).
bool DestinationOnSource(const ImageSource& source, int destinationFd, const std::filesystem::path& root = "/");

// Opens (creating when missing, never truncating) the image file at
// `destination` for writing, after the guards above: nothing is made on the
// source, links are followed to where the file lands, and only a regular
// file is taken. The caller closes `fd`.
int32_t OpenImageDestination(const ImageSource& source, const std::filesystem::path& destination, int& fd);

// Clock for the estimate, in milliseconds; tests replace it.
using MillisecondClock = std::function<uint64_t()>;

// Copies `sectorCount` sectors from `firstSector` of disk `diskNumber` (0 =
// the rest of the disk from `firstSector`) into `destination` with the rescue
// copy (rescue_copy.h): unreadable sectors do not end it, they are zeros in
// the image, and the map beside the image (FILE.img.map) says where; a
// destination with its map is resumed. Returns 0, a result code (87 when the
// window passes the end of the disk, 30 when sectors could not be read, 5
// when the destination lies on the source), or the callback's non-zero
// value. The image always has the window's full length; what was copied
// stays in it when the copy ends early.
int32_t CreateDiskImage(uint32_t diskNumber, uint64_t firstSector, uint64_t sectorCount,
                        const std::filesystem::path& destination, const ImageProgressCallback& callback);

// The same for any source path: a partition node resolves to its disk and
// window, a disk node to the whole disk, a file is copied whole in 512-byte
// sectors.
int32_t CreateImageFromPath(const std::filesystem::path& source, const std::filesystem::path& destination,
                            const ImageProgressCallback& callback);

// The copy itself from an open medium; `source.path` names the medium for the
// same-medium guard (empty: no guard).
int32_t CopyMediumToImage(IMedium& medium, const ImageSource& source, const std::filesystem::path& destination,
                          const ImageProgressCallback& callback, const MillisecondClock& clock = {});

// Resolves a path to the source it images (window and sector size); a
// result code when it is neither a block device of the disk table nor a file.
int32_t DescribeImageSource(const std::filesystem::path& path, ImageSource& out);

}  // namespace zelvo
