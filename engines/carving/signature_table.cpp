// The catalogue table, detection over it (a dispatch on the first byte that
// answers exactly as the walk in table order), naming and measuring a
// carved file and the extension check.
#include <array>
#include <cstring>

#include "engines/recovery/file_categories.h"
#include "engines/carving/signature_scan.h"
#include "shell/ascii_case.h"

namespace zelvo {

using namespace signature;

// Turns the first bytes of a sector into a file type and, where the rows have a length finder,
// into a name and a length. DetectFileType tries just the rows the dispatch lists for the first
// byte, while DetectFileTypeByTableWalk goes through the table itself. Both stop at the first
// detector that answers, so row order ranks overlapping formats: the Office rows stand above zip,
// whose test accepts a plain PK 3 4 header. The context behind SignatureContext() is shared state:
// IdentifyHeaderSector and NoteSectorWithoutFile fill in the sector and leave two flags there that
// the next identification can see.
const FileSignature kFileSignatures[kFileSignatureRowCount + 1] = {
    {"mpeg", 15, DetectMpegStream, MeasureMpegEndCode},  // 0
    {"mpg", 15, DetectMpegStream, MeasureMpegEndCode},
    {"vob", 15, DetectMpegStream, MeasureMpegEndCode},
    {"mp4", 18, DetectMp4, MeasureMp4ClosingText},
    {"rmvb", 23, DetectRealMedia, MeasureRealMediaIndex},
    {"rm", 23, DetectRealMedia, MeasureRealMediaIndex},  // 5
    {"wmv", 24, DetectAsf, MeasureAsfFileSize},
    {"asf", 24, DetectAsf, MeasureAsfFileSize},
    {"wma", 24, DetectAsf, MeasureAsfFileSize},
    {"swf", 26, DetectFlash, MeasureFlashLength},
    {"avi", 22, DetectAvi, MeasureAviRiffSize},  // 10
    {"flv", 27, DetectFlv, ScanTo6GiB},
    {"3gp", 16, Detect3gp, ScanTo6GiB},
    {"mkv", 19, DetectMatroska, ScanTo64GiB},
    {"ts", 20, DetectTransportStream, MeasureTransportPackets},
    {"mts", 47, DetectBdav, ScanTo6GiB},  // 15
    {"mxf", 48, DetectMxf, ScanTo6GiB},
    {"mp3", 12, DetectMp3, MeasureId3v1Tag},
    {"mid", 13, DetectMidi, MeasureMidiTracks},
    {"ape", 25, DetectMonkeysAudio, MeasureApeTagFooter},
    {"wav", 21, DetectWave, MeasureWaveRiffSize},  // 20
    {"mov", 17, DetectQuickTime, ScanTo6GiB},
    {"mp2", 11, DetectMp2, ScanTo256MiB},
    {"mmf", 14, DetectSmaf, ScanTo256MiB},
    {"fla", 44, DetectCompoundFileMagic, ScanTo256MiB},
    {"gif", 31, DetectGif, MeasureGifTrailer},  // 25
    {"bmp", 29, DetectBitmap, MeasureBitmapFileSize},
    {"dib", 29, DetectBitmap, MeasureBitmapFileSize},
    {"jpg", 10, DetectJpeg, MeasureJpegEndOfImage},
    {"jpeg", 10, DetectJpeg, MeasureJpegEndOfImage},
    {"jpe", 10, DetectJpeg, MeasureJpegEndOfImage},  // 30
    {"jfif", 10, DetectJpeg, MeasureJpegEndOfImage},
    {"png", 30, DetectPng, MeasurePngEndChunk},
    {"psd", 28, DetectPhotoshop, ScanTo128MiB},
    {"tif", 32, DetectTiff, ScanTo128MiB},
    {"tiff", 32, DetectTiff, ScanTo128MiB},  // 35
    {"ico", 46, DetectIcon, MeasureIconDirectory},
    {"doc", 0, DetectCompoundDocument, nullptr},
    {"dot", 0, DetectCompoundDocument, nullptr},
    {"wps", 0, DetectCompoundDocument, nullptr},
    {"wpt", 0, DetectCompoundDocument, nullptr},  // 40
    {"xls", 3, DetectCompoundDocument, nullptr},
    {"xlt", 3, DetectCompoundDocument, nullptr},
    {"xla", 3, DetectCompoundDocument, nullptr},
    {"et", 3, DetectCompoundDocument, nullptr},
    {"ett", 3, DetectCompoundDocument, nullptr},  // 45
    {"ppt", 5, DetectCompoundDocument, nullptr},
    {"pot", 5, DetectCompoundDocument, nullptr},
    {"pps", 5, DetectCompoundDocument, nullptr},
    {"dps", 5, DetectCompoundDocument, nullptr},
    {"dpt", 5, DetectCompoundDocument, nullptr},  // 50
    {"ole", 2, DetectCompoundDocument, nullptr},
    {"docx", 1, DetectOfficeOpenXml, nullptr},
    {"docm", 1, DetectOfficeOpenXml, nullptr},
    {"dotm", 1, DetectOfficeOpenXml, nullptr},
    {"dotx", 1, DetectOfficeOpenXml, nullptr},  // 55
    {"xlsx", 4, DetectOfficeOpenXml, nullptr},
    {"xlsb", 4, DetectOfficeOpenXml, nullptr},
    {"xlsm", 4, DetectOfficeOpenXml, nullptr},
    {"xlsx", 4, DetectOfficeOpenXml, nullptr},
    {"xlam", 4, DetectOfficeOpenXml, nullptr},  // 60
    {"xltx", 4, DetectOfficeOpenXml, nullptr},
    {"xltm", 4, DetectOfficeOpenXml, nullptr},
    {"pptx", 6, DetectOfficeOpenXml, nullptr},
    {"pptm", 6, DetectOfficeOpenXml, nullptr},
    {"potx", 6, DetectOfficeOpenXml, nullptr},  // 65
    {"potm", 6, DetectOfficeOpenXml, nullptr},
    {"ppsx", 6, DetectOfficeOpenXml, nullptr},
    {"ppsm", 6, DetectOfficeOpenXml, nullptr},
    {"mso07", 7, DetectOfficeOpenXml, nullptr},
    {"pdf", 8, DetectPdf, nullptr},  // 70
    {"gz", 36, DetectGzip, nullptr},
    {"gzip", 36, DetectGzip, nullptr},
    {"7z", 34, Detect7Zip, nullptr},
    {"zip", 35, DetectZip, nullptr},
    {"rar", 37, DetectRar, nullptr},  // 75
    {"cab", 33, DetectCabinet, nullptr},
    {"exe", 41, DetectPeImage, nullptr},
    {"dll", 42, DetectPeImage, nullptr},
    {"sys", 43, DetectPeImage, nullptr},
    {"gho", 9, DetectGhost, nullptr},  // 80
    {"db", 39, DetectSqlite, nullptr},
    {"dbx", 40, DetectOutlookExpress, nullptr},
    {"pst", 38, DetectOutlookStore, nullptr},
    {"ttf", 45, DetectTrueType, nullptr},
    // Video as cameras and phones write it.
    {"mp4", 18, DetectCameraMp4, MeasureMp4ClosingText},  // 85
    {"m2ts", 47, DetectBdavStream, ScanTo6GiB},
    {"webm", 19, DetectMatroska, ScanTo64GiB},
    // Pictures in ISO media boxes and of the web.
    {"heic", 50, DetectHeifImage, ScanTo128MiB},
    {"heif", 51, DetectHeifImage, ScanTo128MiB},
    {"avif", 52, DetectHeifImage, ScanTo128MiB},  // 90
    {"webp", 54, DetectWebp, ScanTo128MiB},
    {"jxl", 55, DetectJpegXl, ScanTo128MiB},
    // Camera raw files: the TIFF-based ones go by the TIFF row's detection
    // and are named by their makers' markers once measured.
    {"cr2", 32, DetectCr2, ScanTo128MiB},
    {"nef", 32, DetectTiff, ScanTo128MiB},
    {"arw", 32, DetectTiff, ScanTo128MiB},  // 95
    {"dng", 32, DetectTiff, ScanTo128MiB},
    {"pef", 32, DetectTiff, ScanTo128MiB},
    {"orf", 56, DetectOrf, ScanTo128MiB},
    {"rw2", 57, DetectRw2, ScanTo128MiB},
    {"raf", 58, DetectRaf, ScanTo128MiB},  // 100
    {"cr3", 53, DetectCr3, ScanTo128MiB},
    // Audio.
    {"flac", 59, DetectFlac, ScanTo256MiB},
    {"ogg", 60, DetectOgg, ScanTo256MiB},
    {"oga", 60, DetectOgg, ScanTo256MiB},
    {"opus", 61, DetectOgg, ScanTo256MiB},  // 105
    {"aiff", 62, DetectAiff, ScanTo256MiB},
    {"aif", 62, DetectAiff, ScanTo256MiB},
    {"aifc", 63, DetectAiff, ScanTo256MiB},
    {"aac", 64, DetectAdts, ScanTo256MiB},
    {"amr", 65, DetectAmr, ScanTo256MiB},  // 110
    {"heics", 50, DetectHeifImage, ScanTo128MiB},
    {"hif", 51, DetectHeifImage, ScanTo128MiB},
    {nullptr, kNoFileType, nullptr, nullptr},  // terminator
};

// The span ends before the terminator, so a loop over it does not meet the null extension and null
// detector there.
std::span<const FileSignature> FileSignatures() { return {kFileSignatures, kFileSignatureRowCount}; }

namespace {

// Every identification takes the caller's source; the medium is shared
// only when it changed, which keeps the per-sector cost to a compare.
void UseSource(SignatureScanContext& context, const CSectorSource& source) {
  if (context.source.medium != source.medium) context.source.medium = source.medium;
  // Copied on every call, outside the medium compare, because two sources can share a medium and
  // still differ in extent or sector size.
  context.source.totalSectors = source.totalSectors;
  context.source.bytesPerSector = source.bytesPerSector;
}

// The sector being identified and the progress its length finder reports.
void TakeSector(SignatureScanContext& context, uint32_t sectorSize, const CSectorSource& source, uint64_t sector,
                uint64_t progressBase, uint64_t totalSectors, int32_t secondsLeft, uint64_t filesFound) {
  context.sectorSize = sectorSize;
  UseSource(context, source);
  context.progressBase = progressBase;
  context.totalSectors = totalSectors;
  context.secondsLeft = secondsLeft;
  context.filesFound = filesFound;
  // Equal start and current sectors say that the header itself is being looked at.
  // DetectBdavStream refuses a table in mid-stream only when the two differ.
  context.startSector = sector;
  context.currentSector = sector;
}

// Index of the terminator, reported as the row when nothing matched. It is a valid index into the
// array, and its lengthFinder is null.
constexpr int kTerminatorRow = static_cast<int>(kFileSignatureRowCount);

// The first bytes a buffer matching a detector can start with. A gated
// detector can also match whatever its first byte is, but only when one of
// the later bytes its tests need is in place (see MayMatchPastFirstByte).
struct LeadBytes {
  SignatureDetector detector;
  // Entries beyond count are zero-filled and must not be compared: {'R'} with count 1 holds 0x00
  // in its second place, which would otherwise claim sectors starting with zero.
  std::array<uint8_t, 2> bytes;
  uint8_t count;
  bool gated;
};

// Must cover every first byte a detector accepts. A byte missing here keeps DetectFileType from
// calling the detector at all, so such files go unfound, while a byte too many costs just a wasted
// call. Change an entry together with its detector, and add the later-byte test to
// MayMatchPastFirstByte when the entry is gated.
constexpr LeadBytes kLeadBytes[] = {
    {DetectMpegStream, {0x00}, 1, false},
    {DetectMp4, {}, 0, true},  // "ftyp" at 4
    {DetectRealMedia, {'.'}, 1, false},
    {DetectAsf, {0x30}, 1, false},
    {DetectFlash, {'C', 'F'}, 2, false},
    {DetectAvi, {'R'}, 1, false},
    {DetectFlv, {'F'}, 1, false},
    {Detect3gp, {}, 0, true},  // "ftyp" at 4
    {DetectMatroska, {0x1A}, 1, false},
    {DetectTransportStream, {0x47}, 1, false},
    {DetectBdav, {}, 0, true},  // B0 11 at 10
    {DetectMxf, {0x06}, 1, false},
    {DetectMp3, {'I'}, 1, false},
    {DetectMidi, {'M'}, 1, false},
    {DetectMonkeysAudio, {'M'}, 1, false},
    {DetectWave, {'R'}, 1, false},
    {DetectQuickTime, {'m'}, 1, true},  // "moov" at 0, or "ftyp" at 4
    {DetectMp2, {0xFF}, 1, false},
    {DetectSmaf, {'M'}, 1, false},
    {DetectCompoundFileMagic, {0xD0}, 1, false},
    {DetectGif, {'G'}, 1, false},
    {DetectBitmap, {'B'}, 1, false},
    {DetectJpeg, {0xFF}, 1, false},
    {DetectPng, {0x89}, 1, false},
    {DetectPhotoshop, {'8'}, 1, false},
    {DetectTiff, {'M', 'I'}, 2, false},
    {DetectIcon, {0x00}, 1, false},
    {DetectCompoundDocument, {0xD0}, 1, false},
    {DetectOfficeOpenXml, {'P'}, 1, true},  // or "[Content_Types].xml" at 31
    {DetectPdf, {'%'}, 1, false},
    {DetectGzip, {0x1F}, 1, false},
    {Detect7Zip, {'7'}, 1, false},
    {DetectZip, {'P'}, 1, false},
    {DetectRar, {'R'}, 1, false},
    {DetectCabinet, {'M'}, 1, false},
    {DetectPeImage, {'M'}, 1, false},
    {DetectGhost, {0xFE}, 1, false},
    {DetectSqlite, {'S'}, 1, false},
    {DetectOutlookExpress, {0xCF}, 1, false},
    {DetectOutlookStore, {'!'}, 1, false},
    {DetectTrueType, {0x00}, 1, false},
    {DetectCameraMp4, {}, 0, true},   // "ftyp" at 4
    {DetectBdavStream, {}, 0, true},  // 47 at 4, after a time code
    {DetectHeifImage, {}, 0, true},   // "ftyp" at 4
    {DetectWebp, {'R'}, 1, false},
    {DetectJpegXl, {0x00, 0xFF}, 2, false},
    {DetectCr2, {'I'}, 1, false},
    {DetectOrf, {'I', 'M'}, 2, false},
    {DetectRw2, {'I'}, 1, false},
    {DetectRaf, {'F'}, 1, false},
    {DetectCr3, {}, 0, true},  // "ftyp" at 4
    {DetectFlac, {'f'}, 1, false},
    {DetectOgg, {'O'}, 1, false},
    {DetectAiff, {'F'}, 1, false},
    {DetectAdts, {0xFF}, 1, false},
    {DetectAmr, {'#'}, 1, false},
};

// Whether a gated detector could match regardless of the first byte: one
// byte each of "ftyp" at 4, the BDAV table at 8 (and a packet's sync byte
// at 4) and "[Content_Types].xml" at 31 is checked.
bool MayMatchPastFirstByte(const uint8_t* buffer, size_t length) {
  // A necessary condition, not a match: an open gate merely adds the gated detectors to the
  // candidates, and they still run their full tests. The length limits also keep the indexing
  // inside the buffer, so byte 31 is read only from 50 bytes up.
  return (length >= 8 && ((buffer[4] == 'f' && buffer[5] == 't') || buffer[4] == 0x47)) ||
         (length >= 16 && buffer[10] == 0xB0) || (length >= 50 && buffer[31] == '[');
}

// Rows in table order, with runs of rows sharing one detector folded into
// their first row: a detector that failed for the first row of a run fails
// for the rest, as it sees the same bytes and the same context.
struct Dispatch {
  // Room for the longest list. With the present rows that is 'M' with the gate open: eight runs
  // that can start with 'M' and ten runs of gated detectors, 18 in all. Recount when adding rows
  // or gated entries, as a full list takes no more.
  static constexpr size_t kMaxCandidates = 24;
  struct Candidates {
    std::array<uint8_t, kMaxCandidates> rows{};
    uint8_t count = 0;
  };
  // [0]: the gate is closed; [1]: it is open.
  std::array<std::array<Candidates, 256>, 2> byFirstByte{};

