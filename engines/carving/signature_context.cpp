// The process-wide scan context, sector reads through it, the boundary test
// that ends a carved file, and the forward scan the length finders share.
#include <cstdint>
#include <cstring>
#include <span>

#include "engines/api/fs_structure.h"
#include "engines/carving/signature_scan.h"

namespace zelvo {

namespace {

// A screen in progress on this thread (see ScreenScope): detectors that ask
// for the context get an empty one of this thread, and the screen learns
// that their answer depends on more than the sector's bytes.
thread_local bool tScreening = false;
// Cleared when a screen starts and set by any SignatureContext() call during it. It is per thread,
// so concurrent screens can't see each other's answer.
thread_local bool tContextAsked = false;

}  // namespace

SignatureScanContext& SignatureContext() {
  static SignatureScanContext context;
  if (tScreening) [[unlikely]] {
    tContextAsked = true;
    // Kept for the life of the thread, not rebuilt per call, so fields a detector changes here
    // persist into later calls. Only the sector size is reset each time.
    thread_local SignatureScanContext empty;
    empty.sectorSize = 0;  // every read through it gives nothing
    return empty;
  }
  return context;
}

// Scopes must not nest on a thread: the state is a plain flag, so the inner destructor would end
// the outer screen and hand its detectors the shared context.
signature::ScreenScope::ScreenScope() {
  tScreening = true;
  tContextAsked = false;
}

signature::ScreenScope::~ScreenScope() { tScreening = false; }

bool signature::ScreenScope::contextAsked() const { return tContextAsked; }

void SetSignatureProgress(ProgressCallback callback, int32_t weight) {
  SignatureScanContext& context = SignatureContext();
  context.progress = std::move(callback);
  context.weight = weight;
}

void ClearTransportStreamRanges() { SignatureContext().tsRanges.clear(); }

void DetachSignatureSource() { SignatureContext().source.Close(); }

std::optional<size_t> FindPattern(const uint8_t* haystack, size_t haystackLength, const uint8_t* pattern,
                                  size_t patternLength) {
  // Checking the lengths here also keeps haystackLength - patternLength below from wrapping
  // around.
  if (haystack == nullptr || pattern == nullptr || patternLength == 0 || haystackLength < patternLength) {
    return std::nullopt;
  }
  // Zeros are the commonest bytes on a medium: look for the pattern's last
  // non-zero byte with memchr and compare the rest around each hit.
  size_t anchor = patternLength - 1;
  while (anchor > 0 && pattern[anchor] == 0) --anchor;
  // For the pattern N 0 T 0 F 0 S 0 the anchor is index 6, the S. A pattern of nothing but zeros
  // leaves the anchor at index 0 and still works, only with more hits.
  const uint8_t anchorByte = pattern[anchor];
  const size_t lastStart = haystackLength - patternLength;
  size_t start = 0;  // the first start not yet ruled out
  while (start <= lastStart) {
    const uint8_t* from = haystack + start + anchor;
    // Searches just the bytes where the anchor of a start between start and lastStart can lie.
    // With 512 bytes and an 8-byte pattern anchored at 6, the first search covers bytes 6 to 510,
    // so the compare below never runs past the haystack.
    const void* hit = std::memchr(from, anchorByte, lastStart - start + 1);
    if (hit == nullptr) return std::nullopt;
    const size_t candidate = static_cast<size_t>(static_cast<const uint8_t*>(hit) - haystack) - anchor;
    if (std::memcmp(haystack + candidate, pattern, patternLength) == 0) return candidate;
    // Moves on by one byte, not by the pattern's length, so that overlapping occurrences are tried
    // too.
    start = candidate + 1;
  }
  return std::nullopt;
}

bool IsFileSystemSector(const uint8_t* sector) {
  using signature::TextAt;
  const size_t size = SignatureContext().sectorSize;
  // The fixed-position compares below rely on this minimum; it also turns away a context whose
  // sector size is still 0.
  if (sector == nullptr || size < 32) return false;
  if (TextAt(sector, size, 0, "FILE") || TextAt(sector, size, 0, "INDX")) return true;
  // These four letters alone are not enough: the sector must also hold the wide NTFS text at some
  // position.
  if (TextAt(sector, size, 0, "RSTR")) {
    static constexpr uint8_t kNtfsWide[] = {'N', 0, 'T', 0, 'F', 0, 'S', 0};
    if (FindPattern(sector, size, kNtfsWide, sizeof kNtfsWide)) return true;
  }
  static constexpr uint8_t kStaWide[] = {'$', 0, 'S', 0, 'T', 0, 'A', 0};
  if (std::memcmp(sector, kStaWide, sizeof kStaWide) == 0) return true;
  // The short jump that opens a boot sector. Byte 1, the jump distance, varies and is not tested;
  // the name at offset 3 must match as well.
  if (sector[0] == 0xEB && sector[2] == 0x90) {
    static constexpr const char* kOemNames[] = {"MSDOS5.0", "MSWIN4.0", "MSWIN4.1", "NTFS    ", "EXFAT   "};
    for (const char* name : kOemNames) {
      if (std::memcmp(sector + 3, name, 8) == 0) return true;
    }
  }
  return IsFatDirectoryBlock(std::span<const uint8_t>(sector, size));
}

namespace {

// Leaves `length` alone when no boundary is found, so the caller adds the whole chunk itself. A
// boundary at index 3 with 512-byte sectors adds 1536. A partial sector at the end is not looked
// at.
bool FindBoundaryImpl(uint64_t byteCount, const uint8_t* buffer, size_t& length, bool ignoreMpeg) {
  SignatureScanContext& context = SignatureContext();
  const uint32_t sectorSize = context.sectorSize;
  if (buffer == nullptr || sectorSize == 0) return false;
  const uint64_t sectors = byteCount / sectorSize;
  for (uint64_t i = 0; i < sectors; ++i) {
    // Advanced before the detectors run, because ReadDetectorProbe reads from the current sector.
    // The caller must therefore set it to one before the buffer's first sector.
    ++context.currentSector;
    const uint8_t* sector = buffer + i * sectorSize;
    FileTypeId type = DetectFileType(sector, sectorSize);
    // Clears only the detector's verdict; the sector can still end the file as file-system
    // metadata.
    if (ignoreMpeg && type == 15) type = kNoFileType;
    if (type != kNoFileType || IsFileSystemSector(sector)) {
      length += static_cast<size_t>(i * sectorSize);
      return true;
    }
  }
  return false;
}

}  // namespace

int32_t ReportProgress(uint64_t sectorsDone) {
  SignatureScanContext& context = SignatureContext();
  if (!context.progress) return 0;
  ScanProgress progress;
  const uint64_t total = context.totalSectors;
  // An unknown total reports no progress rather than dividing by zero.
  const uint64_t percent =
      total == 0 ? 0 : static_cast<uint64_t>(static_cast<unsigned __int128>(sectorsDone) * 100 / total);
  // The cap is applied before narrowing to 32 bits, and the 10 is added after it: 50 of 200
  // sectors gives 25 and is reported as 35.
  progress.percent = static_cast<int32_t>(std::min<uint64_t>(percent, 1000)) + 10;
  progress.weight = context.weight;
  progress.secondsLeft = context.secondsLeft;
  progress.sectorsDone = sectorsDone;
  progress.totalSectors = total;
  progress.filesFound = context.filesFound;
  return context.progress(progress);
}

bool FindBoundary(uint64_t byteCount, uint8_t* buffer, size_t& length) {
  return FindBoundaryImpl(byteCount, buffer, length, false);
}

bool FindBoundaryIgnoringMpeg(uint64_t byteCount, uint8_t* buffer, size_t& length) {
  return FindBoundaryImpl(byteCount, buffer, length, true);
}

namespace signature {

uint32_t ReadContextSectors(uint64_t firstSector, uint32_t count, uint8_t* destination) {
  SignatureScanContext& context = SignatureContext();
  CSectorSource* source = &context.source;
  const uint32_t sectorSize = context.sectorSize;
  // The last test also keeps the subtraction below from wrapping.
  if (!source->IsOpen() || sectorSize == 0 || sectorSize > kSignatureWorkBufferBytes ||
      count == 0 || firstSector >= source->totalSectors) {
    return 0;
  }
  // A file running into the end of the medium is measured up to that end.
  const uint64_t available = source->totalSectors - firstSector;
  if (count > available) count = static_cast<uint32_t>(available);
  // ReadSectors takes a signed count, so a larger one would turn negative.
  if (count > static_cast<uint32_t>(INT32_MAX)) count = static_cast<uint32_t>(INT32_MAX);
  uint32_t sectorsRead = 0;
  ReadSectors(*source, static_cast<int32_t>(count), firstSector, sectorSize, destination, sectorsRead);
  return std::min(sectorsRead, count);
}

size_t ReadDetectorProbe(size_t bytes) {
  SignatureScanContext& context = SignatureContext();
  const uint32_t sectorSize = context.sectorSize;
  if (sectorSize == 0 || sectorSize > kSignatureWorkBufferBytes || bytes > kSignatureWorkBufferBytes) return 0;
  // Rounds up to whole sectors: 600 bytes at 512 per sector reads 2 sectors and returns 1024. The
  // result can thus exceed the request, or fall short of it near the end of the medium.
  const auto sectors = static_cast<uint32_t>((bytes + sectorSize - 1) / sectorSize);
  return static_cast<size_t>(ReadContextSectors(context.currentSector, sectors, context.detectorBuffer.data())) *
         sectorSize;
}

bool MarkerQualifies(const uint8_t* buffer, size_t length, size_t position, size_t markerLength) {
  const size_t sectorSize = SignatureContext().sectorSize;
  const size_t end = position + markerLength;
  if (sectorSize == 0 || end > length) return false;
  if (end % sectorSize == 0) return true;
  // The end of the sector holding the first byte after the marker. A 2-byte marker at 1000 ends at
  // 1002, so with 512-byte sectors bytes 1002 to 1023 must be zero.
  const size_t sectorEnd = std::min(length, (end / sectorSize + 1) * sectorSize);
  for (size_t i = end; i < sectorEnd; ++i) {
    if (buffer[i] != 0) return false;
  }
  return true;
}

std::optional<size_t> FindQualifyingMarker(const uint8_t* buffer, size_t length, const uint8_t* marker,
                                           size_t markerLength) {
  const size_t sectorSize = SignatureContext().sectorSize;
  if (sectorSize == 0) return std::nullopt;
  // The end of the last non-zero byte of the sector under test, found once
  // per sector, so that a buffer full of markers costs one pass.
  size_t cachedSector = SIZE_MAX;
  // Valid only for cachedSector, whose starting value matches no sector and so forces the first
  // computation.
  size_t nonZeroEnd = 0;
  size_t from = 0;
  while (from < length) {
    const std::optional<size_t> hit = FindPattern(buffer + from, length - from, marker, markerLength);
    if (!hit) return std::nullopt;
    const size_t position = from + *hit;
    const size_t end = position + markerLength;
    // Tested before the cache, since such an end belongs to the next sector, whose contents don't
    // matter here.
    if (end % sectorSize == 0) return position;
    const size_t sector = end / sectorSize;
    if (sector != cachedSector) {
      cachedSector = sector;
      const size_t sectorStart = sector * sectorSize;
      nonZeroEnd = std::min(length, sectorStart + sectorSize);
      while (nonZeroEnd > sectorStart && buffer[nonZeroEnd - 1] == 0) --nonZeroEnd;
    }
    // No non-zero byte lies at or after the marker's end, the same test as MarkerQualifies without
    // rescanning the sector for each hit.
    if (nonZeroEnd <= end) return position;
    from = position + 1;
  }
  return std::nullopt;
}

ForwardScanResult ForwardScan(uint64_t maxBytes, bool ignoreMpeg, MarkerStep* step) {
  SignatureScanContext& context = SignatureContext();
  const uint32_t sectorSize = context.sectorSize;
  ForwardScanResult result;
  // The start sector counts as part of the file and is not read again, so a scan that stops at
  // once still returns one sector.
  result.length = sectorSize;
  if (sectorSize == 0 || sectorSize > kSignatureWorkBufferBytes) return result;
  const uint32_t chunk = static_cast<uint32_t>(kSignatureWorkBufferBytes / sectorSize);
  // The limit covers the sectors after the start sector and is rounded down to whole ones.
  uint64_t remaining = maxBytes / sectorSize;
  uint64_t offset = 0;
  uint64_t chunkBase = sectorSize;
  uint64_t sectorsDone = context.progressBase;
  // Each read overwrites the previous chunk, so a marker step must not keep the data pointer after
  // OnChunk returns.
  uint8_t* buffer = context.workBuffer.data();
  while (remaining > 0) {
    const uint32_t wanted = static_cast<uint32_t>(std::min<uint64_t>(chunk, remaining));
    const uint64_t first = context.startSector + 1 + offset;
    const uint32_t got = ReadContextSectors(first, wanted, buffer);
    if (got == 0) break;
    sectorsDone += got;
    context.lastCallbackResult = ReportProgress(sectorsDone);
    // A stop leaves before this chunk is examined, so its sectors are not in the length. The
    // callback's answer stays in the context.
    if (context.lastCallbackResult != 0) break;
    const size_t bytesRead = static_cast<size_t>(got) * sectorSize;
    // FindBoundary advances the current sector onto each sector it looks at.
    context.currentSector = first - 1;
    size_t length = static_cast<size_t>(result.length);
    const bool boundary = ignoreMpeg ? FindBoundaryIgnoringMpeg(bytesRead, buffer, length)
                                     : FindBoundary(bytesRead, buffer, length);
    result.length = length;
    // The step also sees the chunk in which a boundary was found, and a length it returns
    // overrides that boundary.
    if (step != nullptr) {
      const ScanChunk view{buffer, bytesRead, chunkBase, result.length, boundary};
      if (const std::optional<uint64_t> end = step->OnChunk(view)) {
        result.length = *end;
        result.endedByMarker = true;
        return result;
      }
    }
    // FindBoundary has already added the sectors before the boundary. With 512-byte sectors, two
    // full chunks and a boundary at index 3 of the third give 512 + 131072 + 1536 = 133120.
    if (boundary) break;
    result.length += bytesRead;
    chunkBase += bytesRead;
    offset += got;
    remaining -= got;
    if (got < wanted) break;  // the medium ended or failed inside this chunk
  }
  return result;
}

// These finders ignore the header they are passed and work from the context's start sector, which
// must be set first.
uint64_t ScanTo128MiB(const uint8_t*, size_t) { return ForwardScan(128 * kMiB, false, nullptr).length; }
uint64_t ScanTo256MiB(const uint8_t*, size_t) { return ForwardScan(256 * kMiB, false, nullptr).length; }
uint64_t ScanTo6GiB(const uint8_t*, size_t) { return ForwardScan(6 * kGiB, false, nullptr).length; }
uint64_t ScanTo64GiB(const uint8_t*, size_t) { return ForwardScan(64 * kGiB, false, nullptr).length; }

}  // namespace signature
}  // namespace zelvo
