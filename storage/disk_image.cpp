/*
 * Copies a disk, a partition or a file into an image file and keeps the output off the medium
 * being read. The source is held as an ImageSource, a path plus a window of sectors, and
 * destinations are compared with the storage it occupies. CopyMediumToImage leaves the reading and
 * writing to RescueMediumToImage and translates its progress for the caller. CheckImageDestination
 * gives its verdict ahead of a copy; the create functions do not call it themselves.
 */
#include "storage/disk_image.h"

#include "storage/rescue_map.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <optional>
#include <utility>
#include <vector>

#include "storage/disk_table.h"
#include "storage/error_codes.h"
#include "storage/rescue_copy.h"
#include "storage/platform/linux_sysfs.h"
#include "storage/sector_source.h"
#include "storage/storage_stack.h"
#include "storage/unbuffered_medium.h"

namespace zelvo {
namespace fs = std::filesystem;
namespace {

constexpr uint64_t kFat32FileLimit = uint64_t{1} << 32;
constexpr uint64_t kFatFileLimit = uint64_t{1} << 31;

// What the source occupies: its file, or its window of a disk, with what
// those lie on.
using SourcePlace = StoragePlace;

SourcePlace PlaceOfSource(const ImageSource& source, const fs::path& root) {
  struct stat st {};
  if (source.path.empty() || ::stat(source.path.c_str(), &st) != 0) return {};
  if (S_ISREG(st.st_mode)) return PlaceOfFile(st.st_dev, st.st_ino);
  if (!S_ISBLK(st.st_mode)) return {};
  // Device windows are counted in 512-byte units: with 4096-byte sectors the factor is 8, so first
  // sector 100 becomes 800. The lower bound of 1 covers a sector size of zero.
  const uint64_t unitsPerSector = std::max<uint64_t>(1, source.sectorSize / 512);
  return PlaceOfDeviceWindow(st.st_rdev, source.firstSector * unitsPerSector, source.sectorCount * unitsPerSector,
                             root);
}

// Whether writing to what `st` describes (an existing file, a device, or a
// folder a file would be made in) could land on the source.
bool StatOnSource(const SourcePlace& place, const struct stat& st, const fs::path& root) {
  // A regular file that does not overlap by itself is still judged by the file system it lies on,
  // in the last line.
  if (S_ISREG(st.st_mode) && PlaceOfFile(st.st_dev, st.st_ino).Overlaps(place)) return true;
  if (S_ISBLK(st.st_mode)) return PlaceOfDeviceWindow(st.st_rdev, 0, 0, root).Overlaps(place);
  return PlaceOfFileSystem(st.st_dev, root).Overlaps(place);
}

std::string Upper(std::string text) {
  // The cast to unsigned char is required, since toupper is undefined for negative values.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The destination with its links resolved: where the file is or will be
// made. A link to a place on the source must not lead a copy there.
fs::path ResolvedDestination(const fs::path& destination) {
  std::error_code ec;
  fs::path path = fs::absolute(destination, ec);
  if (ec) path = destination;
  // Follow links by hand: a link whose target does not exist yet still
  // says where the file would be made.
  for (int hops = 0; hops < 40 && fs::is_symlink(path, ec); ++hops) {
    // The hop limit ends the walk when links point at each other in a circle.
    const fs::path target = fs::read_symlink(path, ec);
    if (ec) break;
    // A relative target counts from the link's own folder: /a/link pointing to img/x becomes
    // /a/img/x.
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  // This resolves the folders that exist and keeps a missing tail as written, so it also works for
  // a file not made yet.
  const fs::path resolved = fs::weakly_canonical(path, ec);
  return ec ? path : resolved;
}

// Whether the folder a new file at `path` would be made in lies on the source.
bool FolderOnSource(const SourcePlace& place, const fs::path& path, const fs::path& root) {
  // A bare file name has no parent, so the current folder is examined instead.
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  struct stat st {};
  return ::stat(folder.c_str(), &st) == 0 && StatOnSource(place, st, root);
}

uint64_t SteadyMilliseconds() {
  using namespace std::chrono;
  // The steady clock never runs backwards, so the unsigned tick differences in CopyMediumToImage
  // cannot wrap.
  return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Owns a descriptor and closes it on destruction, which covers the early returns of
// OpenImageDestination. Copying is disabled because two owners would close the same number twice.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  // Leaves -1 behind, so the destructor does not close what the caller now owns.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

}  // namespace

// The checks run in order and the first failure decides: overlap with the source, kind of file,
// reachable folder, the map files, then the volume's limits. A refusal carries either a message
// key or an error code, plus a detail text.
DestinationVerdict CheckImageDestination(const ImageSource& source, const fs::path& requested, const fs::path& root) {
  const fs::path destination = ResolvedDestination(requested);
  DestinationVerdict verdict;
  const auto refuse = [&](const char* key, std::string detail) {
    verdict.accepted = false;
    verdict.messageKey = key;
    verdict.detail = std::move(detail);
    return verdict;
  };
  const SourcePlace place = PlaceOfSource(source, root);
  const auto onSource = [&] { return destination.string() + " lies on the source " + source.path.string(); };
  struct stat st {};
  if (::stat(destination.c_str(), &st) == 0) {
    // Overlap is tested before the kind of file, so a device holding the source is reported as
    // such and not as a plain access error.
    if (StatOnSource(place, st, root)) return refuse(kMsgDestinationOnSource, onSource());
    if (!S_ISREG(st.st_mode)) {
      verdict.accepted = false;
      verdict.result = kErrorAccessDenied;
      verdict.detail = "the destination exists and is not a regular file";
      return verdict;
    }
  } else {
    const fs::path folder = destination.has_parent_path() ? destination.parent_path() : fs::path(".");
    if (::stat(folder.c_str(), &st) != 0) {
      verdict.accepted = false;
      verdict.result = LastError();
      verdict.detail = "the destination folder cannot be reached";
      return verdict;
    }
    // With no file there yet, the folder that would receive it is judged in its place.
    if (StatOnSource(place, st, root)) return refuse(kMsgDestinationOnSource, onSource());
  }
  // The copy also writes its map beside the image, as the map's temporary
  // and then the map: neither may be the source either.
  const fs::path map = RescueMapPath(requested);
  for (const fs::path& side : {map, fs::path(map.string() + ".tmp")}) {
    // Side files that do not exist are passed over; stat follows links, so an existing one that
    // leads onto the source is refused.
    if (::stat(side.c_str(), &st) == 0 && StatOnSource(place, st, root)) {
      return refuse(kMsgDestinationOnSource, side.string() + " (the image's map) lies on the source " +
                                                 source.path.string());
    }
  }

  const uint64_t size = source.sectorCount * source.sectorSize;
  std::string fileSystem;
  // Facts that cannot be found out do not cause a refusal: an empty name matches no FAT limit, and
  // a null free-space pointer skips the space test.
  if (GetVolumeFileSystemName(destination, fileSystem) != kSuccess) fileSystem.clear();
  uint64_t freeBytes = 0;
  const bool haveFree = GetVolumeFreeBytes(destination, freeBytes) == kSuccess;
  if (const char* key = VolumeRefusal(fileSystem, size, haveFree ? &freeBytes : nullptr)) {
    // The keys are compared by address, which works because VolumeRefusal returns these same
    // constants.
    return refuse(key, key == kMsgNotEnoughSpace ? "the destination volume has not enough free space"
                       : key == kMsgFat32TooSmall ? "FAT32 holds no file larger than 4 GiB"
                                                  : "FAT holds no file larger than 2 GiB");
  }
  return verdict;
}

// Returns the message key of the first limit broken, or null when the size fits. FAT32 must be
// tested before the general FAT branch, since its name contains both. An image of 3 GiB passes on
// FAT32 but is refused on FAT16.
const char* VolumeRefusal(const std::string& fileSystem, uint64_t size, const uint64_t* freeBytes) {
  const std::string name = Upper(fileSystem);
  if (name.find("FAT32") != std::string::npos) {
    if (size > kFat32FileLimit) return kMsgFat32TooSmall;
  } else if (name.find("FAT") != std::string::npos && name.find("EXFAT") == std::string::npos) {
    // exFAT has no such limit although its name contains "FAT".
    if (size > kFatFileLimit) return kMsgFatTooSmall;
  }
  // Free space has to exceed the size; an exact match is refused.
  if (freeBytes != nullptr && *freeBytes <= size) return kMsgNotEnoughSpace;
  return nullptr;
}

bool DestinationOnSource(const ImageSource& source, int destinationFd, const fs::path& root) {
  struct stat st {};
  // The open descriptor is examined, so the answer concerns the file really opened, whatever its
  // name leads to by now. A failing fstat answers false; OpenImageDestination has already made its
  // own by then.
  if (::fstat(destinationFd, &st) != 0) return false;
  return StatOnSource(PlaceOfSource(source, root), st, root);
}

// On success the caller owns fd and must close it; on every failure fd is -1.
int32_t OpenImageDestination(const ImageSource& source, const fs::path& destination, int& fd) {
  fd = -1;
  // Nothing is created on the source, not even an empty file.
  const fs::path target = ResolvedDestination(destination);
  struct stat existing {};
  if (::stat(target.c_str(), &existing) != 0 && FolderOnSource(PlaceOfSource(source, "/"), target, "/")) {
    return kErrorAccessDenied;
  }
  // O_TRUNC is left out so that an existing file keeps its contents until the checks below have
  // passed. The target's links are already resolved, so O_NOFOLLOW makes the open fail if a link
  // has taken its place since.
  FileDescriptor image(::open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (image.get() < 0) return LastError();
  struct stat st {};
  if (::fstat(image.get(), &st) != 0) return LastError();
  if (!S_ISREG(st.st_mode) || DestinationOnSource(source, image.get())) return kErrorAccessDenied;
  fd = image.release();
  return kSuccess;
}

int32_t CopyMediumToImage(IMedium& medium, const ImageSource& source, const fs::path& destination,
                          const ImageProgressCallback& callback, const MillisecondClock& clock) {
  const MillisecondClock now = clock ? clock : MillisecondClock(SteadyMilliseconds);
  const uint32_t sectorSize = source.sectorSize ? source.sectorSize : 512;
  const uint64_t total = source.sectorCount * sectorSize;
  const uint64_t startTick = now();
  uint64_t lastTick = startTick;
  // Reported as -1 until the first estimate interval has passed.
  int32_t secondsLeft = -1;
  const RescueProgressCallback progress = [&](const RescueProgress& p) -> int32_t {
    // A total of zero would divide by zero in the percentage below.
    if (!callback || total == 0) return 0;
    // Done: every byte that was read or given up on.
    const uint64_t done = total - std::min(total, p.remainingBytes);
    const uint64_t tick = now();
    // Between refreshes the callback receives the previous estimate again.
    if (tick - lastTick >= kImageEstimateIntervalMs) {
      const uint64_t elapsed = (tick - startTick) / 1000;
      // The rate is the average since the start. With 300 MB of 1200 MB done in 30 s it is 10
      // MB/s, leaving 90 s. A rate of zero is raised to 1 to keep the division valid, and the
      // result is capped to fit 32 bits.
      uint64_t rate = elapsed ? done / elapsed : 0;
      if (rate == 0) rate = 1;
      secondsLeft = static_cast<int32_t>(std::min<uint64_t>((total - done) / rate, INT32_MAX));
      lastTick = tick;
    }
    // The product is formed in 128 bits because done * 100 can exceed 64 bits. Division rounds
    // down, so 100 appears only when nothing remains.
    const auto percent = static_cast<int32_t>(static_cast<unsigned __int128>(done) * 100 / total);
    return callback(percent, done / sectorSize, source.sectorCount, secondsLeft);
  };
  // The caller's medium outlives the call: the copy borrows it.
  const MediumPtr borrowed(std::shared_ptr<void>(), &medium);
  RescueOptions options;
  options.clock = clock;
  // The image window's progress and estimate count 64 KiB chunks.
  options.largeReadBytes = options.chunkBytes;
  // The destination was chosen knowing it would be replaced: a new copy,
  // whatever map lies beside it.
  options.replace = true;
  RescueReport report;
  const int32_t result =
      RescueMediumToImage(borrowed, source, destination, true, options, progress, nullptr, report);
  if (result != kSuccess) return result;
  // A copy that ran to its end but left holes returns a read fault although an image was written;
  // success means the report lists none.
  return report.holes.empty() ? kSuccess : kErrorReadFault;
}

// Fills out only on success. A block device becomes its whole disk plus a window, so a partition
// starting at sector 2048 yields the disk's path with first sector 2048.
int32_t DescribeImageSource(const fs::path& path, ImageSource& out) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return LastError();
  if (S_ISBLK(st.st_mode)) {
    PartitionWindow window;
    if (const int32_t error = ResolveBlockDevice(path, window); error != kSuccess) return error;
    fs::path disk;
    if (const int32_t error = DiskDevicePath(window.diskNumber, disk); error != kSuccess) return error;
    out = ImageSource{disk, window.firstSector, window.sectorCount, window.bytesPerSector};
    return kSuccess;
  }
  if (!S_ISREG(st.st_mode)) return kErrorNotSupported;
  // The size is split into whole sectors and a remainder: with 512-byte sectors, 1300 bytes would
  // give 2 sectors and 276 bytes over.
  out = ImageSource{path, 0, static_cast<uint64_t>(st.st_size) / kImageSectorBytes, kImageSectorBytes,
                    static_cast<uint64_t>(st.st_size) % kImageSectorBytes};
  return kSuccess;
}

namespace {

int32_t CreateImage(const ImageSource& source, const fs::path& destination, const ImageProgressCallback& callback) {
  MediumPtr medium;
  if (const int32_t error = OpenMediumUnbuffered(source.path, medium); error != kSuccess) return error;
  // The copy only borrows the medium, so this local pointer has to stay alive until it returns.
  return CopyMediumToImage(*medium, source, destination, callback);
}

}  // namespace

int32_t CreateDiskImage(uint32_t diskNumber, uint64_t firstSector, uint64_t sectorCount, const fs::path& destination,
                        const ImageProgressCallback& callback) {
  fs::path disk;
  if (const int32_t error = DiskDevicePath(diskNumber, disk); error != kSuccess) return error;
  MediumPtr medium;
  if (const int32_t error = OpenMediumUnbuffered(disk, medium); error != kSuccess) return error;
  // The sector size comes from the opened medium, so firstSector and sectorCount must be given in
  // its logical sectors.
  ImageSource source{disk, firstSector, sectorCount, medium->LogicalSectorSize()};
  // A count of zero means everything up to the end: 1000 sectors with first sector 200 leave 800.
  // A start past the end gives 0 instead of wrapping around.
  if (sectorCount == 0) {
    const uint64_t sectors = medium->SizeBytes() / source.sectorSize;
    source.sectorCount = sectors > firstSector ? sectors - firstSector : 0;
  }
  return CopyMediumToImage(*medium, source, destination, callback);
}

int32_t CreateImageFromPath(const fs::path& source, const fs::path& destination, const ImageProgressCallback& callback) {
  ImageSource described;
  // A source that cannot be described ends the call before the destination is touched.
  if (const int32_t error = DescribeImageSource(source, described); error != kSuccess) return error;
  return CreateImage(described, destination, callback);
}

}  // namespace zelvo
