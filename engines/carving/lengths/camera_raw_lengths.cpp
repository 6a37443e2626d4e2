// Where camera raw files end and what they are called: the TIFF directories
// of ORF and RW2 behind their own magic, the offset table of a RAF header,
// and the makers' markers that tell a TIFF-based raw file (CR2, NEF, ARW,
// DNG, PEF) from a plain TIFF.
#include <algorithm>
#include <array>
#include <cstring>

#include "engines/carving/lengths/structure_walkers.h"

namespace zelvo {

uint64_t OrfLength(RunBytes& bytes, uint64_t cap) {
  if (bytes.Equal(0, "IIRO") || bytes.Equal(0, "IIRS")) return TiffDirectoriesEnd(bytes, cap, false);
  return bytes.Equal(0, "MMOR") ? TiffDirectoriesEnd(bytes, cap, true) : 0;
}

uint64_t Rw2Length(RunBytes& bytes, uint64_t cap) {
  return bytes.Equal(0, std::string_view("IIU\0", 4)) ? TiffDirectoriesEnd(bytes, cap, false) : 0;
}

uint64_t RafLength(RunBytes& bytes, uint64_t cap) {
  if (!bytes.Equal(0, "FUJIFILMCCD-RAW ")) return 0;
  // From offset 84: the embedded JPEG, the CFA header and the CFA data,
  // each as (offset, length); the furthest end is the file's.
  constexpr uint64_t kTable = 84, kTableEnd = kTable + 24;
  uint64_t end = 0;
  for (uint64_t pair = 0; pair < 3; ++pair) {
    const auto offset = bytes.Be32(kTable + 8 * pair);
    const auto length = bytes.Be32(kTable + 8 * pair + 4);
    if (!offset || !length) return 0;
    if (*offset == 0 && *length == 0) continue;
    if (*offset < kTableEnd || !Fits(bytes, *offset, *length, cap)) return 0;
    end = std::max<uint64_t>(end, static_cast<uint64_t>(*offset) + *length);
  }
  return end;
}

namespace {

struct TiffView {
  RunBytes& bytes;
  bool big;
  std::optional<uint16_t> U16(uint64_t at) { return big ? bytes.Be16(at) : bytes.Le16(at); }
  std::optional<uint32_t> U32(uint64_t at) { return big ? bytes.Be32(at) : bytes.Le32(at); }

  struct Entry {
    uint16_t tag = 0, type = 0;
    uint32_t count = 0;
    uint64_t valueAt = 0;  // where the value's bytes lie
  };
  // The entries of the directory at `ifd` (at most 1024).
  std::vector<Entry> Directory(uint64_t ifd, uint64_t length) {
    std::vector<Entry> entries;
    const auto count = U16(ifd);
    if (!count || *count > 1024 || ifd + 2 + 12ull * *count > length) return entries;
    static constexpr uint8_t kTypeBytes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
    for (uint16_t i = 0; i < *count; ++i) {
      const uint64_t at = ifd + 2 + 12ull * i;
      const auto tag = U16(at), type = U16(at + 2);
      const auto values = U32(at + 4), pointer = U32(at + 8);
      if (!tag || !type || !values || !pointer) break;
      const uint64_t width = *type < sizeof kTypeBytes ? kTypeBytes[*type] : 0;
      entries.push_back({*tag, *type, *values, width * *values <= 4 ? at + 8 : *pointer});
    }
    return entries;
  }
  // The first `n` bytes of an entry's value, inside the file's `length`.
  std::string Text(const Entry& entry, size_t n, uint64_t length) {
    std::array<char, 32> raw{};
    n = std::min<size_t>({n, raw.size(), entry.count});
    if (entry.valueAt > length || n > length - entry.valueAt ||
        !bytes.Read(entry.valueAt, reinterpret_cast<uint8_t*>(raw.data()), n)) {
      return {};
    }
    return std::string(raw.data(), n);
  }
};

bool StartsWith(const std::string& text, std::string_view prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

}  // namespace

std::string TiffRawExtension(RunBytes& bytes, uint64_t length) {
  const bool little = bytes.Equal(0, "II*");
  if (!little && !bytes.Equal(0, std::string_view("MM\0*", 4))) return {};
  if (little && bytes.Equal(8, "CR\x02")) return "cr2";
  TiffView tiff{bytes, !little};
  const auto first = tiff.U32(4);
  if (!first) return {};
  std::string make, makerNote;
  bool subDirectories = false;
  for (const TiffView::Entry& entry : tiff.Directory(*first, length)) {
    if (entry.tag == 50706) return "dng";  // DNGVersion
    if (entry.tag == 271) make = tiff.Text(entry, 16, length);
    subDirectories |= entry.tag == 330;
    if (entry.tag == 34665 && entry.count == 1) {  // the Exif directory and its maker note
      if (const auto exif = tiff.U32(entry.valueAt)) {
        for (const TiffView::Entry& inner : tiff.Directory(*exif, length)) {
          if (inner.tag == 37500) makerNote = tiff.Text(inner, 12, length);
        }
      }
    }
  }
  if (StartsWith(makerNote, std::string_view("Nikon\0", 6))) return "nef";
  if (StartsWith(makerNote, "SONY DSC ") || StartsWith(makerNote, "SONY CAM ") || StartsWith(makerNote, "SONY MOBILE")) {
    return "arw";
  }
  if (StartsWith(makerNote, std::string_view("AOC\0", 4)) || StartsWith(makerNote, "PENTAX ")) return "pef";
  // Without a maker note, the maker's name and raw sub-images.
  if (subDirectories && StartsWith(make, "NIKON")) return "nef";
  if (subDirectories && StartsWith(make, "SONY")) return "arw";
  if (subDirectories && (StartsWith(make, "PENTAX") || StartsWith(make, "RICOH"))) return "pef";
  return {};
}

}  // namespace zelvo
