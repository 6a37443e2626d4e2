// The catalogue of file kinds known by content: one ordered table of rows
// (extension, type id, header detector, length finder) and the operations
// around it that the scanners use to judge and measure files found in raw
// sectors.
//
// Detectors and length finders take only (buffer, length); what else they
// need (the medium, the sector size, the sector being looked at, the
// progress reporting) sits in the process-wide SignatureScanContext, set by
// IdentifyHeaderSector and CheckSignatureByExtension before any detector
// runs. Only one identification or extension check may run at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engines/api/recovery_engine.h"
#include "storage/sector_source.h"

namespace zelvo {

using FileTypeId = int32_t;

inline constexpr FileTypeId kNoFileType = 49;
// IdentifyHeaderSector: no detector matched, or the kind cannot be carved.
inline constexpr int32_t kNotCarvable = 87;

// The 85 rows of the first catalogue, in their order, then the kinds that
// phones and cameras write today.
inline constexpr size_t kFirstCatalogueRowCount = 85;
inline constexpr size_t kFileSignatureRowCount = 113;
// Type ids 0-48 are the first catalogue's, 50-65 the newer kinds'; 49 is none.
inline constexpr FileTypeId kLastFileType = 65;
inline constexpr size_t kSignatureWorkBufferBytes = 65536;

using SignatureDetector = FileTypeId (*)(const uint8_t* buffer, size_t length);
using SignatureLengthFinder = uint64_t (*)(const uint8_t* buffer, size_t length);

struct FileSignature {
  const char* extension;  // lower case, no dot; null in the terminator row
  FileTypeId typeId;      // 0-48 or 50-65; 49 in the terminator row
  SignatureDetector detector;
  SignatureLengthFinder lengthFinder;  // null for kinds that are never carved
};

// The rows in table order followed by the terminator row.
extern const FileSignature kFileSignatures[kFileSignatureRowCount + 1];
// The rows, without the terminator.
std::span<const FileSignature> FileSignatures();

// Sectors claimed by the transport streams carved so far.
struct TsRange {
  uint64_t firstSector = 0;
  uint64_t lastSector = 0;
};
using TsRangeList = std::vector<TsRange>;

struct SignatureScanContext {
  uint32_t sectorSize = 512;
  // A copy of the latest caller's source: it shares the medium, so a
  // detector run later never reads through a source that was closed.
  CSectorSource source;
  uint64_t startSector = 0;
  uint64_t currentSector = 0;
  bool transportStreamFlag = true;
  bool bdavFlag = false;
  // Set while CheckSignatureByExtension runs: a file system's name already
  // tells the kind, so detectors may accept headers too short to find a
  // file among random sectors.
  bool extensionCheck = false;
  ProgressCallback progress;
  int32_t weight = kWeightDeepStage;
  uint64_t progressBase = 0;
  uint64_t totalSectors = 0;
  int32_t secondsLeft = -1;
  uint64_t filesFound = 0;
  int32_t lastCallbackResult = 0;
  TsRangeList tsRanges;
  // The buffer into which length finders read their chunks.
  std::array<uint8_t, kSignatureWorkBufferBytes> workBuffer{};
  // Where detectors read the further sectors they look at, so that a
  // detector running over a chunk never overwrites the chunk.
  std::array<uint8_t, kSignatureWorkBufferBytes> detectorBuffer{};
};

// The one context of the process.
SignatureScanContext& SignatureContext();

// Progress reporting of length finders: the engine's callback registration
// passes its callback and weight through here.
void SetSignatureProgress(ProgressCallback callback, int32_t weight);
// Reports `sectorsDone` through that callback; its answer (kScanCancelled
// when the scan is to stop), 0 without a callback.
int32_t ReportProgress(uint64_t sectorsDone);
// Forgets the transport streams carved so far (a deep scan starts).
void ClearTransportStreamRanges();
// Drops the context's hold on the latest medium (an engine closing it).
void DetachSignatureSource();

// Runs the detectors in table order and stops at the first match; `row`
// receives the detecting row (85, the terminator, when nothing matched).
// Only the rows whose leading bytes can match are tried.
FileTypeId DetectFileType(const uint8_t* buffer, size_t length, int* row = nullptr);
// False only when no detector can match `buffer` whatever the context
// holds: the detectors whose answer needs the context (further sectors, the
// transport streams carved so far) count as a match once they ask for it.
// Safe on any thread while a scan runs; the sweep's read-ahead uses it to
// pass over sectors that start no file.
bool MayStartFile(const uint8_t* buffer, size_t length);
// Does to the context what identifying a sector that starts no file does:
// a sweep that passes over such sectors calls it for the last of them.
void NoteSectorWithoutFile(uint32_t sectorSize, CSectorSource& source, uint64_t sector, uint64_t progressBase,
                           uint64_t totalSectors, int32_t secondsLeft, uint64_t filesFound);
// The same answer by calling every row's detector in turn; kept as the
// reference the dispatch is checked against.
FileTypeId DetectFileTypeByTableWalk(const uint8_t* buffer, size_t length, int* row = nullptr);

// The extension of the first row carrying `typeId`; null for 49 and ids no row carries.
const char* CanonicalExtension(FileTypeId typeId);
// The first row carrying `typeId`, or -1.
int CanonicalRow(FileTypeId typeId);
// The first row whose extension equals `extension` ignoring case, or -1.
int RowOfExtension(std::string_view extension);

// Whether `buffer` starts like a file of `extension` (no dot, any case).
// Extensions the catalogue does not list always pass.
bool CheckSignatureByExtension(const uint8_t* buffer, size_t length, std::string_view extension,
                               CSectorSource& source, uint32_t sectorSize, uint64_t startSector);

struct IdentifiedFile {
  std::string name;  // "<start sector>.<canonical extension>"
  FileTypeId typeId = kNoFileType;
  uint64_t length = 0;  // bytes
  bool endByStructure = false;  // the length came from the file's own structure
};

// The length a kind's own structure states for the file at the sector
// being identified, 0 when it states none.
using StructureMeasure = std::function<uint64_t(FileTypeId typeId)>;

// Whether a carvable file starts at `startSector` (whose bytes are `header`);
// 0 with `out` filled, kNotCarvable with `out` untouched, or kScanCancelled
// with the length measured until the progress callback cancelled.
// `detected`, when given, receives the kind the header was taken for
// (kNoFileType when none), also when that kind has no length rule.
// `measure`, when given, is asked first: a length it states is taken and
// the catalogue's rule (which reads on to the next header) is not run.
// Transport streams always run their rule, which keeps their claimed ranges.
int32_t IdentifyHeaderSector(uint32_t sectorSize, CSectorSource& source, const uint8_t* header,
                             size_t headerLength, uint64_t startSector, uint64_t progressBase,
                             uint64_t totalSectors, int32_t secondsLeft, uint64_t filesFound,
                             IdentifiedFile& out, FileTypeId* detected = nullptr,
                             const StructureMeasure& measure = {});

// Position of the first occurrence of `pattern` in `haystack`; none when
// either is null or empty or the haystack is shorter than the pattern.
std::optional<size_t> FindPattern(const uint8_t* haystack, size_t haystackLength, const uint8_t* pattern,
                                  size_t patternLength);

// Whether a sector of the context's sector size holds file-system metadata
// (MFT, log or index records, boot sectors, FAT directory blocks).
bool IsFileSystemSector(const uint8_t* sector);

// Walks the whole sectors of `buffer` (byteCount bytes), advancing the
// context's current sector by one per sector; at the first sector that
// starts a known file or holds file-system metadata, adds the bytes before
// it to `length` and returns true.
bool FindBoundary(uint64_t byteCount, uint8_t* buffer, size_t& length);
// The same, treating MPEG stream headers as part of the file.
bool FindBoundaryIgnoringMpeg(uint64_t byteCount, uint8_t* buffer, size_t& length);

}  // namespace zelvo
