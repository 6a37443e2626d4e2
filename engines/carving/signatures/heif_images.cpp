// Still images in ISO media boxes: HEIC and HEIF (the HEVC-coded image
// format of phones) and AVIF, told apart by their file type box.
#include "engines/carving/signature_scan.h"

namespace zelvo::signature {
namespace {

bool BrandIs(const uint8_t* b, size_t at, const char* brand) { return std::memcmp(b + at, brand, 4) == 0; }

bool HevcImageBrand(const uint8_t* b, size_t at) {
  return BrandIs(b, at, "heic") || BrandIs(b, at, "heix") || BrandIs(b, at, "heim") || BrandIs(b, at, "heis") ||
         BrandIs(b, at, "hevc") || BrandIs(b, at, "hevx");
}

bool Av1ImageBrand(const uint8_t* b, size_t at) { return BrandIs(b, at, "avif") || BrandIs(b, at, "avis"); }

}  // namespace

FileTypeId DetectHeifImage(const uint8_t* b, size_t n) {
  if (n < 32 || !TextAt(b, n, 4, "ftyp")) return kNoFileType;
  const uint32_t boxBytes = Be32(b);
  if (boxBytes < 16 || boxBytes > n || boxBytes % 4 != 0) return kNoFileType;
  if (HevcImageBrand(b, 8)) return 50;
  if (Av1ImageBrand(b, 8)) return 52;
  if (!BrandIs(b, 8, "mif1") && !BrandIs(b, 8, "msf1")) return kNoFileType;
  // The general image brand: the compatible brands tell the codec.
  for (size_t at = 16; at + 4 <= boxBytes; at += 4) {
    if (Av1ImageBrand(b, at)) return 52;
    if (HevcImageBrand(b, at)) return 50;
  }
  return 51;
}

}  // namespace zelvo::signature
