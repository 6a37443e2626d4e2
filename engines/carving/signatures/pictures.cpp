// Pictures: GIF, bitmap, JPEG, PNG, Photoshop, TIFF and icons.
#include "engines/carving/signature_scan.h"

namespace zelvo::signature {

FileTypeId DetectGif(const uint8_t* b, size_t n) {
  if (n < 8 || !TextAt(b, n, 0, "GIF")) return kNoFileType;
  const auto digit = [](uint8_t c) { return c >= '0' && c <= '9'; };
  // Two digits and a lower-case letter must follow, as in "89a"; the three letters "GIF" alone
  // would also match plain text.
  return digit(b[3]) && digit(b[4]) && b[5] >= 'a' && b[5] <= 'z' ? 31 : kNoFileType;
}

FileTypeId DetectBitmap(const uint8_t* b, size_t n) {
  if (n < 40 || !(TextAt(b, n, 0, "BM") || TextAt(b, n, 0, "BA"))) return kNoFileType;
  // Two letters are a weak signature, so both reserved words must be zero and the info header must
  // state a length of 40.
  return Le16(b + 6) == 0 && Le16(b + 8) == 0 && Le32(b + 14) == 40 ? 29 : kNoFileType;
}

FileTypeId DetectJpeg(const uint8_t* b, size_t n) {
  static constexpr uint8_t kJfif[] = {0xFF, 0xD8, 0xFF, 0xE0}, kExif[] = {0xFF, 0xD8, 0xFF, 0xE1};
  if (n < 16) return kNoFileType;
  // Bytes 4 and 5 hold the segment's length, which varies, so they are left out of the comparison.
  if (BytesAt(b, n, 0, kJfif, 4) && TextAt(b, n, 6, "JFIF")) return 10;
  if (BytesAt(b, n, 0, kExif, 4) && TextAt(b, n, 6, "Exif")) return 10;
  return kNoFileType;
}

FileTypeId DetectPng(const uint8_t* b, size_t n) {
  static constexpr uint8_t kMagic[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  return n >= 8 && BytesAt(b, n, 0, kMagic, 8) ? 30 : kNoFileType;
}

FileTypeId DetectPhotoshop(const uint8_t* b, size_t n) {
  return n >= 40 && TextAt(b, n, 0, "8BPS") ? 28 : kNoFileType;
}

FileTypeId DetectTiff(const uint8_t* b, size_t n) {
  static constexpr uint8_t kBig[] = {'M', 'M', 0, 0x2A}, kLittle[] = {'I', 'I', 0x2A, 0};
  return n >= 4 && (BytesAt(b, n, 0, kBig, 4) || BytesAt(b, n, 0, kLittle, 4)) ? 32 : kNoFileType;
}

// Four bytes of magic prove little, so the directory itself is checked: the images must lie one
// behind the other, in entry order, directly after it. MeasureIconDirectory depends on that order.
FileTypeId DetectIcon(const uint8_t* b, size_t n) {
  static constexpr uint8_t kMagic[] = {0, 0, 1, 0};
  if (n < 16 || !BytesAt(b, n, 0, kMagic, 4)) return kNoFileType;
  const size_t count = Le16(b + 4);
  // The whole directory has to lie in the buffer: 512 bytes hold at most 31 entries (6 + 496 =
  // 502).
  if (count == 0 || 6 + 16 * count > n) return kNoFileType;
  uint64_t running = 6 + 16 * count;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* entry = b + 6 + 16 * i;
    // With two entries the first image must start at 38; if it is 744 bytes long, the second must
    // start at 782. The sum is kept in 64 bits so that it cannot wrap round to a matching offset.
    if (entry[3] != 0 || Le32(entry + 12) != running) return kNoFileType;
    running += Le32(entry + 8);
  }
  return 46;
}

// --- length finders -------------------------------------------------------

namespace {

// The first qualifying end marker in a chunk ends the file.
class EndMarkerStep final : public MarkerStep {
 public:
  // Keeps the pointer and copies nothing, so the marker has to outlive the scan; the callers pass
  // static arrays.
  EndMarkerStep(const uint8_t* marker, size_t length) : marker_(marker), length_(length) {}
  std::optional<uint64_t> OnChunk(const ScanChunk& chunk) override {
    if (const std::optional<size_t> at = FindQualifyingMarker(chunk.data, chunk.bytesRead, marker_, length_)) {
      return chunk.chunkBase + *at + length_;
    }
    return std::nullopt;
  }

