// Video containers: MPEG program and transport streams, MP4, 3GP and
// QuickTime, RealMedia, ASF, Flash, AVI, FLV, Matroska, BDAV and MXF.
#include "engines/carving/signature_scan.h"

namespace zelvo::signature {
namespace {

constexpr size_t kTsPacket = 188;

bool Contains(const uint8_t* b, size_t n, const uint8_t* pattern, size_t patternLength) {
  return FindPattern(b, n, pattern, patternLength).has_value();
}

}  // namespace

FileTypeId DetectMpegStream(const uint8_t* b, size_t n) {
  if (b == nullptr || n < 16) return kNoFileType;
  static constexpr uint8_t kPack[] = {0, 0, 1, 0xBA}, kSystem[] = {0, 0, 1, 0xBB};
  static constexpr uint8_t kSequence[] = {0, 0, 1, 0xB3}, kGroup[] = {0, 0, 1, 0xB8};
  // The second start code must come within the first 32 bytes; searching the whole buffer would
  // let an unrelated code further on confirm the type.
  const size_t window = std::min<size_t>(n, 32);
  if (std::memcmp(b, kPack, 4) == 0 && Contains(b, window, kSystem, 4)) return 15;
  if (std::memcmp(b, kSequence, 4) == 0 && Contains(b, window, kGroup, 4)) return 15;
  return kNoFileType;
}

FileTypeId DetectMp4(const uint8_t* b, size_t n) {
  if (n < 32 || !TextAt(b, n, 4, "ftyp")) return kNoFileType;
  // "iso" is compared as three letters, so brands such as isom and iso2 both pass, while "mp42"
  // has to match in full.
  return TextAt(b, n, 8, "iso") || TextAt(b, n, 8, "mp42") ? 18 : kNoFileType;
}

FileTypeId DetectRealMedia(const uint8_t* b, size_t n) {
  return n >= 4 && TextAt(b, n, 0, ".RMF") ? 23 : kNoFileType;
}

FileTypeId DetectAsf(const uint8_t* b, size_t n) {
  static constexpr uint8_t kHeaderObject[] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                              0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
  return n >= 24 && BytesAt(b, n, 0, kHeaderObject, 16) ? 24 : kNoFileType;
}

FileTypeId DetectFlash(const uint8_t* b, size_t n) {
  if (b == nullptr || n < 8) return kNoFileType;
  if (TextAt(b, n, 0, "CWS") && b[3] >= 6 && b[3] <= 15) return 26;
  if (TextAt(b, n, 0, "FWS") && b[3] < 6) return 26;
  return kNoFileType;
}

FileTypeId DetectAvi(const uint8_t* b, size_t n) {
  return n >= 16 && TextAt(b, n, 0, "RIFF") && TextAt(b, n, 8, "AVI ") && TextAt(b, n, 12, "LIST") ? 22
                                                                                                   : kNoFileType;
}

FileTypeId DetectFlv(const uint8_t* b, size_t n) {
  static constexpr uint8_t kHeader[] = {'F', 'L', 'V', 1}, kHeaderSize[] = {0, 0, 0, 9};
  // The byte at offset 4 between the two comparisons holds flags that differ from file to file, so
  // it is not tested.
  return n >= 16 && BytesAt(b, n, 0, kHeader, 4) && BytesAt(b, n, 5, kHeaderSize, 4) ? 27 : kNoFileType;
}

FileTypeId Detect3gp(const uint8_t* b, size_t n) {
  return n >= 32 && TextAt(b, n, 4, "ftyp") && TextAt(b, n, 8, "3gp") ? 16 : kNoFileType;
}

FileTypeId DetectMatroska(const uint8_t* b, size_t n) {
  static constexpr uint8_t kEbml[] = {0x1A, 0x45, 0xDF, 0xA3};
  return n >= 16 && BytesAt(b, n, 0, kEbml, 4) ? 19 : kNoFileType;
}

// Goes from cheap to costly: the sync byte in the buffer, then 22 packets read from the medium,
// then the neighbours. One byte of 0x47 is common in other data, so it has to recur at steps of
// 188.
FileTypeId DetectTransportStream(const uint8_t* b, size_t n) {
  if (b == nullptr || n < kTsPacket || b[0] != 0x47 || (b[1] == 0 && b[2] == 0 && b[3] == 0)) {
    return kNoFileType;
  }
  // A buffer of 512 bytes is tested at offsets 0, 188 and 376.
  for (size_t at = 0; at < n; at += kTsPacket) {
    if (b[at] != 0x47) return kNoFileType;
  }
  SignatureScanContext& context = SignatureContext();
  const uint32_t sectorSize = context.sectorSize;
  // The 22 packets of the first 4 KiB; sizes that do not divide 4096 read
  // the sectors that cover it.
  constexpr size_t kProbeBytes = 4096;
  if (ReadDetectorProbe(kProbeBytes) < kProbeBytes) return kNoFileType;
  uint8_t* probe = context.detectorBuffer.data();
  // Packet 21 starts at 3948, so all the sync bytes looked at lie within the 4096 probed.
  for (size_t packet = 0; packet < 22; ++packet) {
    if (probe[packet * kTsPacket] != 0x47) return kNoFileType;
  }
  if (context.transportStreamFlag) {
    // A header whose previous sector ends in the same packet grid continues
    // a stream that began earlier. Sector 0 has nothing before it.
    if (context.currentSector > 0) {
      // This overwrites the probe, which is no longer needed at this point.
      if (ReadContextSectors(context.currentSector - 1, 1, probe) != 1) return kNoFileType;
      // Counts packets back from the end of the previous sector: with 512 bytes, offsets 324 and
      // 136. One sync byte there is enough to call this sector a continuation.
      for (size_t j = 1; j <= sectorSize / kTsPacket; ++j) {
        if (probe[sectorSize - kTsPacket * j] == 0x47) return kNoFileType;
      }
    }
    // MeasureTransportPackets enters each stream it has measured here. A sector inside such a
    // stream must not start a second file.
    for (const TsRange& range : context.tsRanges) {
      if (range.firstSector <= context.startSector && context.startSector <= range.lastSector) return kNoFileType;
    }
  }
  return 20;
}

FileTypeId DetectBdav(const uint8_t* b, size_t n) {
  static constexpr uint8_t kPat[] = {0x00, 0x00, 0xB0, 0x11, 0x00, 0x00, 0xC1, 0x00};
  if (n < 16 || !BytesAt(b, n, 8, kPat, 8)) return kNoFileType;
  // With the flag set, the four bytes before the first packet must be zero as well, which takes in
  // fewer sectors.
  if (SignatureContext().bdavFlag && (b[0] != 0 || b[1] != 0 || b[2] != 0 || b[3] != 0)) return kNoFileType;
  return 47;
}

FileTypeId DetectMxf(const uint8_t* b, size_t n) {
  static constexpr uint8_t kPartition[] = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01,
                                           0x0D, 0x01, 0x02, 0x01, 0x01, 0x02, 0x04, 0x00};
  return n >= 16 && BytesAt(b, n, 0, kPartition, 16) ? 48 : kNoFileType;
}

