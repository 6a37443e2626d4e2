// Where pictures end: JPEG marker segments, PNG and GIF block chains, the
// BMP size field, TIFF directories and PSD sections.
#include "engines/carving/lengths/zlib_use.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "engines/carving/lengths/structure_walkers.h"

namespace zelvo {
namespace {

constexpr uint64_t kChunk = 1 << 16;

// In entropy-coded data, the offset of the next marker that is neither a
// stuffed zero nor a restart marker.
std::optional<uint64_t> NextJpegMarker(RunBytes& bytes, uint64_t from, uint64_t cap) {
  std::vector<uint8_t> chunk(kChunk);
  for (uint64_t at = from; at < cap && at < bytes.available();) {
    const auto take = static_cast<size_t>(std::min<uint64_t>({kChunk, cap - at, bytes.available() - at}));
    if (take < 2 || !bytes.Read(at, chunk.data(), take)) return std::nullopt;
    // The loop stops one byte short of the chunk's end because each 0xFF is judged together with
    // the byte after it.
    for (size_t i = 0; i + 1 < take;) {
      const void* mark = std::memchr(chunk.data() + i, 0xFF, take - 1 - i);
      if (mark == nullptr) break;
      i = static_cast<size_t>(static_cast<const uint8_t*>(mark) - chunk.data());
      const uint8_t next = chunk[i + 1];
      if (next != 0x00 && next != 0xFF && (next < 0xD0 || next > 0xD7)) return at + i;
      // Stepping by one byte, not two, lets the second 0xFF of a fill pair be tested as the start
      // of a marker.
      ++i;
    }
    // The last byte is read again as the first of the next chunk, so a marker split across two
    // chunks is still found.
    at += take - 1;
  }
  return std::nullopt;
}

// The offset of the last 0xFF of a run of fill bytes that starts at `from`
// (the marker's own 0xFF), read in chunks and never past `cap`: an erased
// stretch of flash is nothing but 0xFF.
std::optional<uint64_t> SkipJpegFill(RunBytes& bytes, uint64_t from, uint64_t cap) {
  std::vector<uint8_t> chunk(kChunk);
  for (uint64_t at = from; at < cap && at < bytes.available();) {
    const auto take = static_cast<size_t>(std::min<uint64_t>({kChunk, cap - at, bytes.available() - at}));
    if (!bytes.Read(at, chunk.data(), take)) return std::nullopt;
    const auto other = std::find_if(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(take),
                                    [](uint8_t b) { return b != 0xFF; });
    if (other != chunk.begin() + static_cast<std::ptrdiff_t>(take)) {
      const uint64_t end = at + static_cast<uint64_t>(other - chunk.begin());
      // With from = 100 and the bytes FF FF FF DA, the first other byte is at 103 and the result
      // is 102, where the marker can be read as a pair.
      return end > from ? std::optional<uint64_t>(end - 1) : std::nullopt;
    }
    at += take;
  }
  return std::nullopt;
}

}  // namespace

// Walks the segments by their length fields and searches byte by byte only through scan data.
// After each scan the loop resumes at the marker found, so files with several scans and tables
// between them are followed to the end marker. Returns 0 as soon as the structure breaks.
uint64_t JpegLength(RunBytes& bytes, uint64_t cap) {
  if (bytes.Be16(0) != 0xFFD8) return 0;
  uint64_t offset = 2;
  bool scanned = false;
  for (int segments = 0; segments < 100000; ++segments) {
    // Fill bytes may stand before a marker.
    if (bytes.U8(offset) == 0xFF && bytes.U8(offset + 1) == 0xFF) {
      const auto last = SkipJpegFill(bytes, offset, cap);
      if (!last) return 0;
      offset = *last;
    }
    const auto marker = bytes.Be16(offset);
    if (!marker || (*marker >> 8) != 0xFF) return 0;
    const uint8_t code = *marker & 0xFF;
    // An end marker counts only once a scan has been passed; headers alone make no picture.
    if (code == 0xD9) return scanned ? offset + 2 : 0;
    // These markers stand alone with no length field, so reading one would take the following
    // bytes for a size.
    if (code == 0xD8 || code == 0x01 || (code >= 0xD0 && code <= 0xD7)) {
      if (code == 0xD8) return 0;  // a second image's start: not this file's structure
      offset += 2;
      continue;
    }
    const auto length = bytes.Be16(offset + 2);
    // The length includes its own two bytes, so a value below 2 is invalid; the marker's two bytes
    // are added separately.
    if (!length || *length < 2 || !Fits(bytes, offset + 2, *length, cap)) return 0;
    offset += 2 + *length;
    if (code == 0xDA) {
      // The scan's coded data runs to the next real marker; APP segments
      // before it (an Exif thumbnail with its own end marker) are skipped
      // whole by their lengths.
      const auto next = NextJpegMarker(bytes, offset, cap);
      if (!next) return 0;
      offset = *next;
      scanned = true;
    }
  }
  return 0;
}

// Follows the chunks from the signature to IEND and demands a matching CRC for each, so a file
// whose later chunks were overwritten gives 0 instead of a wrong length.
uint64_t PngLength(RunBytes& bytes, uint64_t cap) {
  if (!bytes.Equal(0, "\x89PNG\r\n\x1a\n")) return 0;
  uint64_t offset = 8;
  std::vector<uint8_t> data;
  for (int chunks = 0; chunks < 1000000; ++chunks) {
    const auto length = bytes.Be32(offset);
    // The 12 bytes are the length, type and CRC fields around the data. This check comes before
    // the buffer is resized, so a bogus length is rejected before memory is set aside for it.
    if (!length || *length > 0x7FFFFFFFu || !Fits(bytes, offset, 12ull + *length, cap)) return 0;
    // The CRC covers the type and the data.
    data.resize(4 + static_cast<size_t>(*length));
    if (!bytes.Read(offset + 4, data.data(), data.size())) return 0;
    const auto stored = bytes.Be32(offset + 8 + *length);
    if (!stored || crc32(0, data.data(), static_cast<uInt>(data.size())) != *stored) return 0;
    offset += 12ull + *length;
    if (std::equal(data.begin(), data.begin() + 4, "IEND")) return offset;
  }
  return 0;
}

// Steps over the header and colour table, then over extensions and images until the trailer byte
// 0x3B. The image data is not decoded; only its sub-block sizes are followed.
uint64_t GifLength(RunBytes& bytes, uint64_t cap) {
  if (!bytes.Equal(0, "GIF87a") && !bytes.Equal(0, "GIF89a")) return 0;
  const auto flags = bytes.U8(10);
  if (!flags) return 0;
  // The signature and screen descriptor take 13 bytes. A global colour table has 2^(n+1) entries
  // of three bytes: flags 0xF7 give n = 7, 768 bytes of table and an offset of 781.
  uint64_t offset = 13 + ((*flags & 0x80) ? 3ull << ((*flags & 7) + 1) : 0);
  // Advances the shared offset past a run of sub-blocks, each a size byte and that many data
  // bytes, including the zero size that closes the run.
  const auto subBlocks = [&]() {
    for (int blocks = 0; blocks < 10000000; ++blocks) {
      const auto size = bytes.U8(offset);
      if (!size || offset >= cap) return false;
      offset += 1 + *size;
      if (*size == 0) return true;
    }
    return false;
  };
  for (int items = 0; items < 1000000; ++items) {
    const auto introducer = bytes.U8(offset);
    if (!introducer) return 0;
    if (*introducer == 0x3B) return offset + 1 <= cap ? offset + 1 : 0;
    if (*introducer == 0x21) {
      offset += 2;  // introducer and label
      if (!subBlocks()) return 0;
    } else if (*introducer == 0x2C) {
      // The descriptor's last byte, at 9 from the introducer, holds the local colour table's flag
      // and size in the same form as the global one.
      const auto local = bytes.U8(offset + 9);
      if (!local) return 0;
      offset += 10 + ((*local & 0x80) ? 3ull << ((*local & 7) + 1) : 0) + 1;  // descriptor, table, code size
      if (!subBlocks()) return 0;
    } else {
      return 0;
    }
  }
  return 0;
}

// Takes the length from the header's size field, but only after the pixel offset and, for
// uncompressed pictures, the geometry agree with it. The two letters of the magic alone would
// match far too much.
uint64_t BmpLength(RunBytes& bytes, uint64_t cap) {
  const auto size = bytes.Le32(2);
  const auto pixels = bytes.Le32(10);
  const auto header = bytes.Le32(14);
  if (!bytes.Equal(0, "BM") || !size || !pixels || !header || *header < 12) return 0;
  if (*pixels < 14 + *header || *pixels > *size || !Fits(bytes, 0, *size, cap)) return 0;
  // Shorter headers lay out their width and height differently, so the geometry check is left to
  // headers of 40 bytes or more.
  if (*header >= 40) {
    const auto width = bytes.Le32(18);
    const auto height = bytes.Le32(22);
    const auto bitsPerPixel = bytes.Le16(28);
    const auto compression = bytes.Le32(30);
    if (!width || !height || !bitsPerPixel || !compression) return 0;
    if (*compression == 0) {  // uncompressed: the pixel array's size follows from the geometry
      // A negative height marks rows stored from the top down; only its magnitude matters for the
      // size.
      const auto rows = static_cast<uint64_t>(std::abs(static_cast<int32_t>(*height)));
      // Rows are padded to four bytes: 3 pixels of 24 bits are 72 bits, which round up to 3 words
      // or 12 bytes.
      const uint64_t rowBytes = (static_cast<uint64_t>(*width) * *bitsPerPixel + 31) / 32 * 4;
      // Dividing first keeps the product and sum in the next check from wrapping round.
      if (rowBytes != 0 && rows > (UINT64_MAX - *pixels) / rowBytes) return 0;
      if (*pixels + rowBytes * rows > *size) return 0;
    }
  }
  return *size;
}

namespace {

struct TiffReader {
  RunBytes& bytes;
  bool big;
  std::optional<uint16_t> U16(uint64_t at) { return big ? bytes.Be16(at) : bytes.Le16(at); }
  std::optional<uint32_t> U32(uint64_t at) { return big ? bytes.Be32(at) : bytes.Le32(at); }
  // The value of entry `entry` at index `i` (SHORT or LONG values).
  std::optional<uint32_t> Value(uint64_t entry, uint16_t type, uint32_t count, uint32_t i) {
    const uint64_t width = type == 3 ? 2 : 4;
    uint64_t where = entry + 8 + i * width;
    // Values of up to four bytes in total sit in the entry itself; larger ones lie where the entry
    // points. Two SHORTs are inline, three are not.
    if (count * width > 4) {
      const auto at = U32(entry + 8);
      if (!at) return std::nullopt;
      where = *at + i * width;
    }
    if (type == 3) {
      const auto value = U16(where);
      return value ? std::optional<uint32_t>(*value) : std::nullopt;
    }
    return U32(where);
  }
};

// Bytes per value for a TIFF field type. An unknown type gives 0, so the directory walk treats its
// value as inline and follows no pointer.
uint64_t TiffTypeBytes(uint16_t type) {
  static constexpr uint8_t kBytes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
  return type < sizeof kBytes ? kBytes[type] : 0;
}

}  // namespace

uint64_t TiffLength(RunBytes& bytes, uint64_t cap) {
  const bool little = bytes.Equal(0, "II*\0");
  if (!little && !bytes.Equal(0, "MM\0*")) return 0;
  return TiffDirectoriesEnd(bytes, cap, !little);
}

// Visits the directories from a stack of offsets and raises the end to the furthest byte that a
// directory, an out-of-line value or a block of image data reaches. The magic is the caller's job,
// which lets raw formats with their own magic share the walk. A range that does not fit makes the
// whole result 0.
uint64_t TiffDirectoriesEnd(RunBytes& bytes, uint64_t cap, bool bigEndian) {
  TiffReader tiff{bytes, bigEndian};
  uint64_t end = 8;
  std::vector<uint64_t> pending;
  if (const auto first = tiff.U32(4)) pending.push_back(*first);
  std::set<uint64_t> seen;
  // Offset/length tag pairs: strips, tiles, free blocks, JPEG interchange.
  static constexpr std::pair<uint16_t, uint16_t> kPairs[] = {{273, 279}, {324, 325}, {288, 289}, {513, 514}};
  while (!pending.empty()) {
    const uint64_t ifd = pending.back();
    pending.pop_back();
    // A zero offset closes a chain of directories.
    if (ifd == 0) continue;
    // An offset inside the 8-byte header or a directory already visited stops the walk with the
    // end found so far, so a looping chain terminates. More than 4096 directories give 0.
    if (ifd < 8 || !seen.insert(ifd).second || seen.size() > 4096) return seen.size() > 4096 ? 0 : end;
    const auto count = tiff.U16(ifd);
    // A directory is a two-byte count, 12 bytes per entry and a four-byte link to the next: 10
    // entries at offset 8 end at 134.
    if (!count || !Fits(bytes, ifd, 2 + 12ull * *count + 4, cap)) return 0;
    end = std::max<uint64_t>(end, ifd + 2 + 12ull * *count + 4);
    struct Tag {
      uint16_t type;
      uint32_t count;
      uint64_t entry;
    };
    std::map<uint16_t, Tag> tags;
    for (uint16_t i = 0; i < *count; ++i) {
      const uint64_t entry = ifd + 2 + 12ull * i;
      const auto tag = tiff.U16(entry);
      const auto type = tiff.U16(entry + 2);
      const auto values = tiff.U32(entry + 4);
      if (!tag || !type || !values) return 0;
      // Entries are kept until the whole directory is read because a pair needs both its offset
      // and its length tag. If a tag repeats, the last one counts.
      tags[*tag] = {*type, *values, entry};
      const uint64_t bytesOfValues = TiffTypeBytes(*type) * *values;
      if (bytesOfValues > 4) {
        const auto at = tiff.U32(entry + 8);
        if (!at || !Fits(bytes, *at, bytesOfValues, cap)) return 0;
        end = std::max<uint64_t>(end, *at + bytesOfValues);
      }
      // Sub-directories: SubIFDs, Exif, GPS, interoperability.
      if (*tag == 330 || *tag == 34665 || *tag == 34853 || *tag == 40965) {
        // The cap of 64 keeps a corrupt count from flooding the stack.
        for (uint32_t k = 0; k < std::min<uint32_t>(*values, 64); ++k) {
          if (const auto sub = tiff.Value(entry, *type == 3 ? 3 : 4, *values, k)) pending.push_back(*sub);
        }
      }
    }
    for (const auto& [offsets, lengths] : kPairs) {
      const auto o = tags.find(offsets);
      const auto l = tags.find(lengths);
      if (o == tags.end() || l == tags.end()) continue;
      // Only indexes that both tags cover can be paired, so the smaller count decides.
      const uint32_t n = std::min(o->second.count, l->second.count);
      if (n > 1000000) return 0;
      for (uint32_t k = 0; k < n; ++k) {
        const auto at = tiff.Value(o->second.entry, o->second.type, o->second.count, k);
        const auto size = tiff.Value(l->second.entry, l->second.type, l->second.count, k);
        if (!at || !size || !Fits(bytes, *at, *size, cap)) return 0;
        end = std::max(end, static_cast<uint64_t>(*at) + *size);
      }
    }
    const auto next = tiff.U32(ifd + 2 + 12ull * *count);
    if (!next) return 0;
    // Pushed last, the next directory is popped first, so the main chain is followed before the
    // sub-directories gathered on the way.
    pending.push_back(*next);
  }
  return end;
}

// Adds up the sections by their length fields, then sizes the merged image data at the end from
// the geometry or from its row byte counts. Version 2 is the large document form with wider length
// fields.
uint64_t PsdLength(RunBytes& bytes, uint64_t cap) {
  const auto version = bytes.Be16(4);
  // An unreadable version is an empty optional, which equals neither number and so is rejected
  // here too.
  if (!bytes.Equal(0, "8BPS") || (version != 1 && version != 2)) return 0;
  const bool big = version == 2;
  const auto channels = bytes.Be16(12);
  const auto height = bytes.Be32(14);
  const auto width = bytes.Be32(18);
  const auto depth = bytes.Be16(22);
  if (!channels || !height || !width || !depth || *channels == 0 || *channels > 56) return 0;
  uint64_t offset = 26;
  // Colour mode data, image resources, layer and mask information.
  for (int section = 0; section < 3; ++section) {
    // In version 2 only the third of these sections, layers and masks, has an eight-byte length;
    // the first two keep four bytes.
    const bool wide = big && section == 2;
    const std::optional<uint64_t> length = wide ? bytes.Be64(offset) : Widen(bytes.Be32(offset));
    if (!length || !Fits(bytes, offset, (wide ? 8 : 4) + *length, cap)) return 0;
    offset += (wide ? 8 : 4) + *length;
  }
  const auto compression = bytes.Be16(offset);
  if (!compression) return 0;
  offset += 2;
  // Channels are stored one after another, so each contributes a full height of rows.
  const uint64_t rows = static_cast<uint64_t>(*channels) * *height;
  if (*compression == 0) {
    // Rows round up to whole bytes: 10 pixels of depth 1 take 2 bytes.
    const uint64_t rowBytes = (static_cast<uint64_t>(*width) * *depth + 7) / 8;
    if (rowBytes != 0 && rows > (cap / rowBytes)) return 0;
    return Fits(bytes, offset, rows * rowBytes, cap) ? offset + rows * rowBytes : 0;
  }
  // Other compression kinds give no length here, and the row limit bounds how many counts the loop
  // below reads.
  if (*compression != 1 || rows > 4000000) return 0;
  // RLE: a byte count per row, then the rows.
  const uint64_t countBytes = big ? 4 : 2;
  // The counts for all channels stand together before the first row: 3 channels of 100 rows in
  // version 1 take 600 bytes, and the row data begins after them.
  uint64_t data = 0;
  for (uint64_t row = 0; row < rows; ++row) {
    const uint64_t at = offset + row * countBytes;
    const std::optional<uint64_t> count = big ? Widen(bytes.Be32(at)) : Widen(bytes.Be16(at));
    if (!count) return 0;
    data += *count;
  }
  const uint64_t end = offset + rows * countBytes;
  return Fits(bytes, end, data, cap) ? end + data : 0;
}

}  // namespace zelvo
