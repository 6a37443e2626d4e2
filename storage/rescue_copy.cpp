/*
 * Copies a failing source into an image by running passes over a RescueMap, each taking the blocks
 * of one status and turning them into finished ones or into a status that a later pass takes.
 * RescueImage opens the source and hands it to RescueMediumToImage, which decides between resuming
 * and starting afresh, sizes the image and calls RunRescuePasses. There a Rescuer sends its reads
 * through Attempt or AttemptLarge, which write the image before they mark the map and normally end
 * in Tick for rate, periodic saving, cancelling and progress. A result other than kSuccess leaves
 * the passes at once, and Run still saves the map.
 */
#include "storage/rescue_copy.h"

#include "storage/source_identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "storage/error_codes.h"
#include "storage/page_buffer.h"
#include "storage/timed_reader.h"
#include "storage/unbuffered_medium.h"

namespace zelvo {
namespace fs = std::filesystem;
namespace {

// Upper limit of one skip, 1 GiB, however large the medium is.
constexpr uint64_t kMaxSkipBytes = uint64_t{1} << 30;
constexpr uint64_t kRateWindowMs = 1000;

// A steady clock does not jump when the system time is set, so the save interval and the rate can
// be taken from plain unsigned differences.
uint64_t SteadyMs() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Writes the whole piece or returns an error; a short write continues where it stopped. A write of
// 0 bytes is reported as a full disk, since trying again could loop for ever.
int32_t WriteAt(int fd, const uint8_t* data, size_t length, uint64_t offset) {
  size_t done = 0;
  while (done < length) {
    const ssize_t wrote = ::pwrite(fd, data + done, length - done, static_cast<off_t>(offset + done));
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return LastError();
    }
    if (wrote == 0) return kErrorDiskFull;
    done += static_cast<size_t>(wrote);
  }
  return kSuccess;
}

// Holds the state of one run. The map, the options and the callback are kept by reference, so they
// must outlive it. The size members are declared before the buffers because each is computed from
// the one above it, and members are initialised in declaration order.
class Rescuer {
 public:
  Rescuer(MediumPtr medium, uint64_t sourceOffset, RescueMap& map, int imageFd, const fs::path& mapPath,
          const RescueOptions& options, const RescueProgressCallback& callback, const std::atomic<bool>* cancel)
      : reader_(std::move(medium), options.readTimeoutMs, cancel),
        sourceOffset_(sourceOffset),
        map_(map),
        imageFd_(imageFd),
        mapPath_(mapPath),
        options_(options),
        callback_(callback),
        cancel_(cancel),
        now_(options.clock ? options.clock : MillisecondClock(SteadyMs)),
        sector_(options.sectorSize ? options.sectorSize : 512),
        chunk_(std::max<uint64_t>(sector_, options.chunkBytes / sector_ * sector_)),
        large_(std::max<uint64_t>(chunk_, options.largeReadBytes / chunk_ * chunk_)),
        buffer_(large_),
        zeros_(chunk_, 0) {
    // Starting from what is already finished keeps a resumed copy from counting the earlier run's
    // bytes in its first rate.
    lastSave_ = rateTick_ = now_();
    rateBytes_ = map_.Totals().finished;
  }

  // The map is saved even after a failed or cancelled pass, and the pass's own error wins over an
  // error of that save. The finished status is set first so that the saved file shows it.
  int32_t Run() {
    int32_t result = RunPasses();
    if (result == kSuccess) map_.currentStatus = RescueStatus::kFinished;
    const int32_t saved = SaveMap();
    if (result == kSuccess) result = saved;
    return result;
  }

 private:
  // The order matters, because each pass leaves the statuses that the following ones look for. A
  // resumed copy also starts at pass 1: a pass that finds no block of its status reads nothing and
  // just saves the map.
  int32_t RunPasses() {
    if (const int32_t r = CopyPass(1, true); r != kSuccess) return r;
    if (const int32_t r = CopyPass(2, false); r != kSuccess) return r;
    if (const int32_t r = TrimPass(); r != kSuccess) return r;
    if (const int32_t r = SectorPass(4, RescueStatus::kNonScraped, RescueStatus::kNonScraped); r != kSuccess) return r;
    for (int retry = 0; retry < options_.retries; ++retry) {
      // Each retry asks the map again, so sectors recovered by an earlier retry are not read
      // twice.
      if (const int32_t r = SectorPass(5, RescueStatus::kBadSector, RescueStatus::kBadSector); r != kSuccess) return r;
    }
    return kSuccess;
  }