 private:
  const uint8_t* marker_;
  size_t length_;
};

// Only the first FF D9 of a chunk is looked at; an embedded thumbnail's end
// is followed by more data and gives no candidate.
class JpegEndStep final : public MarkerStep {
 public:
  // Returns no end in any case, so the scan runs on to its own stop. Each chunk with a qualifying
  // marker overwrites `candidate`, which leaves the last one.
  std::optional<uint64_t> OnChunk(const ScanChunk& chunk) override {
    static constexpr uint8_t kEnd[] = {0xFF, 0xD9};
    const std::optional<size_t> at = FindPattern(chunk.data, chunk.bytesRead, kEnd, 2);
    if (at && MarkerQualifies(chunk.data, chunk.bytesRead, *at, 2)) candidate = chunk.chunkBase + *at + 2;
    return std::nullopt;
  }
  uint64_t candidate = 0;
};

// Tries the bytes already in memory first, so a small picture costs no further read. Otherwise the
// medium is scanned forward with a limit of 128 MiB. The length includes the marker itself.
uint64_t MeasureByEndMarker(const uint8_t* b, size_t n, const uint8_t* marker, size_t markerLength) {
  if (b != nullptr) {
    if (const std::optional<size_t> at = FindQualifyingMarker(b, n, marker, markerLength)) {
      return *at + markerLength;
    }
  }
  EndMarkerStep step(marker, markerLength);
  return ForwardScan(128 * kMiB, false, &step).length;
}

}  // namespace

uint64_t MeasureGifTrailer(const uint8_t* b, size_t n) {
  static constexpr uint8_t kTrailer[] = {0x00, 0x3B};
  return MeasureByEndMarker(b, n, kTrailer, sizeof kTrailer);
}

uint64_t MeasurePngEndChunk(const uint8_t* b, size_t n) {
  static constexpr uint8_t kEnd[] = {'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
  return MeasureByEndMarker(b, n, kEnd, sizeof kEnd);
}

uint64_t MeasureJpegEndOfImage(const uint8_t* b, size_t n) {
  static constexpr uint8_t kEnd[] = {0xFF, 0xD9};
  const std::optional<size_t> first = FindPattern(b, n, kEnd, 2);
  // A first marker that does not qualify is passed over here, and the scan below decides.
  if (first && MarkerQualifies(b, n, *first, 2)) return *first + 2;
  JpegEndStep step;
  const ForwardScanResult scan = ForwardScan(128 * kMiB, false, &step);
  // Zero stands for no candidate. One at or beyond the scan's own end adds nothing, so the scan's
  // length stands then.
  if (step.candidate != 0 && step.candidate < scan.length) return step.candidate;
  return scan.length;
}

uint64_t MeasureBitmapFileSize(const uint8_t* b, size_t n) {
  if (b == nullptr || n < 6) return 0;
  // The size comes from the file and may be garbage, so it is cut at 128 MiB.
  return std::min<uint64_t>(Le32(b + 2), 128 * kMiB);
}

// Adds offset and size of the last directory entry, which is the end of the file when the images
// lie in entry order: offset 782 and size 300 give 1082. Where the directory cannot be read in
// full, the answer is one sector.
uint64_t MeasureIconDirectory(const uint8_t* b, size_t n) {
  if (b == nullptr || n < 6) return OneSector();
  const size_t count = Le16(b + 4);
  if (count == 0) return OneSector();
  const uint8_t* directory = b;
  size_t available = n;
  if (6 + 16 * count > n) {
    // The directory runs past the header: read it again from the medium.
    SignatureScanContext& context = SignatureContext();
    // A zero sector size would divide by zero on the next line, and one larger than the work
    // buffer would give a read of no sectors.
    if (context.sectorSize == 0 || context.sectorSize > kSignatureWorkBufferBytes) return OneSector();
    const uint32_t sectors = static_cast<uint32_t>(kSignatureWorkBufferBytes / context.sectorSize);
    const uint32_t got = ReadContextSectors(context.startSector, sectors, context.workBuffer.data());
    available = static_cast<size_t>(got) * context.sectorSize;
    // A short read may still hold the whole directory, so what counts is the bytes that arrived
    // and not the sectors asked for.
    if (got == 0 || 6 + 16 * count > available) return OneSector();
    directory = context.workBuffer.data();
  }
  const uint8_t* last = directory + 6 + 16 * (count - 1);
  return static_cast<uint64_t>(Le32(last + 12)) + Le32(last + 8);
}

}  // namespace zelvo::signature
