// What the signature family files share: bounds-checked byte tests, reads
// through the scan context, the marker tests and the forward scan that every
// length finder reading past its header runs.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

#include "engines/api/le_bytes.h"
#include "engines/carving/signature_catalogue.h"

namespace zelvo::signature {

inline constexpr uint64_t kMiB = 1024ull * 1024;
inline constexpr uint64_t kGiB = 1024 * kMiB;

// True when the `n` bytes at `offset` lie inside the buffer and equal `bytes`.
inline bool BytesAt(const uint8_t* buffer, size_t length, size_t offset, const void* bytes, size_t n) {
  return buffer != nullptr && offset <= length && n <= length - offset &&
         std::memcmp(buffer + offset, bytes, n) == 0;
}
template <size_t N>
inline bool TextAt(const uint8_t* buffer, size_t length, size_t offset, const char (&text)[N]) {
  return BytesAt(buffer, length, offset, text, N - 1);
}

// While one lives, SignatureContext() on this thread answers with an empty
// context of the thread and notes that it was asked: a detector that
// answers without asking judged the bytes alone. Screens run on many
// threads at once; the real context is never touched by them.
class ScreenScope {
 public:
  ScreenScope();
  ~ScreenScope();
  ScreenScope(const ScreenScope&) = delete;
  ScreenScope& operator=(const ScreenScope&) = delete;
  bool contextAsked() const;
};

// Reads up to `count` sectors at `firstSector` through the context's source
// into `destination` (room for count * sector size bytes), clipped to the
// end of the medium. Returns the whole sectors that arrived; 0 when nothing
// could be read.
uint32_t ReadContextSectors(uint64_t firstSector, uint32_t count, uint8_t* destination);

// Reads the whole sectors that cover `bytes` bytes from the context's
// current sector on into the detector buffer (so that a detector never
// overwrites the chunk it is looking at); returns the bytes that arrived,
// 0 when the sector size is unusable or nothing could be read.
size_t ReadDetectorProbe(size_t bytes);

// Whether a marker at `position` with `markerLength` bytes ends exactly on a
// sector boundary or is followed by zeros up to the end of its sector
// (within the `length` bytes of `buffer`, which starts on a sector).
bool MarkerQualifies(const uint8_t* buffer, size_t length, size_t position, size_t markerLength);

// The first qualifying occurrence of `marker` in `buffer`, trying every
// occurrence in turn.
std::optional<size_t> FindQualifyingMarker(const uint8_t* buffer, size_t length, const uint8_t* marker,
                                           size_t markerLength);

// One chunk of a forward scan as a marker step sees it.
struct ScanChunk {
  const uint8_t* data = nullptr;  // the work buffer
  size_t bytesRead = 0;           // what this chunk read
  uint64_t chunkBase = 0;         // file offset of data[0]
  uint64_t length = 0;            // L, including the sectors before a boundary in this chunk
  bool boundary = false;          // FindBoundary stopped inside this chunk
};

// A marker step returns the file length when it ends the scan.
class MarkerStep {
 public:
  virtual std::optional<uint64_t> OnChunk(const ScanChunk& chunk) = 0;