  // Passes 1 and 2 over the non-tried areas, in chunks.
  int32_t CopyPass(int pass, bool skipAhead) {
    if (int32_t r = BeginPass(pass, RescueStatus::kNonTried); r != kSuccess) return r;
    // The skip may grow to 1% of the map, rounded down to whole sectors, but to no less than a
    // chunk and no more than 1 GiB. A map of 10 GiB gives 107374080 bytes.
    const uint64_t maxSkip = std::max<uint64_t>(chunk_, std::min(kMaxSkipBytes, map_.size() / 100 / sector_ * sector_));
    uint64_t skip = chunk_;
    // BlocksWith returns a copy, so marking areas inside the loop does not disturb the walk.
    for (const RescueBlock& block : map_.BlocksWith(RescueStatus::kNonTried)) {
      uint64_t position = block.position;
      uint64_t inChunksUntil = position;  // past a failed large read, chunks up to here
      while (position < block.end()) {
        // A rest of one chunk or less goes straight to the chunk read, where a large read would
        // cover the same bytes.
        if (position >= inChunksUntil && block.end() - position > chunk_) {
          const uint64_t large = std::min<uint64_t>(large_, block.end() - position);
          bool read = false;
          if (int32_t r = AttemptLarge(position, large, read); r != kSuccess) return r;
          if (read) {
            position += large;
            skip = chunk_;
            continue;
          }
          // With the default sizes, a failed 1 MiB read at 0 is followed by reads of 64 KiB until
          // the position reaches 1 MiB, and only then is a large read tried again.
          inChunksUntil = position + large;
        }
        const uint64_t length = std::min<uint64_t>(chunk_, block.end() - position);
        bool ok = false;
        if (int32_t r = Attempt(position, length, RescueStatus::kNonTrimmed, ok); r != kSuccess) return r;
        position += length;
        if (ok) {
          // Any success sets the skip back to one chunk, so only failures in a row make it grow.
          skip = chunk_;
        } else if (skipAhead) {
          // The skipped stretch stays non-tried for pass 2.
          position += std::min(skip, block.end() - position);
          // With 64 KiB chunks, a failure at 0 moves on to 131072, past the chunk and 65536
          // skipped bytes. If that chunk fails too, 131072 bytes are skipped and the next read is
          // at 327680.
          skip = std::min(skip * 2, maxSkip);
        }
      }
    }
    return EndPass();
  }

  // Pass 3: each failed chunk from both edges up to its first bad sector.
  int32_t TrimPass() {
    if (int32_t r = BeginPass(3, RescueStatus::kNonTrimmed); r != kSuccess) return r;
    for (const RescueBlock& block : map_.BlocksWith(RescueStatus::kNonTrimmed)) {
      uint64_t front = block.position;
      bool ok = true;
      while (ok && front < block.end()) {
        if (int32_t r = Attempt(front, sector_, RescueStatus::kBadSector, ok); r != kSuccess) return r;
        front += sector_;
      }
      uint64_t back = block.end();
      ok = true;
      // When the front run reached the end, front equals back and no sector is read a second time.
      while (ok && back > front) {
        back -= sector_;
        if (int32_t r = Attempt(back, sector_, RescueStatus::kBadSector, ok); r != kSuccess) return r;
      }
      if (back > front) map_.Mark(front, back - front, RescueStatus::kNonScraped);
    }
    return EndPass();
  }

  // Passes 4 and 5: every sector of the areas of one status on its own.
  int32_t SectorPass(int pass, RescueStatus from, RescueStatus phase) {
    if (int32_t r = BeginPass(pass, phase); r != kSuccess) return r;
    for (const RescueBlock& block : map_.BlocksWith(from)) {
      for (uint64_t position = block.position; position < block.end(); position += sector_) {
        bool ok = false;
        if (int32_t r = Attempt(position, sector_, RescueStatus::kBadSector, ok); r != kSuccess) return r;
      }
    }
    return EndPass();
  }