  // Fills both halves of the table for all 256 first bytes. DetectQuickTime shows the difference:
  // with the gate closed it is listed under 'm' alone, with the gate open under every byte,
  // because "ftyp" at 4 can follow any first byte.
  Dispatch() {
    for (size_t row = 0; row < kFileSignatureRowCount; ++row) {
      const SignatureDetector detector = kFileSignatures[row].detector;
      // Compares with the row directly above only, so a detector that returns further down gets a
      // second entry: DetectTiff is listed as row 34 and again as row 94. The second try repeats a
      // failed test and does not change the result.
      if (row > 0 && kFileSignatures[row - 1].detector == detector) continue;
      const LeadBytes* lead = nullptr;
      for (const LeadBytes& candidate : kLeadBytes) {
        if (candidate.detector == detector) lead = &candidate;
      }
      for (size_t gate = 0; gate < 2; ++gate) {
        for (size_t byte = 0; byte < 256; ++byte) {
          // A detector without a lead entry is tried for every sector.
          bool possible = lead == nullptr || (gate == 1 && lead->gated);
          // The null test in the loop condition comes first, since a detector without an entry has
          // no lead to read a count from.
          for (uint8_t i = 0; lead != nullptr && i < lead->count; ++i) possible |= lead->bytes[i] == byte;
          if (!possible) continue;
          Candidates& list = byFirstByte[gate][byte];
          // The outer loop runs over rows in ascending order, so each list is in table order too,
          // and the first hit in it is the row the full walk would stop at. Row numbers are stored
          // in one byte, which limits the table to 256 rows.
          if (list.count < kMaxCandidates) list.rows[list.count++] = static_cast<uint8_t>(row);
        }
      }
    }
  }
};

const Dispatch& TheDispatch() {
  // Built on the first call and kept for the life of the program. Initialisation of a local static
  // is synchronised, so threads arriving together wait for one construction.
  static const Dispatch dispatch;
  return dispatch;
}

}  // namespace

// The plain form of detection, without lead bytes or gate, which makes it the yardstick for
// DetectFileType: for the same buffer and context both must give the same type and row.
FileTypeId DetectFileTypeByTableWalk(const uint8_t* buffer, size_t length, int* row) {
  for (size_t i = 0; i < kFileSignatureRowCount; ++i) {
    const FileTypeId type = kFileSignatures[i].detector(buffer, length);
    if (type != kNoFileType) {
      if (row != nullptr) *row = static_cast<int>(i);
      return type;
    }
  }
  if (row != nullptr) *row = kTerminatorRow;
  return kNoFileType;
}

// Picks one candidate list by gate and first byte and runs the full detectors on it. A sector
// starting with 'G' and a closed gate, for instance, costs a single call, to DetectGif. An empty
// or null buffer gives kNoFileType and the terminator row.
FileTypeId DetectFileType(const uint8_t* buffer, size_t length, int* row) {
  if (buffer != nullptr && length > 0) {
    const size_t gate = MayMatchPastFirstByte(buffer, length) ? 1 : 0;
    const Dispatch::Candidates& list = TheDispatch().byFirstByte[gate][buffer[0]];
    for (uint8_t i = 0; i < list.count; ++i) {
      const uint8_t candidate = list.rows[i];
      const FileTypeId type = kFileSignatures[candidate].detector(buffer, length);
      if (type != kNoFileType) {
        // For a run of rows sharing a detector this is the first row of the run, whatever type
        // came back: an Opus stream is reported as row 103, "ogg", with type 61. Naming therefore
        // goes through CanonicalRow.
        if (row != nullptr) *row = candidate;
        return type;
      }
    }
  }
  if (row != nullptr) *row = kTerminatorRow;
  return kNoFileType;
}

// A screen that needs neither source nor sector. False means that no candidate matched or needed
// more than the buffer; true means only that the sector deserves a full identification.
bool MayStartFile(const uint8_t* buffer, size_t length) {
  if (buffer == nullptr || length == 0) return false;
  const size_t gate = MayMatchPastFirstByte(buffer, length) ? 1 : 0;
  const Dispatch::Candidates& list = TheDispatch().byFirstByte[gate][buffer[0]];
  if (list.count == 0) return false;
  // Has to be alive while the detectors run, since it is what records whether one of them asked
  // for the context.
  const ScreenScope screen;
  for (uint8_t i = 0; i < list.count; ++i) {
    const FileTypeId type = kFileSignatures[list.rows[i]].detector(buffer, length);
    // A detector that asked for the context could not decide from these bytes alone, and no sector
    // was set up for it here. Its refusal does not count, so the sector is kept.
    if (type != kNoFileType || screen.contextAsked()) return true;
  }
  return false;
}

// The first row with the type gives the name and length finder for all rows of that type. Type 18
// found by the camera row 85 leads to row 3, and type 47 found as "m2ts" leads to row 15, "mts".
// The terminator is outside the loop, so kNoFileType yields -1.
int CanonicalRow(FileTypeId typeId) {
  for (size_t i = 0; i < kFileSignatureRowCount; ++i) {
    if (kFileSignatures[i].typeId == typeId) return static_cast<int>(i);
  }
  return -1;
}

const char* CanonicalExtension(FileTypeId typeId) {
  const int row = CanonicalRow(typeId);
  return row < 0 ? nullptr : kFileSignatures[row].extension;
}

// Expects the extension without its dot. Where one is listed twice the upper row wins, so "xlsx"
// gives row 56 and never row 59.
int RowOfExtension(std::string_view extension) {
  for (size_t i = 0; i < kFileSignatureRowCount; ++i) {
    const std::string_view candidate = kFileSignatures[i].extension;
    if (candidate.size() != extension.size()) continue;
    bool same = true;
    // Only the caller's side is lowered, so extensions in the table must be written in lower case
    // or they can never be found.
    for (size_t k = 0; k < candidate.size() && same; ++k) same = LowerAsciiChar(extension[k]) == candidate[k];
    if (same) return static_cast<int>(i);
  }
  return -1;
}

bool CheckSignatureByExtension(const uint8_t* buffer, size_t length, std::string_view extension,
                               CSectorSource& source, uint32_t sectorSize, uint64_t startSector) {
  const int row = RowOfExtension(extension);
  // An extension outside the table gives nothing to compare with, so the file is not reported as a
  // mismatch.
  if (row < 0) return true;
  SignatureScanContext& context = SignatureContext();
  context.sectorSize = sectorSize;
  UseSource(context, source);
  context.startSector = startSector;
  context.currentSector = startSector;
  // Detection here starts without the mark an earlier identification left. bdavFlag keeps its
  // value, but with start and current sector equal DetectBdavStream does not act on it.
  context.transportStreamFlag = false;
  context.extensionCheck = true;
  // Some match is not enough, the type must be that of the row: for "opus", DetectOgg has to
  // return 61, and a Vorbis stream, which gives 60, fails the check. extensionCheck is set for
  // this one call only, so that later identifications do not run in that mode.
  const bool matches = kFileSignatures[row].detector(buffer, length) == kFileSignatures[row].typeId;
  context.extensionCheck = false;
  return matches;
}

// For a sector the caller has ruled out without calling IdentifyHeaderSector. It leaves the
// sector, progress and flags as that function does when no type is found, so the next sector is
// judged in the same state either way.
void NoteSectorWithoutFile(uint32_t sectorSize, CSectorSource& source, uint64_t sector, uint64_t progressBase,
                           uint64_t totalSectors, int32_t secondsLeft, uint64_t filesFound) {
  if (sectorSize == 0 || sectorSize > kSignatureWorkBufferBytes) return;
  SignatureScanContext& context = SignatureContext();
  TakeSector(context, sectorSize, source, sector, progressBase, totalSectors, secondsLeft, filesFound);
  context.transportStreamFlag = true;
  context.bdavFlag = false;
}

// Works in order: take the sector, detect, set the flags for the next call, then name and measure.
// With kNotCarvable `out` is untouched, though `detected` can still hold a type, as for a PDF.
// Type 0 is a real type (the doc rows), so callers must compare with kNoFileType and not with
// zero.
int32_t IdentifyHeaderSector(uint32_t sectorSize, CSectorSource& source, const uint8_t* header,
                             size_t headerLength, uint64_t startSector, uint64_t progressBase,
                             uint64_t totalSectors, int32_t secondsLeft, uint64_t filesFound,
                             IdentifiedFile& out, FileTypeId* detected, const StructureMeasure& measure) {
  SignatureScanContext& context = SignatureContext();
  if (detected != nullptr) *detected = kNoFileType;
  // A sector size the chunked reads cannot hold identifies nothing.
  if (sectorSize == 0 || sectorSize > kSignatureWorkBufferBytes) return kNotCarvable;
  TakeSector(context, sectorSize, source, startSector, progressBase, totalSectors, secondsLeft, filesFound);

  int row = kTerminatorRow;
  const FileTypeId type = DetectFileType(header, headerLength, &row);
  if (detected != nullptr) *detected = type;
  // Set after detection, because the detectors must still see the flags left by the sector before.
  // A sector that ends as not carvable leaves exactly these values.
  context.transportStreamFlag = true;
  context.bdavFlag = false;
  // Two lookups are needed: the row that matched and the canonical row of its type can differ, and
  // the length finder used below is the canonical one.
  if (type == kNoFileType || kFileSignatures[row].lengthFinder == nullptr) return kNotCarvable;
  const int canonical = CanonicalRow(type);
  if (canonical < 0 || kFileSignatures[canonical].lengthFinder == nullptr) return kNotCarvable;
  if (type != 20) context.transportStreamFlag = false;
  if (type == 47) context.bdavFlag = true;

  out.name = std::to_string(static_cast<long long>(startSector)) + "." + kFileSignatures[canonical].extension;
  out.typeId = type;
  out.endByStructure = false;
  // An exact length from the file's structure spares the scan. Zero means the measure could not
  // tell, and the length finder takes over. Types 20 and 47, the transport and BDAV streams,
  // always go to their length finders.
  if (measure && type != 20 && type != 47) {
    if (const uint64_t exact = measure(type); exact != 0) {
      out.length = exact;
      out.endByStructure = true;
      return kSuccess;
    }
  }
  // Cleared first, since a cancellation left from an earlier file would otherwise be reported for
  // this one.
  context.lastCallbackResult = 0;
  out.length = kFileSignatures[canonical].lengthFinder(header, headerLength);
  // On cancellation the name, type and the length reached so far are already in `out`, so the
  // caller must look at the result before using them.
  return context.lastCallbackResult == kScanCancelled ? kScanCancelled : kSuccess;
}

}  // namespace zelvo
