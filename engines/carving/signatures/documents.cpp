// Documents and stores: compound files and their Word, Excel and
// PowerPoint subtypes, Office Open XML packages, PDF, SQLite and the two
// mail stores.
#include <vector>

#include "engines/carving/signature_scan.h"
#include "shell/ascii_case.h"

namespace zelvo::signature {
namespace {

// The ids of the old compound formats and of the zip packages interleave (0, 2, 3, 5 against 1, 4,
// 6), so neither family can be tested as a range of numbers.
constexpr FileTypeId kWordType = 0, kOleType = 2, kExcelType = 3, kPowerPointType = 5;
constexpr FileTypeId kDocxType = 1, kXlsxType = 4, kPptxType = 6;


// Whether the UTF-16 name at `name` starts with `text`, ignoring case.
bool WideNameStartsWith(const uint8_t* name, size_t room, std::string_view text) {
  // Two bytes are needed per character, so "WordDocument" asks for 24; with less room the name
  // cannot match and nothing is read.
  if (room < text.size() * 2) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    // The high byte of the UTF-16 unit has to be zero, so a non-ASCII character whose low byte
    // happens to fit is refused. Both sides are lowered, so `text` may be written in mixed case.
    if (name[2 * i + 1] != 0 || LowerAsciiByte(name[2 * i]) != LowerAsciiByte(static_cast<uint8_t>(text[i]))) return false;
  }
  return true;
}

// Decides by the class id of the sector's first directory entry, then by stream names. The class
// id comes first because it settles the type at once; the names serve files that carry none of the
// four ids. If both fail the file is still a compound file, hence kOleType and not kNoFileType.
FileTypeId CompoundSubtypeByDirectory(const uint8_t* directory, size_t sectorSize) {
  static constexpr uint8_t kWordClass[] = {0x06, 0x09, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                           0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
  static constexpr uint8_t kExcelClass[] = {0x20, 0x08, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                            0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
  static constexpr uint8_t kExcel5Class[] = {0x10, 0x08, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                             0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
  static constexpr uint8_t kPowerPointClass[] = {0x10, 0x8D, 0x81, 0x64, 0x9B, 0x4F, 0xCF, 0x11,
                                                 0x86, 0xEA, 0x00, 0xAA, 0x00, 0xB9, 0x29, 0xE8};
  if (BytesAt(directory, sectorSize, 80, kWordClass, 16)) return kWordType;
  if (BytesAt(directory, sectorSize, 80, kExcelClass, 16) || BytesAt(directory, sectorSize, 80, kExcel5Class, 16)) {
    return kExcelType;
  }
  if (BytesAt(directory, sectorSize, 80, kPowerPointClass, 16)) return kPowerPointType;
  constexpr size_t kEntryBytes = 128;
  // Walks the whole 128-byte entries of this one sector: at 512 bytes they start at 0, 128, 256
  // and 384. A sector shorter than an entry gives no pass at all.
  for (size_t entry = 0; entry + kEntryBytes <= sectorSize; entry += kEntryBytes) {
    const uint8_t* name = directory + entry;
    // These are prefix tests, so a longer stream name with the same start counts too. The first
    // entry that matches decides, whatever the later entries hold.
    if (WideNameStartsWith(name, kEntryBytes, "WordDocument")) return kWordType;
    if (WideNameStartsWith(name, kEntryBytes, "Workbook")) return kExcelType;
    if (WideNameStartsWith(name, kEntryBytes, "PowerPoint Document")) return kPowerPointType;
  }
  return kOleType;
}

// Whether the zip entry name at `name` (inside `buffer`) names a Word,
// Excel or PowerPoint part.
FileTypeId OfficeTypeOfEntryName(const uint8_t* buffer, size_t length, size_t name) {
  // Only the buffer's byte is lowered here, so the texts passed in must be lower case already.
  const auto startsWith = [&](std::string_view text) {
    // The order matters: once `name` is known not to lie beyond `length`, the subtraction cannot
    // wrap. A name cut off by the end of the buffer is no match.
    if (name > length || text.size() > length - name) return false;
    for (size_t i = 0; i < text.size(); ++i) {
      if (LowerAsciiByte(buffer[name + i]) != static_cast<uint8_t>(text[i])) return false;
    }
    return true;
  };
  if (startsWith("word")) return kDocxType;
  if (startsWith("ppt")) return kPptxType;
  if (startsWith("xl")) return kXlsxType;
  return kNoFileType;
}

// Looks through one buffer of the first sectors of a package for an entry
// naming an Office part, taking local and central headers in turn.
FileTypeId OfficeTypeInBuffer(const uint8_t* buffer, size_t length) {
  static constexpr uint8_t kLocal[] = {'P', 'K', 3, 4}, kCentral[] = {'P', 'K', 1, 2}, kEnd[] = {'P', 'K', 5, 6};
  // The end record closes the package, so headers found behind it belong to other data and `next`
  // drops them. Without an end record in the buffer the whole of it is searched.
  const std::optional<size_t> end = FindPattern(buffer, length, kEnd, 4);
  // Searches from `from` on and turns the hit, which counts from there, back into an offset from
  // the start of the buffer.
  const auto next = [&](const uint8_t* signature, size_t from) -> std::optional<size_t> {
    if (from >= length) return std::nullopt;
    const std::optional<size_t> hit = FindPattern(buffer + from, length - from, signature, 4);
    if (!hit) return std::nullopt;
    const size_t at = from + *hit;
    if (end && at > *end) return std::nullopt;
    return at;
  };
  size_t localFrom = 0, centralFrom = 0;
  bool localDone = false, centralDone = false;
  // Takes one local and one central header per turn until both kinds have run out. The first name
  // of an Office part ends the search; an entry such as [Content_Types].xml gives no type and the
  // search moves on.
  while (!localDone || !centralDone) {
    if (!localDone) {
      if (const std::optional<size_t> at = next(kLocal, localFrom)) {
        // The name follows the fixed part of the header, which is 30 bytes in a local header and
        // 46 in a central one.
        const FileTypeId type = OfficeTypeOfEntryName(buffer, length, *at + 30);
        if (type != kNoFileType) return type;
        // Going on behind the four signature bytes guarantees progress, so the same header is not
        // found twice.
        localFrom = *at + 4;
      } else {
        localDone = true;
      }
    }
    if (!centralDone) {
      if (const std::optional<size_t> at = next(kCentral, centralFrom)) {
        const FileTypeId type = OfficeTypeOfEntryName(buffer, length, *at + 46);
        if (type != kNoFileType) return type;
        centralFrom = *at + 4;
      } else {
        centralDone = true;
      }
    }
  }
  return kNoFileType;
}

}  // namespace

FileTypeId DetectCompoundFileMagic(const uint8_t* b, size_t n) {
  static constexpr uint8_t kMagic[] = {0xD0, 0xCF, 0x11, 0xE0};
  return n >= 16 && BytesAt(b, n, 0, kMagic, 4) ? 44 : kNoFileType;
}

// Confirms the eight-byte magic, then looks for the subtype on the medium: first in the sector
// after the header, then in the first directory sector. From the magic on, a failed read gives
// kOleType, because the container is already certain and only its content is not.
FileTypeId DetectCompoundDocument(const uint8_t* b, size_t n) {
  static constexpr uint8_t kMagic[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  if (n < 8 || !BytesAt(b, n, 0, kMagic, 8)) return kNoFileType;
  SignatureScanContext& context = SignatureContext();
  const uint32_t sectorSize = context.sectorSize;
  uint8_t* sector = context.detectorBuffer.data();
  // Both reads go into the shared detector buffer, and `b` is read again afterwards at offset 48.
  // `b` must therefore not point into that buffer.
  if (ReadContextSectors(context.currentSector + 1, 1, sector) != 1) return kOleType;
  if (sectorSize >= 2 && Le16(sector) == 0xA5EC) return kWordType;
  if (sectorSize >= 6 && Le16(sector) == 0x0809 && Le16(sector + 2) == 0x0010 && Le16(sector + 4) == 0x0600) {
    return kExcelType;
  }
  if (n < 52) return kOleType;  // no directory start in the buffer
  const uint64_t directoryStart = Le32(b + 48);
  // Directory sectors are numbered from the one behind the header, hence the extra 1: a header at
  // sector 1000 with directory start 5 leads to sector 1006. The start is held in 64 bits so that
  // a huge value from the file cannot wrap the sum.
  if (ReadContextSectors(context.currentSector + 1 + directoryStart, 1, sector) != 1) return kOleType;
  return CompoundSubtypeByDirectory(sector, sectorSize);
}

FileTypeId DetectOfficeOpenXml(const uint8_t* b, size_t n) {
  static constexpr uint8_t kLocal[] = {'P', 'K', 3, 4};
  if (n < 31) return kNoFileType;
  if (!BytesAt(b, n, 0, kLocal, 4) && !TextAt(b, n, 31, "[Content_Types].xml")) return kNoFileType;
  SignatureScanContext& context = SignatureContext();
  const uint32_t sectorSize = context.sectorSize;
  // Checked before the allocation below, whose size is a multiple of the sector size.
  if (sectorSize == 0 || sectorSize > kSignatureWorkBufferBytes) return kNoFileType;
  constexpr uint32_t kSectorsPerRead = 4;
  // The last four bytes of one read are put in front of the next, so that a signature split
  // between two reads is whole in the second. Before the first read these bytes are zero and match
  // nothing.
  constexpr size_t kCarry = 4;
  std::vector<uint8_t> buffer(kCarry + static_cast<size_t>(kSectorsPerRead) * sectorSize, 0);
  // Five reads of four sectors, starting with the header's own: 20 sectors, or 10 KiB at 512 bytes
  // each.
  for (uint32_t offset = 0; offset < 20; offset += kSectorsPerRead) {
    const uint32_t got = ReadContextSectors(context.currentSector + offset, kSectorsPerRead, buffer.data() + kCarry);
    if (got == 0) return kNoFileType;
    // Counts the carry and what was really read, so bytes left over from the read before are not
    // searched after a short one.
    const size_t length = kCarry + static_cast<size_t>(got) * sectorSize;
    const FileTypeId type = OfficeTypeInBuffer(buffer.data(), length);
    if (type != kNoFileType) return type;
    if (got < kSectorsPerRead) return kNoFileType;  // the medium ends here
    std::memcpy(buffer.data(), buffer.data() + length - kCarry, kCarry);
  }
  // A zip package with no Office part among these sectors gets no type from this detector.
  return kNoFileType;
}

FileTypeId DetectPdf(const uint8_t* b, size_t n) { return n >= 5 && TextAt(b, n, 0, "%PDF-") ? 8 : kNoFileType; }

FileTypeId DetectSqlite(const uint8_t* b, size_t n) {
  static constexpr char kMagic[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                      'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
  return n >= 16 && BytesAt(b, n, 0, kMagic, 16) ? 39 : kNoFileType;
}

FileTypeId DetectOutlookExpress(const uint8_t* b, size_t n) {
  static constexpr uint8_t kMagic[] = {0xCF, 0xAD, 0x12, 0xFE};
  return n >= 16 && BytesAt(b, n, 0, kMagic, 4) ? 40 : kNoFileType;
}

FileTypeId DetectOutlookStore(const uint8_t* b, size_t n) {
  return n >= 16 && TextAt(b, n, 0, "!BDN") && TextAt(b, n, 8, "SM") ? 38 : kNoFileType;
}

}  // namespace zelvo::signature