  // Records pass and phase in the map so that a save at any moment shows where the copy stood.
  int32_t BeginPass(int pass, RescueStatus phase) {
    pass_ = pass;
    map_.currentPass = pass;
    map_.currentStatus = phase;
    return kSuccess;
  }
  int32_t EndPass() { return SaveMap(); }

  // A large read that marks nothing when it fails: its area is then read
  // again in chunks.
  int32_t AttemptLarge(uint64_t position, uint64_t length, bool& ok) {
    map_.currentPosition = position;
    const ReadOutcome outcome = reader_.Read(sourceOffset_ + position, buffer_.data(), length);
    if (outcome == ReadOutcome::kCancelled) return kScanCancelled;
    ok = outcome == ReadOutcome::kRead;
    if (!ok) {
      if (options_.sourceGone && options_.sourceGone()) return kErrorFileNotFound;
      if (reader_.stuck() > options_.maxAbandonedReads) return kErrorReadTimeout;
      return kSuccess;
    }
    if (const int32_t r = WriteAt(imageFd_, buffer_.data(), length, position); r != kSuccess) return r;
    map_.Mark(position, length, RescueStatus::kFinished);
    return Tick();
  }

  // Reads one piece into the image, marking it finished or `onFailure`.
  int32_t Attempt(uint64_t position, uint64_t length, RescueStatus onFailure, bool& ok) {
    map_.currentPosition = position;
    const ReadOutcome outcome = reader_.Read(sourceOffset_ + position, buffer_.data(), length);
    // Cancelling returns before anything is marked, so the area keeps its status and a resumed
    // copy reads it again.
    if (outcome == ReadOutcome::kCancelled) return kScanCancelled;
    ok = outcome == ReadOutcome::kRead;
    // Asked before the piece is marked, so that a removed source does not turn the rest of the map
    // into failed areas.
    if (!ok && options_.sourceGone && options_.sourceGone()) return kErrorFileNotFound;
    if (ok) {
      // If the image can't be written the area stays unmarked, and the map never calls bytes
      // finished that are not in the image.
      if (const int32_t r = WriteAt(imageFd_, buffer_.data(), length, position); r != kSuccess) return r;
      map_.Mark(position, length, RescueStatus::kFinished);
    } else {
      ++readErrors_;
      // Whatever an earlier run left there, an unread place reads as zeros.
      if (const int32_t r = WriteAt(imageFd_, zeros_.data(), length, position); r != kSuccess) return r;
      map_.Mark(position, length, onFailure);
      // A stalled read is skipped like a bad sector; only helpers that the
      // device keeps holding (they cannot be ended) stop the copy.
      if (reader_.stuck() > options_.maxAbandonedReads) return kErrorReadTimeout;
    }
    return Tick();
  }

  // Runs after each marked piece. The callback's value is passed on as the result, so a value
  // other than 0 stops the passes.
  int32_t Tick() {
    const uint64_t tick = now_();
    const RescueTotals totals = map_.Totals();
    if (tick - rateTick_ >= kRateWindowMs) {
      // The condition above keeps the divisor at 1000 or more. 10000000 bytes finished within 1250
      // ms give 8000000 bytes per second.
      rate_ = (totals.finished - std::min(rateBytes_, totals.finished)) * 1000 / (tick - rateTick_);
      rateTick_ = tick;
      rateBytes_ = totals.finished;
      haveRate_ = true;
    }
    if (tick - lastSave_ >= options_.mapIntervalMs) {
      if (const int32_t r = SaveMap(); r != kSuccess) return r;
    }
    if (cancel_ != nullptr && cancel_->load()) return kScanCancelled;
    if (!callback_) return kSuccess;
    RescueProgress progress;
    progress.totalBytes = map_.size();
    progress.readBytes = totals.finished;
    progress.badBytes = totals.bad;
    progress.remainingBytes = totals.remaining();
    progress.bytesPerSecond = rate_;
    progress.position = map_.currentPosition;
    progress.pass = pass_;
    progress.readErrors = readErrors_;
    if (haveRate_ && rate_ > 0) {
      // Without a measured rate above 0 the field keeps its default, which also avoids a division
      // by zero. The cap keeps a very slow copy from overflowing the 32-bit value.
      progress.secondsLeft = static_cast<int32_t>(std::min<uint64_t>(totals.remaining() / rate_, INT32_MAX));
    }
    return callback_(progress);
  }