FileTypeId DetectQuickTime(const uint8_t* b, size_t n) {
  if (n < 16) return kNoFileType;
  if (TextAt(b, n, 0, "moov")) return 17;
  return TextAt(b, n, 4, "ftyp") && TextAt(b, n, 8, "qt  ") ? 17 : kNoFileType;
}

// --- length finders -------------------------------------------------------

namespace {

class MpegEndCodeStep final : public MarkerStep {
 public:
  // The end code is copied into the object's own marker, so unlike the pattern pointer of
  // SearchEndStep it has no lifetime to watch.
  explicit MpegEndCodeStep(uint8_t endCode) : marker_{0, 0, 1, endCode} {}
  std::optional<uint64_t> OnChunk(const ScanChunk& chunk) override {
    if (const std::optional<size_t> at = FindQualifyingMarker(chunk.data, chunk.bytesRead, marker_, 4)) {
      return chunk.chunkBase + *at + 4;
    }
    return std::nullopt;
  }

 private:
  uint8_t marker_[4];
};

// Takes the first occurrence of the pattern as the end without asking whether it qualifies, as the
// patterns are long enough to stand on their own.
class SearchEndStep final : public MarkerStep {
 public:
  SearchEndStep(const uint8_t* pattern, size_t length, bool countTrailingText)
      : pattern_(pattern), length_(length), countTrailingText_(countTrailingText) {}
  std::optional<uint64_t> OnChunk(const ScanChunk& chunk) override {
    const std::optional<size_t> at = FindPattern(chunk.data, chunk.bytesRead, pattern_, length_);
    if (!at) return std::nullopt;
    size_t end = *at + length_;
    // The closing text goes on behind the pattern, so the end moves to the next zero byte, or to
    // the end of the chunk if there is none.
    if (countTrailingText_) {
      while (end < chunk.bytesRead && chunk.data[end] != 0) ++end;
    }
    return chunk.chunkBase + end;
  }

