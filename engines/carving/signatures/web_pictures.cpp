// Pictures of the web: WebP (a RIFF form) and JPEG XL in its box form.
#include "engines/carving/signature_scan.h"

namespace zelvo::signature {

FileTypeId DetectWebp(const uint8_t* b, size_t n) {
  if (n < 20 || !TextAt(b, n, 0, "RIFF") || !TextAt(b, n, 8, "WEBP")) return kNoFileType;
  return TextAt(b, n, 12, "VP8 ") || TextAt(b, n, 12, "VP8L") || TextAt(b, n, 12, "VP8X") ? 54 : kNoFileType;
}

FileTypeId DetectJpegXl(const uint8_t* b, size_t n) {
  static constexpr uint8_t kSignatureBox[] = {0, 0, 0, 0x0C, 'J', 'X', 'L', ' ', 0x0D, 0x0A, 0x87, 0x0A};
  if (n < 32) return kNoFileType;
  if (BytesAt(b, n, 0, kSignatureBox, sizeof kSignatureBox) && TextAt(b, n, 16, "ftypjxl ")) return 55;
  // A bare code stream starts with the two bytes FF 0A, which random data
  // holds at one sector in 65536, and states no end: it is taken only when
  // a file system's name already says "jxl", never in a sweep.
  return SignatureContext().extensionCheck && b[0] == 0xFF && b[1] == 0x0A ? 55 : kNoFileType;
}

}  // namespace zelvo::signature
