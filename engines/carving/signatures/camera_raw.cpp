// The raw files of system cameras. Most are TIFF inside (CR2, NEF, ARW,
// DNG, PEF), found by the TIFF row and named by their makers' markers once
// measured; ORF and RW2 change the TIFF magic, RAF has a header of its own
// and CR3 is ISO media boxes.
#include "engines/carving/signature_scan.h"

namespace zelvo::signature {

FileTypeId DetectCr2(const uint8_t* b, size_t n) {
  static constexpr uint8_t kHead[] = {'I', 'I', 0x2A, 0, 0x10, 0, 0, 0, 'C', 'R', 0x02};
  return n >= 16 && BytesAt(b, n, 0, kHead, sizeof kHead) ? 32 : kNoFileType;
}

FileTypeId DetectOrf(const uint8_t* b, size_t n) {
  if (n < 16) return kNoFileType;
  return TextAt(b, n, 0, "IIRO") || TextAt(b, n, 0, "IIRS") || TextAt(b, n, 0, "MMOR") ? 56 : kNoFileType;
}

FileTypeId DetectRw2(const uint8_t* b, size_t n) {
  static constexpr uint8_t kMagic[] = {'I', 'I', 'U', 0};
  return n >= 16 && BytesAt(b, n, 0, kMagic, sizeof kMagic) && Le32(b + 4) >= 8 ? 57 : kNoFileType;
}

FileTypeId DetectRaf(const uint8_t* b, size_t n) {
  return n >= 100 && TextAt(b, n, 0, "FUJIFILMCCD-RAW ") ? 58 : kNoFileType;
}

FileTypeId DetectCr3(const uint8_t* b, size_t n) {
  return n >= 32 && TextAt(b, n, 4, "ftypcrx ") && Be32(b) >= 16 ? 53 : kNoFileType;
}

}  // namespace zelvo::signature
