// Executables and fonts: PE images (programs, libraries, drivers) and
// TrueType fonts.
#include "engines/carving/signature_scan.h"

namespace zelvo::signature {

FileTypeId DetectPeImage(const uint8_t* b, size_t n) {
  static constexpr uint8_t kPe[] = {'P', 'E', 0, 0};
  if (n < 512 || !TextAt(b, n, 0, "MZ")) return kNoFileType;
  const uint32_t peOffset = Le32(b + 60);
  // The limit of 488 keeps the later read of the characteristics, at offset 22 of the PE header,
  // inside the 512 bytes checked above.
  if (peOffset > 488 || !BytesAt(b, n, peOffset, kPe, 4)) return kNoFileType;
  const uint16_t characteristics = Le16(b + peOffset + 22);
  if ((characteristics & 0x0002) == 0) return kNoFileType;  // not executable
  // Tested before the library bit, so an image with both bits set is a system file.
  if ((characteristics & 0x1000) != 0) return 43;           // system file
  if ((characteristics & 0x2000) != 0) return 42;           // library
  return 41;
}

FileTypeId DetectTrueType(const uint8_t* b, size_t n) {
  static constexpr uint8_t kVersion[] = {0, 1, 0, 0};
  if (n < 16 || !BytesAt(b, n, 0, kVersion, 4)) return kNoFileType;
  const size_t tables = Be16(b + 4);
  if (tables == 0 || Be16(b + 6) == 0 || Be16(b + 8) == 0 || Be16(b + 10) == 0) return kNoFileType;
  if (16 + 16 * tables > n) return kNoFileType;
  // The table directory ends at 12 + 16 * tables, and the bytes there must repeat the version
  // mark. With 10 tables that is offset 172, so 176 bytes are needed.
  return BytesAt(b, n, 12 + 16 * tables, kVersion, 4) ? 45 : kNoFileType;
}

}  // namespace zelvo::signature