  // The image's bytes reach the disk before a map that vouches for them.
  int32_t SaveMap() {
    // Noted before the work starts, so the next interval counts from here even when saving is slow
    // or no map is kept.
    lastSave_ = now_();
    if (mapPath_.empty()) return kSuccess;
    if (::fdatasync(imageFd_) != 0) return LastError();
    return WriteRescueMap(mapPath_, map_, options_.commandLine);
  }

  TimedReader reader_;
  // Added to positions for reading only: map and image both count from 0, so map byte 4096 is
  // image byte 4096 and source byte sourceOffset_ + 4096.
  uint64_t sourceOffset_;
  RescueMap& map_;
  int imageFd_;
  fs::path mapPath_;
  const RescueOptions& options_;
  const RescueProgressCallback& callback_;
  const std::atomic<bool>* cancel_;
  MillisecondClock now_;
  uint64_t sector_;
  uint64_t chunk_;
  uint64_t large_;
  PageBuffer buffer_;
  // One chunk long, which is enough because Attempt is never given a longer piece.
  std::vector<uint8_t> zeros_;
  int pass_ = 1;
  uint32_t readErrors_ = 0;
  uint64_t lastSave_ = 0;
  uint64_t rateTick_ = 0;
  uint64_t rateBytes_ = 0;
  uint64_t rate_ = 0;
  bool haveRate_ = false;
};

// Whether the source at `path` is still the medium of `size` bytes that was
// opened: a removed device leaves sysfs, an unmounted file its path. Nothing
// is read from the device itself.
std::function<bool()> SourceGoneProbe(const fs::path& path, uint64_t size) {
  struct stat first {};
  // With no path, or one that can't be examined, the result is an empty function, and the reads
  // then go without this check.
  if (path.empty() || ::stat(path.c_str(), &first) != 0) return {};
  return [path, size, first] {
    struct stat now {};
    if (::stat(path.c_str(), &now) != 0) return true;
    if (!S_ISBLK(first.st_mode)) {
      // Device and inode together identify the file, so another file put at the same path counts
      // as gone, and so does a changed length.
      return now.st_dev != first.st_dev || now.st_ino != first.st_ino || static_cast<uint64_t>(now.st_size) != size;
    }
    if (now.st_rdev != first.st_rdev) return true;
    const std::string attribute = "/sys/dev/block/" + std::to_string(major(now.st_rdev)) + ":" +
                                  std::to_string(minor(now.st_rdev)) + "/size";
    std::ifstream in(attribute);
    uint64_t sectors = 0;
    // Sysfs gives the size in units of 512 bytes whatever the sector size of the device, so 2048
    // there means 1 MiB. A missing or unreadable attribute counts as gone.
    return !(in >> sectors) || sectors * 512 != size;
  };
}

}  // namespace

int32_t RunRescuePasses(MediumPtr medium, uint64_t sourceOffset, RescueMap& map, int imageFd, const fs::path& mapPath,
                        const RescueOptions& options, const RescueProgressCallback& callback,
                        const std::atomic<bool>* cancel) {
  Rescuer rescuer(std::move(medium), sourceOffset, map, imageFd, mapPath, options, callback, cancel);
  return rescuer.Run();
}

int32_t RescueImage(const ImageSource& source, const fs::path& destination, bool force, const RescueOptions& options,
                    const RescueProgressCallback& callback, const std::atomic<bool>* cancel, RescueReport& report) {
  report = RescueReport{};
  MediumPtr medium;
  if (const int32_t error = OpenMediumUnbuffered(source.path, medium); error != kSuccess) return error;
  return RescueMediumToImage(medium, source, destination, force, options, callback, cancel, report);
}

