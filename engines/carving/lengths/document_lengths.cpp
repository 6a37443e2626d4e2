// Where documents and archives end: the ZIP end of central directory (with
// ZIP64), PDF's final %%EOF, the end of a gzip stream, the 7z and RAR
// headers, SQLite's page count, a compound file's allocation table and a
// cabinet's size field.
#include "engines/carving/lengths/zlib_use.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "engines/carving/lengths/inflate_end.h"
#include "engines/carving/lengths/structure_walkers.h"

namespace zelvo {
namespace {

// A zip whose end record sits at `eocd`: its central directory must end
// just before the record (ZIP64: before the ZIP64 end record).
bool ZipEndsAt(RunBytes& bytes, uint64_t eocd, uint64_t& end) {
  const auto size = bytes.Le32(eocd + 12);
  const auto start = bytes.Le32(eocd + 16);
  const auto comment = bytes.Le16(eocd + 20);
  if (!size || !start || !comment) return false;
  // A ZIP64 locator just before the record: the ZIP64 end record then
  // follows the central directory (the classic fields may hold real values).
  if (eocd >= 20 && bytes.Equal(eocd - 20, "PK\x06\x07")) {
    const auto record = bytes.Le64(eocd - 20 + 8);
    if (!record || !bytes.Equal(*record, "PK\x06\x06")) return false;
    const auto size64 = bytes.Le64(*record + 40);
    const auto start64 = bytes.Le64(*record + 48);
    if (!size64 || !start64 || *start64 > *record || *size64 != *record - *start64 || *record >= eocd) return false;
  } else if (static_cast<uint64_t>(*start) + *size != eocd) {
    return false;
  }
  end = eocd + 22 + *comment;
  return end <= bytes.available();
}

}  // namespace

uint64_t ZipLength(RunBytes& bytes, uint64_t cap) {
  if (!bytes.Equal(0, "PK\x03\x04")) return 0;
  for (uint64_t from = 4; from < cap;) {
    const auto eocd = bytes.Find(from, cap, "PK\x05\x06");
    if (!eocd) return 0;
    uint64_t end = 0;
    if (ZipEndsAt(bytes, *eocd, end) && end <= cap) return end;
    from = *eocd + 1;
  }
  return 0;
}

std::string ZipFamilyExtension(RunBytes& bytes, uint64_t length) {
  // The end record names the central directory; its entries name the files.
  const auto eocd = length >= 22 ? bytes.Find(length - std::min<uint64_t>(length, 22 + 65535), length, "PK\x05\x06")
                                 : std::nullopt;
  if (!eocd) return "zip";
  uint64_t at = bytes.Le32(*eocd + 16).value_or(0);
  if (at == 0xFFFFFFFFu) {
    const auto record = bytes.Le64(*eocd - 20 + 8);
    at = record ? bytes.Le64(*record + 48).value_or(0) : 0;
  }
  bool contentTypes = false, word = false, sheet = false, slides = false, manifest = false, android = false;
  std::string mimetype;
  for (int entries = 0; entries < 100000 && bytes.Equal(at, "PK\x01\x02"); ++entries) {
    const auto nameLength = bytes.Le16(at + 28);
    const auto extra = bytes.Le16(at + 30);
    const auto comment = bytes.Le16(at + 32);
    if (!nameLength || !extra || !comment) break;
    std::string name(*nameLength, '\0');
    if (!bytes.Read(at + 46, reinterpret_cast<uint8_t*>(name.data()), name.size())) break;
    contentTypes |= name == "[Content_Types].xml";
    word |= name.rfind("word/", 0) == 0;
    sheet |= name.rfind("xl/", 0) == 0;
    slides |= name.rfind("ppt/", 0) == 0;
    manifest |= name == "META-INF/MANIFEST.MF";
    android |= name == "AndroidManifest.xml";
    if (name == "mimetype" && mimetype.empty()) {
      // OpenDocument stores its type uncompressed as the first file.
      const auto local = bytes.Le32(at + 42);
      const auto localName = local ? bytes.Le16(*local + 26) : std::nullopt;
      const auto localExtra = local ? bytes.Le16(*local + 28) : std::nullopt;
      const auto stored = bytes.Le32(at + 20);
      if (localName && localExtra && stored && *stored < 100) {
        mimetype.resize(*stored);
        if (!bytes.Read(*local + 30 + *localName + *localExtra, reinterpret_cast<uint8_t*>(mimetype.data()),
                        mimetype.size())) {
          mimetype.clear();
        }
      }
    }
    at += 46ull + *nameLength + *extra + *comment;
  }
  if (contentTypes && word) return "docx";
  if (contentTypes && sheet) return "xlsx";
  if (contentTypes && slides) return "pptx";
  if (mimetype == "application/vnd.oasis.opendocument.text") return "odt";
  if (mimetype == "application/vnd.oasis.opendocument.spreadsheet") return "ods";
  if (mimetype == "application/vnd.oasis.opendocument.presentation") return "odp";
  if (android) return "apk";
  if (manifest) return "jar";
  return "zip";
}

// The last %%EOF of the file: after each one, an incremental update may
// follow (objects or a cross-reference section), which extends the file.
uint64_t PdfLength(RunBytes& bytes, uint64_t cap) {
  if (!bytes.Equal(0, "%PDF-")) return 0;
  uint64_t end = 0;
  for (uint64_t from = 5; from < cap;) {
    // A PDF that does not close within its bound, or a second one starting
    // before the close, ends nothing.
    const auto eof = bytes.Find(from, cap, "%%EOF");
    if (!eof) break;
    const auto nextPdf = bytes.Find(from, *eof, "%PDF-");
    if (nextPdf) break;
    uint64_t after = *eof + 5;
    if (bytes.Equal(after, "\r\n")) {
      after += 2;
    } else if (bytes.Equal(after, "\n") || bytes.Equal(after, "\r")) {
      after += 1;
    }
    end = after;
    // What comes next: more of this file, or something else.
    std::array<uint8_t, 24> peek{};
    const auto room = static_cast<size_t>(std::min<uint64_t>(peek.size(), bytes.available() - std::min(after, bytes.available())));
    if (room == 0 || !bytes.Read(after, peek.data(), room)) break;
    size_t i = 0;
    while (i < room && (peek[i] == ' ' || peek[i] == '\r' || peek[i] == '\n' || peek[i] == '\t')) ++i;
    const std::string_view rest(reinterpret_cast<const char*>(peek.data()) + i, room - i);
    const bool digits = !rest.empty() && rest[0] >= '0' && rest[0] <= '9' && rest.find(" obj") != std::string_view::npos;
    if (!digits && rest.rfind("xref", 0) != 0 && rest.rfind("%", 0) != 0) break;
    if (rest.rfind("%PDF-", 0) == 0) break;
    from = after;
  }
  return end;
}

uint64_t GzipLength(RunBytes& bytes, uint64_t cap) {
  // A stream that inflates past any real file is not followed further.
  constexpr uint64_t kOutputLimit = 64ull << 30;
  uint64_t offset = 0;
  // Concatenated members make one file.
  for (int members = 0; members < 1000 && bytes.Equal(offset, "\x1F\x8B\x08"); ++members) {
    const auto member = InflateToEnd(bytes, offset, cap, 16 + MAX_WBITS, kOutputLimit);
    if (!member) return members == 0 ? 0 : offset;
    offset = member->end;
  }
  return offset;
}

uint64_t SevenZipLength(RunBytes& bytes, uint64_t cap) {
  std::array<uint8_t, 32> head{};
  if (!bytes.Read(0, head.data(), head.size()) || std::memcmp(head.data(), "7z\xBC\xAF\x27\x1C", 6) != 0) return 0;
  const auto stored = bytes.Le32(8);
  if (!stored || crc32(0, head.data() + 12, 20) != *stored) return 0;
  const auto nextOffset = bytes.Le64(12);
  const auto nextSize = bytes.Le64(20);
  if (!nextOffset || !nextSize || *nextOffset > cap || *nextSize > cap - *nextOffset ||
      !Fits(bytes, 32, *nextOffset + *nextSize, cap)) {
    return 0;
  }
  return 32 + *nextOffset + *nextSize;
}

namespace {

// A RAR 5 variable-length integer at `at`; `length` its byte count.
std::optional<uint64_t> RarVint(RunBytes& bytes, uint64_t at, uint64_t& length) {
  uint64_t value = 0;
  for (length = 0; length < 10; ++length) {
    const auto byte = bytes.U8(at + length);
    if (!byte) return std::nullopt;
    value |= static_cast<uint64_t>(*byte & 0x7F) << (7 * length);
    if ((*byte & 0x80) == 0) {
      ++length;
      return value;
    }
  }
  return std::nullopt;
}

}  // namespace

uint64_t RarLength(RunBytes& bytes, uint64_t cap) {
  if (bytes.Equal(0, "Rar!\x1A\x07\x01\x00")) {
    uint64_t offset = 8;
    for (int blocks = 0; blocks < 10000000; ++blocks) {
      uint64_t n1 = 0, n2 = 0, n3 = 0;
      const auto headerSize = RarVint(bytes, offset + 4, n1);
      if (!headerSize || *headerSize > (2u << 20)) return 0;
      const uint64_t body = offset + 4 + n1;
      const auto type = RarVint(bytes, body, n2);
      const auto flags = type ? RarVint(bytes, body + n2, n3) : std::nullopt;
      if (!type || !flags) return 0;
      uint64_t field = body + n2 + n3, n = 0;
      if (*flags & 1) {
        if (!RarVint(bytes, field, n)) return 0;
        field += n;
      }
      uint64_t dataSize = 0;
      if (*flags & 2) {
        const auto value = RarVint(bytes, field, n);
        if (!value) return 0;
        dataSize = *value;
      }
      const uint64_t length = 4 + n1 + *headerSize;
      if (dataSize > cap || !Fits(bytes, offset, length + dataSize, cap)) return 0;
      offset += length + dataSize;
      if (*type == 5) return offset;  // end of archive
    }
    return 0;
  }
  if (!bytes.Equal(0, "Rar!\x1A\x07\x00")) return 0;
  uint64_t offset = 7;
  for (int blocks = 0; blocks < 10000000; ++blocks) {
    const auto type = bytes.U8(offset + 2);
    const auto flags = bytes.Le16(offset + 3);
    const auto size = bytes.Le16(offset + 5);
    if (!type || !flags || !size || *size < 7 || *type < 0x72 || *type > 0x7B) return 0;
    uint64_t length = *size;
    if (*flags & 0x8000) {
      const auto added = bytes.Le32(offset + 7);
      if (!added) return 0;
      length += *added;
    }
    if (!Fits(bytes, offset, length, cap)) return 0;
    offset += length;
    if (*type == 0x7B) return offset;  // end of archive
  }
  return 0;
}

uint64_t SqliteLength(RunBytes& bytes, uint64_t cap) {
  if (!bytes.Equal(0, std::string_view("SQLite format 3\0", 16))) return 0;
  const auto rawPageSize = bytes.Be16(16);
  const auto changes = bytes.Be32(24);
  const auto pages = bytes.Be32(28);
  const auto validFor = bytes.Be32(92);
  if (!rawPageSize || !changes || !pages || !validFor || *pages == 0) return 0;
  const uint64_t pageSize = *rawPageSize == 1 ? 65536 : *rawPageSize;
  // The page count is only kept by writers that also keep this counter.
  if (pageSize < 512 || (pageSize & (pageSize - 1)) != 0 || *changes != *validFor) return 0;
  const uint64_t length = pageSize * *pages;
  return Fits(bytes, 0, length, cap) ? length : 0;
}

uint64_t CompoundFileLength(RunBytes& bytes, uint64_t cap) {
  if (!bytes.Equal(0, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")) return 0;
  const auto shift = bytes.Le16(30);
  const auto fatSectors = bytes.Le32(44);
  const auto difatFirst = bytes.Le32(68);
  const auto difatCount = bytes.Le32(72);
  if (!shift || (*shift != 9 && *shift != 12) || !fatSectors || !difatFirst || !difatCount) return 0;
  const uint64_t sectorBytes = 1ull << *shift;
  if (*fatSectors == 0 || *fatSectors > (cap / sectorBytes)) return 0;
  // The FAT's sectors: 109 in the header, the rest in the DIFAT chain.
  std::vector<uint32_t> fat;
  for (uint32_t i = 0; i < 109 && fat.size() < *fatSectors; ++i) {
    const auto sector = bytes.Le32(76 + 4ull * i);
    if (!sector) return 0;
    fat.push_back(*sector);
  }
  uint32_t difat = *difatFirst;
  for (uint32_t chain = 0; chain < *difatCount && fat.size() < *fatSectors; ++chain) {
    const uint64_t base = (difat + 1ull) * sectorBytes;
    for (uint64_t i = 0; i + 1 < sectorBytes / 4 && fat.size() < *fatSectors; ++i) {
      const auto sector = bytes.Le32(base + 4 * i);
      if (!sector) return 0;
      fat.push_back(*sector);
    }
    const auto next = bytes.Le32(base + sectorBytes - 4);
    if (!next) return 0;
    difat = *next;
  }
  if (fat.size() != *fatSectors) return 0;
  // The file ends after the highest sector that the FAT does not call free.
  uint64_t highest = 0;
  bool any = false;
  for (size_t f = 0; f < fat.size(); ++f) {
    const uint64_t base = (fat[f] + 1ull) * sectorBytes;
    for (uint64_t i = 0; i < sectorBytes / 4; ++i) {
      const auto entry = bytes.Le32(base + 4 * i);
      if (!entry) return 0;
      if (*entry != 0xFFFFFFFFu) {
        highest = f * (sectorBytes / 4) + i;
        any = true;
      }
    }
  }
  if (!any) return 0;
  const uint64_t length = (highest + 2) * sectorBytes;
  return Fits(bytes, 0, length, cap) ? length : 0;
}

uint64_t CabinetLength(RunBytes& bytes, uint64_t cap) {
  const auto size = bytes.Le32(8);
  if (!bytes.Equal(0, "MSCF") || !size || *size < 36) return 0;
  return Fits(bytes, 0, *size, cap) ? *size : 0;
}

}  // namespace zelvo
