// A copy of a failing medium into an image file that goes on past read
// errors. Passes, in order, each over what the map still holds open:
//  1. copy: the non-tried areas in large reads, a failed one again in
//     chunks (as long as it takes to get past it); a failed chunk is left
//     non-trimmed and the copy skips ahead, the step growing with every
//     failure in a row, so that the good areas come off the medium first;
//  2. the areas skipped in pass 1, the same way, without skipping;
//  3. trim: each failed chunk sector by sector from both of its edges up
//     to the first bad sector on each side; what lies between is non-scraped;
//  4. scrape: the non-scraped areas sector by sector;
//  5. retries: the bad sectors again, as many times as asked.
// Unreadable sectors are zeros in the image, which always has the source's
// full length. The map is written beside the image (atomically) every few
// seconds and at the end of every pass, and a copy with a map resumes where
// it says.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "storage/disk_image.h"
#include "storage/medium.h"
#include "storage/rescue_map.h"

namespace zelvo {

struct RescueOptions {
  uint32_t sectorSize = 512;      // the unit of trimming, scraping and retries
  uint32_t chunkBytes = 65536;    // reads of the copy passes around a read error
  // Reads of the copy passes while the medium answers: a failed one is read
  // again in chunks, so the map comes out as with chunks alone.
  uint32_t largeReadBytes = 1 << 20;
  int retries = 0;                // passes over the bad sectors
  uint32_t readTimeoutMs = 30000;  // per read; 0 = no limit
  uint64_t mapIntervalMs = 2000;  // the map is written at least this often
  // Helpers of abandoned reads that a hung device keeps holding before the
  // copy gives up with kErrorReadTimeout (reads that merely timed out are
  // skipped like bad sectors).
  uint32_t maxAbandonedReads = 64;
  // Asked after a failed read: true when the source has gone (unplugged,
  // unmounted). The copy then ends with 2 and leaves the area open, instead
  // of giving up the rest of the medium as bad.
  std::function<bool()> sourceGone{};
  std::string commandLine{};      // for the map's header
  // A new copy even where an image and its map exist (the user confirmed
  // replacing the file); otherwise they are resumed.
  bool replace = false;
  MillisecondClock clock{};       // tests replace it
};

struct RescueProgress {
  uint64_t totalBytes = 0;
  uint64_t readBytes = 0;       // finished
  uint64_t badBytes = 0;        // bad sectors, and failed areas not yet split
  uint64_t remainingBytes = 0;  // still to be tried
  uint64_t bytesPerSecond = 0;  // finished bytes over the last seconds
  uint64_t position = 0;        // byte of the image being read
  int pass = 1;                 // 1-5 as above
  uint32_t readErrors = 0;      // failed reads in this run
  int32_t secondsLeft = -1;     // at the current rate; -1 until known
};

// 0 to go on; anything else (kScanCancelled for the user's stop) ends the copy.
using RescueProgressCallback = std::function<int32_t(const RescueProgress&)>;

// Runs the passes over `map` (the image's byte range) reading `medium` from
// byte `sourceOffset` and writing the open image `imageFd`; the map is saved
// to `mapPath` (empty: not saved). Returns 0 when every pass ran (bad
// sectors may remain: see the map), kScanCancelled when `cancel` was set or
// the callback's value, 1117 when the device stopped answering, 2 when the
// source has gone, or the error
// of a failed image or map write. The map is saved on every return.
int32_t RunRescuePasses(MediumPtr medium, uint64_t sourceOffset, RescueMap& map, int imageFd,
                        const std::filesystem::path& mapPath, const RescueOptions& options,
                        const RescueProgressCallback& callback, const std::atomic<bool>* cancel);

// What a rescue copy of a source into an image did.
struct RescueReport {
  bool resumed = false;          // an existing image and its map were taken up
  RescueTotals totals;
  std::vector<RescueBlock> holes;  // areas not read, in image bytes
};

// Copies `source` into `destination`, keeping `RescueMapPath(destination)`.
// An existing destination with its map is resumed (the map must describe a
// source of the same size and, where it names one, the same identity, else
// 87); one without a map, or any with `options.replace`, is refused with 80
// unless `force`, and is cut only once the source is open and the copy starts.
// Returns as RunRescuePasses, or a result code of opening either side.
int32_t RescueImage(const ImageSource& source, const std::filesystem::path& destination, bool force,
                    const RescueOptions& options, const RescueProgressCallback& callback,
                    const std::atomic<bool>* cancel, RescueReport& report);

// The same from a medium that is already open.
int32_t RescueMediumToImage(MediumPtr medium, const ImageSource& source, const std::filesystem::path& destination,
                            bool force, const RescueOptions& options, const RescueProgressCallback& callback,
                            const std::atomic<bool>* cancel, RescueReport& report);

}  // namespace zelvo