int32_t RescueMediumToImage(MediumPtr medium, const ImageSource& source, const fs::path& destination, bool force,
                            const RescueOptions& options, const RescueProgressCallback& callback,
                            const std::atomic<bool>* cancel, RescueReport& report) {
  report = RescueReport{};
  const uint32_t sectorSize = source.sectorSize ? source.sectorSize : 512;
  const uint64_t mediumSectors = medium->SizeBytes() / sectorSize;
  // Comparing with the sectors left avoids a sum that could overflow. With 1000 sectors on the
  // medium, first 900 and count 200 fail because only 100 remain.
  if (source.firstSector > mediumSectors || source.sectorCount > mediumSectors - source.firstSector) {
    return kErrorInvalidParameter;
  }
  const uint64_t total = source.sectorCount * sectorSize;
  const fs::path mapPath = RescueMapPath(destination);
  std::error_code ec;
  // The status of a link itself is taken, so a dangling link at the destination also counts as
  // existing.
  const bool imageExists = fs::exists(fs::symlink_status(destination, ec));
  const bool mapExists = fs::exists(fs::symlink_status(mapPath, ec));
  RescueMap map(total);
  const std::string identity = SourceIdentity(medium, source, options.readTimeoutMs, cancel);
  // Resuming needs both files. A map whose image is missing is ignored and later overwritten,
  // since the bytes it calls finished are not there.
  if (imageExists && mapExists && !options.replace) {
    RescueMap saved;
    // Size 0 lets the map take its size from its own last block, which makes the comparison with
    // total below meaningful.
    if (const int32_t error = ReadRescueMap(mapPath, 0, saved); error != kSuccess) return error;
    // A map of another source would pass off its finished areas as this one's.
    if (saved.size() != total || (!saved.source.empty() && !SameSource(saved.source, identity))) {
      return kErrorInvalidParameter;
    }
    // Blocks that split a sector (an edited map, one kept for another
    // sector size) would have the passes read past their areas.
    for (const RescueBlock& block : saved.blocks()) {
      if (block.position % sectorSize != 0 || (block.end() % sectorSize != 0 && block.end() != total)) {
        return kErrorInvalidParameter;
      }
    }
    map = std::move(saved);
    report.resumed = true;
  } else if (imageExists && !force) {
    return kErrorFileExists;
  }
  // Set for a resumed map too, so one that named no source carries the identity from its next save
  // on.
  map.source = identity;

  int fd = -1;
  if (const int32_t error = OpenImageDestination(source, destination, fd); error != kSuccess) return error;
  // Closes the image on every return from here on.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  // The source is open and the destination is ours: only now are older
  // bytes dropped. Unread places of a fresh image are zeros.
  if (!report.resumed && ::ftruncate(fd, 0) != 0) return LastError();
  const uint64_t tail = source.tailBytes < sectorSize ? source.tailBytes : 0;
  // Gives the image its full length before any copying. A resumed image keeps its bytes, and
  // whatever is added at the end reads as zeros.
  if (::ftruncate(fd, static_cast<off_t>(total + tail)) != 0) return LastError();

  // The passes must use the source's sector size, whatever the caller's options say. This copy
  // lives until the run has ended, as the Rescuer refers to it.
  RescueOptions used = options;
  used.sectorSize = sectorSize;
  if (!used.sourceGone) used.sourceGone = SourceGoneProbe(source.path, medium->SizeBytes());
  // The passes take over the other pointer, and the tail is read through this one afterwards.
  const MediumPtr kept = medium;
  int32_t result = RunRescuePasses(std::move(medium), source.firstSector * sectorSize, map, fd, mapPath, used,
                                   callback, cancel);
  // The bytes of a file after its last whole sector, read in one aligned
  // piece (the read may bypass the cache) that ends early at the file's end.
  bool tailRead = tail == 0;
  // The tail lies outside the map, so it is read on each completed run, resumed or not. After a
  // cancelled run it is not tried and is listed among the holes.
  if (tail != 0 && (result == kSuccess || result == kErrorReadFault)) {
    alignas(4096) static thread_local uint8_t piece[4096];
    size_t received = 0;
    const uint64_t at = source.firstSector * sectorSize + total;
    tailRead = kept->ReadAt(at, piece, sizeof piece, received) == kSuccess && received >= tail &&
               ::pwrite(fd, piece, tail, static_cast<off_t>(total)) == static_cast<ssize_t>(tail);
  }
  // Comes after the tail's write so that a successful return covers those bytes as well.
  if (result == kSuccess && ::fsync(fd) != 0) result = LastError();
  report.totals = map.Totals();
  for (const RescueBlock& block : map.blocks()) {
    if (block.status != RescueStatus::kFinished) report.holes.push_back(block);
  }
  if (!tailRead && tail != 0) report.holes.push_back(RescueBlock{total, tail, RescueStatus::kBadSector});
  return result;
}

}  // namespace zelvo
