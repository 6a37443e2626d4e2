// Archives and disk images: gzip, 7-Zip, ZIP, RAR, cabinets and Ghost images.
#include "engines/carving/signature_scan.h"

namespace zelvo::signature {

// Recognises archives and disk images by fixed bytes at the start of the buffer; gzip also has
// three header fields checked for plausible values. The detectors keep no state and do not consult
// the scan context. Their table rows have no length finder, so IdentifyHeaderSector reports the
// type but does not carve the file.
FileTypeId DetectGzip(const uint8_t* b, size_t n) {
  static constexpr uint8_t kMagic[] = {0x1F, 0x8B, 0x08};
  if (n < 16 || !BytesAt(b, n, 0, kMagic, 3)) return kNoFileType;
  const bool flags = b[3] == 0x00 || b[3] == 0x08;
  const bool extraFlags = b[8] == 0x02 || b[8] == 0x04;
  const bool system = b[9] <= 0x0D || b[9] == 0xFF;
  return flags && extraFlags && system ? 36 : kNoFileType;
}

FileTypeId Detect7Zip(const uint8_t* b, size_t n) {
  static constexpr uint8_t kMagic[] = {0x37, 0x7A, 0xBC, 0xAF, 0x27};
  return n >= 2 && BytesAt(b, n, 0, kMagic, sizeof kMagic) ? 34 : kNoFileType;
}

// Office documents start with the same four bytes; they get their own types only because their
// rows stand above this one.
FileTypeId DetectZip(const uint8_t* b, size_t n) {
  static constexpr uint8_t kMagic[] = {'P', 'K', 3, 4};
  return n >= 48 && BytesAt(b, n, 0, kMagic, 4) ? 35 : kNoFileType;
}

FileTypeId DetectRar(const uint8_t* b, size_t n) {
  static constexpr uint8_t kMagic[] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
  return n >= 7 && BytesAt(b, n, 0, kMagic, sizeof kMagic) ? 37 : kNoFileType;
}

FileTypeId DetectCabinet(const uint8_t* b, size_t n) { return n >= 36 && TextAt(b, n, 0, "MSCF") ? 33 : kNoFileType; }

FileTypeId DetectGhost(const uint8_t* b, size_t n) {
  static constexpr uint8_t kMagic[] = {0xFE, 0xEF, 0x00, 0x00};
  return n >= 2 && BytesAt(b, n, 0, kMagic, sizeof kMagic) ? 9 : kNoFileType;
}

}  // namespace zelvo::signature