 private:
  const uint8_t* pattern_;
  size_t length_;
  bool countTrailingText_;
};

// Follows the 188-byte packet grid from the start of the file; `position`
// ends on the first packet that does not start with 47.
class PacketWalkStep final : public MarkerStep {
 public:
  explicit PacketWalkStep(uint64_t position) : position_(position) {}
  std::optional<uint64_t> OnChunk(const ScanChunk& chunk) override {
    // Once the grid is broken the position must stay where it is; later chunks are ignored
    // although the scan goes on.
    if (broken_) return std::nullopt;
    // The packet that straddles into this chunk is not tested.
    while (position_ < chunk.chunkBase) position_ += kTsPacket;
    const uint64_t chunkEnd = chunk.chunkBase + chunk.bytesRead;
    // Only packets that lie whole in the chunk are tested. For a first chunk of 4096 bytes the
    // walk stops at 3948, as that packet would end at 4136; a next chunk based at 4096 then moves
    // the position to 4136.
    while (position_ + kTsPacket <= chunkEnd) {
      if (chunk.data[position_ - chunk.chunkBase] != 0x47) {
        broken_ = true;
        break;
      }
      position_ += kTsPacket;
    }
    return std::nullopt;
  }
  uint64_t position() const { return position_; }

 private:
  uint64_t position_;
  bool broken_ = false;
};

}  // namespace

uint64_t MeasureMpegEndCode(const uint8_t* b, size_t n) {
  static constexpr uint8_t kSequence[] = {0, 0, 1, 0xB3};
  // The end code depends on how the file starts: a bare sequence ends with B7, and anything else
  // is taken as a program stream, which ends with B9.
  MpegEndCodeStep step(BytesAt(b, n, 0, kSequence, 4) ? 0xB7 : 0xB9);
  return ForwardScan(6 * kGiB, true, &step).length;
}

uint64_t MeasureMp4ClosingText(const uint8_t*, size_t) {
  static constexpr char kText[] = "freeIsoMedia File Produced";
  // The terminating zero of the literal is left out, because in the file more text may follow
  // directly.
  SearchEndStep step(reinterpret_cast<const uint8_t*>(kText), sizeof kText - 1, true);
  return ForwardScan(6 * kGiB, false, &step).length;
}

uint64_t MeasureRealMediaIndex(const uint8_t*, size_t) {
  static constexpr uint8_t kIndex[] = {'I', 'N', 'D', 'X', 0, 0, 0, 0x14, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0};
  SearchEndStep step(kIndex, sizeof kIndex, false);
  return ForwardScan(6 * kGiB, false, &step).length;
}

uint64_t MeasureAsfFileSize(const uint8_t* b, size_t n) {
  static constexpr uint8_t kFileProperties[] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                                0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
  if (b == nullptr || n <= 30) return OneSector();
  // The search starts behind the 30 bytes of the header object. The test above has made sure that
  // n - 30 cannot wrap.
  const std::optional<size_t> found = FindPattern(b + 30, n - 30, kFileProperties, 16);
  if (!found) return OneSector();
  const size_t object = 30 + *found;
  // The flags at offset 88 are the furthest field read, and their four bytes end at 92.
  if (object + 92 > n) return OneSector();
  if ((Le32(b + object + 88) & 1) != 0) return OneSector();  // a broadcast stream has no size
  // The stated size is cut at 256 MiB, so a damaged field cannot claim the rest of the medium.
  return std::min<uint64_t>(Le64(b + object + 40), 256 * kMiB);
}

uint64_t MeasureFlashLength(const uint8_t* b, size_t n) {
  // The length field counts the unpacked bytes. For the compressed form, which starts with C, it
  // says nothing about the size on the medium, so that form gets one sector.
  if (b == nullptr || n < 8 || b[0] != 'F') return OneSector();
  return std::min<uint64_t>(Le32(b + 4), 256 * kMiB);
}

uint64_t MeasureAviRiffSize(const uint8_t* b, size_t n) {
  if (b == nullptr || n < 16) return OneSector();
  // The RIFF size leaves out its own eight leading bytes. The sum is made in 64 bits, so a size
  // near 4 GiB does not wrap.
  return static_cast<uint64_t>(Le32(b + 4)) + 8;
}

uint64_t MeasureTransportPackets(const uint8_t*, size_t) {
  SignatureScanContext& context = SignatureContext();
  const uint64_t sectorSize = context.sectorSize;
  // Starts at the last packet boundary within the first sector: at 512 bytes that is 512 - 136 =
  // 376.
  PacketWalkStep step(sectorSize - sectorSize % kTsPacket);
  uint64_t length = ForwardScan(64 * kGiB, false, &step).length;
  // A break in the packet grid shortens the file, but a break beyond the scan's own stop does not
  // lengthen it.
  if (step.position() != 0 && step.position() < length) length = step.position();
  if (sectorSize != 0) {
    const uint64_t sectors = (length + sectorSize - 1) / sectorSize;
    // Records the stream's sectors, last one included, for DetectTransportStream. A length of 5000
    // bytes from sector 100 rounds up to ten sectors, so the range is 100 to 109.
    context.tsRanges.push_back({context.startSector, context.startSector + sectors - 1});
  }
  return length;
}

}  // namespace zelvo::signature