 protected:
  ~MarkerStep() = default;
};

struct ForwardScanResult {
  uint64_t length = 0;
  bool endedByMarker = false;
};

// Reads the sectors after the start sector in 64 KiB chunks, at most
// `maxBytes`, until a boundary, a failed read, a stop from the progress
// callback or the marker step ends it. `step` may be null.
ForwardScanResult ForwardScan(uint64_t maxBytes, bool ignoreMpeg, MarkerStep* step);

// The context's sector size, as a byte count.
inline uint64_t OneSector() { return SignatureContext().sectorSize; }

// Detectors, one per kind, and length finders (signatures_*.cpp).
FileTypeId DetectMpegStream(const uint8_t* b, size_t n);
FileTypeId DetectMp4(const uint8_t* b, size_t n);
FileTypeId DetectRealMedia(const uint8_t* b, size_t n);
FileTypeId DetectAsf(const uint8_t* b, size_t n);
FileTypeId DetectFlash(const uint8_t* b, size_t n);
FileTypeId DetectAvi(const uint8_t* b, size_t n);
FileTypeId DetectFlv(const uint8_t* b, size_t n);
FileTypeId Detect3gp(const uint8_t* b, size_t n);
FileTypeId DetectMatroska(const uint8_t* b, size_t n);
FileTypeId DetectTransportStream(const uint8_t* b, size_t n);
FileTypeId DetectBdav(const uint8_t* b, size_t n);
FileTypeId DetectMxf(const uint8_t* b, size_t n);
FileTypeId DetectQuickTime(const uint8_t* b, size_t n);

FileTypeId DetectMp3(const uint8_t* b, size_t n);
FileTypeId DetectMidi(const uint8_t* b, size_t n);
FileTypeId DetectMonkeysAudio(const uint8_t* b, size_t n);
FileTypeId DetectWave(const uint8_t* b, size_t n);
FileTypeId DetectMp2(const uint8_t* b, size_t n);
FileTypeId DetectSmaf(const uint8_t* b, size_t n);

FileTypeId DetectGif(const uint8_t* b, size_t n);
FileTypeId DetectBitmap(const uint8_t* b, size_t n);
FileTypeId DetectJpeg(const uint8_t* b, size_t n);
FileTypeId DetectPng(const uint8_t* b, size_t n);
FileTypeId DetectPhotoshop(const uint8_t* b, size_t n);
FileTypeId DetectTiff(const uint8_t* b, size_t n);
FileTypeId DetectIcon(const uint8_t* b, size_t n);

FileTypeId DetectCompoundFileMagic(const uint8_t* b, size_t n);
FileTypeId DetectCompoundDocument(const uint8_t* b, size_t n);
FileTypeId DetectOfficeOpenXml(const uint8_t* b, size_t n);
FileTypeId DetectPdf(const uint8_t* b, size_t n);
FileTypeId DetectSqlite(const uint8_t* b, size_t n);
FileTypeId DetectOutlookExpress(const uint8_t* b, size_t n);
FileTypeId DetectOutlookStore(const uint8_t* b, size_t n);

FileTypeId DetectGzip(const uint8_t* b, size_t n);
FileTypeId Detect7Zip(const uint8_t* b, size_t n);
FileTypeId DetectZip(const uint8_t* b, size_t n);
FileTypeId DetectRar(const uint8_t* b, size_t n);
FileTypeId DetectCabinet(const uint8_t* b, size_t n);
FileTypeId DetectGhost(const uint8_t* b, size_t n);

FileTypeId DetectPeImage(const uint8_t* b, size_t n);
FileTypeId DetectTrueType(const uint8_t* b, size_t n);

// The kinds added after the first 85 rows, one family file each.
FileTypeId DetectCameraMp4(const uint8_t* b, size_t n);   // camera_video.cpp
FileTypeId DetectBdavStream(const uint8_t* b, size_t n);
FileTypeId DetectHeifImage(const uint8_t* b, size_t n);   // heif_images.cpp
FileTypeId DetectWebp(const uint8_t* b, size_t n);        // web_pictures.cpp
FileTypeId DetectJpegXl(const uint8_t* b, size_t n);
FileTypeId DetectCr2(const uint8_t* b, size_t n);         // camera_raw.cpp
FileTypeId DetectOrf(const uint8_t* b, size_t n);
FileTypeId DetectRw2(const uint8_t* b, size_t n);
FileTypeId DetectRaf(const uint8_t* b, size_t n);
FileTypeId DetectCr3(const uint8_t* b, size_t n);
FileTypeId DetectFlac(const uint8_t* b, size_t n);        // audio_streams.cpp
FileTypeId DetectOgg(const uint8_t* b, size_t n);
FileTypeId DetectAiff(const uint8_t* b, size_t n);
FileTypeId DetectAdts(const uint8_t* b, size_t n);
FileTypeId DetectAmr(const uint8_t* b, size_t n);

uint64_t MeasureMpegEndCode(const uint8_t* b, size_t n);
uint64_t MeasureMp4ClosingText(const uint8_t* b, size_t n);
uint64_t MeasureRealMediaIndex(const uint8_t* b, size_t n);
uint64_t MeasureAsfFileSize(const uint8_t* b, size_t n);
uint64_t MeasureFlashLength(const uint8_t* b, size_t n);
uint64_t MeasureAviRiffSize(const uint8_t* b, size_t n);
uint64_t MeasureTransportPackets(const uint8_t* b, size_t n);

uint64_t MeasureId3v1Tag(const uint8_t* b, size_t n);
uint64_t MeasureMidiTracks(const uint8_t* b, size_t n);
uint64_t MeasureApeTagFooter(const uint8_t* b, size_t n);
uint64_t MeasureWaveRiffSize(const uint8_t* b, size_t n);

uint64_t MeasureGifTrailer(const uint8_t* b, size_t n);
uint64_t MeasureBitmapFileSize(const uint8_t* b, size_t n);
uint64_t MeasureJpegEndOfImage(const uint8_t* b, size_t n);
uint64_t MeasurePngEndChunk(const uint8_t* b, size_t n);
uint64_t MeasureIconDirectory(const uint8_t* b, size_t n);

uint64_t ScanTo128MiB(const uint8_t* b, size_t n);
uint64_t ScanTo256MiB(const uint8_t* b, size_t n);
uint64_t ScanTo6GiB(const uint8_t* b, size_t n);
uint64_t ScanTo64GiB(const uint8_t* b, size_t n);

}  // namespace zelvo::signature
