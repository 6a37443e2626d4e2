// Video as cameras write it: MP4 under the file type brands of camera
// makers, WebM (Matroska by another name) and BDAV streams of 192-byte
// packets whose first PAT lists programs without a network entry.
#include "engines/carving/signature_scan.h"

namespace zelvo::signature {

FileTypeId DetectCameraMp4(const uint8_t* b, size_t n) {
  static constexpr const char* kBrands[] = {"mp41", "avc1", "XAVC", "MSNV", "CAEP", "niko",
                                            "M4V ", "M4A ", "f4v ", "hvc1", "dash"};
  if (n < 32 || !TextAt(b, n, 4, "ftyp") || Be32(b) < 16) return kNoFileType;
  for (const char* brand : kBrands) {
    if (std::memcmp(b + 8, brand, 4) == 0) return 18;
  }
  return kNoFileType;
}

namespace {

// The 188-byte packet at `p` (after its time code) starts a section of
// `table` on `pid`: payload start, payload present, pointer 0.
bool SectionStart(const uint8_t* p, uint16_t pid, uint8_t table) {
  return p[0] == 0x47 && (p[1] & 0x5F) == (0x40 | pid >> 8) && p[2] == (pid & 0xFF) && (p[3] & 0x10) != 0 &&
         p[4] == 0 && p[5] == table;
}

// A PAT section at `p`: whole program entries, current, section 0.
bool ProgramAssociation(const uint8_t* p) {
  if (!SectionStart(p, 0, 0x00)) return false;
  const size_t section = static_cast<size_t>(p[6] & 0x0F) << 8 | p[7];
  return (p[6] & 0xF0) == 0xB0 && section >= 13 && section <= 1021 && (section - 9) % 4 == 0 &&
         (p[10] & 0xC1) == 0xC1 && p[11] == 0;
}

}  // namespace

FileTypeId DetectBdavStream(const uint8_t* b, size_t n) {
  // Three packets of the 192-byte grid, opening with the PAT, or with the
  // service description and the PAT after it.
  if (b == nullptr || n < 4 + 2 * 192 + 1 || b[4] != 0x47 || b[196] != 0x47 || b[388] != 0x47) return kNoFileType;
  if (!ProgramAssociation(b + 4) && !(SectionStart(b + 4, 0x11, 0x42) && ProgramAssociation(b + 196))) {
    return kNoFileType;
  }
  // While a BDAV stream is measured (the flag is set and the sectors after
  // its header are looked at), tables further on, with their arrival
  // times, continue it. The flag outlives the measuring into the next
  // identification, where it must not refuse the next stream.
  const SignatureScanContext& context = SignatureContext();
  if (context.bdavFlag && context.currentSector != context.startSector &&
      (b[0] != 0 || b[1] != 0 || b[2] != 0 || b[3] != 0)) {
    return kNoFileType;
  }
  return 47;
}

}  // namespace zelvo::signature
