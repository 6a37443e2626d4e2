// Audio: MP3 with ID3v2, MIDI, Monkey's Audio, WAVE, MPEG audio layer II
// and SMAF.
#include "engines/carving/signature_scan.h"

namespace zelvo::signature {

// Recognises six audio formats by their headers and measures the end of four of them. WAVE carries
// its length in the header, while the other three hand a step object to ForwardScan, which passes
// it the data chunk by chunk; the step answers with an end position or lets the scan go on. A MIDI
// file that ends within the header buffer is measured without scanning.
FileTypeId DetectMp3(const uint8_t* b, size_t n) {
  if (n < 10 || !TextAt(b, n, 0, "ID3")) return kNoFileType;
  if (b[3] == 0xFF || b[4] == 0xFF || (b[5] & 0x1F) != 0) return kNoFileType;
  // The tag size is stored with seven bits to a byte, so a set top bit rules out a real tag.
  for (size_t i = 6; i <= 9; ++i) {
    if (b[i] >= 0x80) return kNoFileType;
  }
  return 12;
}

FileTypeId DetectMidi(const uint8_t* b, size_t n) {
  static constexpr uint8_t kHeaderLength[] = {0, 0, 0, 6};
  return n >= 18 && TextAt(b, n, 0, "MThd") && BytesAt(b, n, 4, kHeaderLength, 4) && TextAt(b, n, 14, "MTrk")
             ? 13
             : kNoFileType;
}

FileTypeId DetectMonkeysAudio(const uint8_t* b, size_t n) {
  return n >= 4 && TextAt(b, n, 0, "MAC ") ? 25 : kNoFileType;
}

FileTypeId DetectWave(const uint8_t* b, size_t n) {
  return n >= 16 && TextAt(b, n, 0, "RIFF") && TextAt(b, n, 8, "WAVE") && TextAt(b, n, 12, "fmt ") ? 21
                                                                                                   : kNoFileType;
}

FileTypeId DetectMp2(const uint8_t* b, size_t n) {
  static constexpr uint8_t kFrame[] = {0xFF, 0xFD, 0xE4, 0x00};
  return n >= 4 && BytesAt(b, n, 0, kFrame, 4) ? 11 : kNoFileType;
}

FileTypeId DetectSmaf(const uint8_t* b, size_t n) { return n >= 4 && TextAt(b, n, 0, "MMMD") ? 14 : kNoFileType; }

// --- length finders -------------------------------------------------------

namespace {

// The last chunk holding "TAG" places the end 128 bytes after it.
class Id3v1Step final : public MarkerStep {
 public:
  // Gives no end itself, so that a later chunk can replace the candidate. A hit at 100 in a chunk
  // based at 4096 gives 4096 + 100 + 128 = 4324.
  std::optional<uint64_t> OnChunk(const ScanChunk& chunk) override {
    static constexpr uint8_t kTag[] = {'T', 'A', 'G'};
    if (const std::optional<size_t> at = FindPattern(chunk.data, chunk.bytesRead, kTag, 3)) {
      candidate = chunk.chunkBase + *at + 128;
    }
    return std::nullopt;
  }
  uint64_t candidate = 0;
};

// Counts "MTrk" chunks against the declared track count and sums their
// lengths; the sum is the file's length once the last track is seen.
class MidiTrackStep final : public MarkerStep {
 public:
  explicit MidiTrackStep(uint32_t tracks) : tracks_(tracks) {}

  // Walks `data`; true when the last declared track was reached.
  bool Walk(const uint8_t* data, size_t length, size_t from) {
    static constexpr uint8_t kTrack[] = {'M', 'T', 'r', 'k'};
    while (from < length) {
      const std::optional<size_t> hit = FindPattern(data + from, length - from, kTrack, 4);
      if (!hit) return false;
      const size_t tag = from + *hit;
      ++seen_;
      if (length - (tag + 4) < 4) return false;
      // A track takes 8 bytes for tag and length plus its data. One track of 100 bytes makes 14 +
      // 108 = 122.
      sum_ += 8 + static_cast<uint64_t>(Be32(data + tag + 4));
      if (seen_ == tracks_) return true;
      from = tag + 4;
    }
    return false;
  }

  std::optional<uint64_t> OnChunk(const ScanChunk& chunk) override {
    if (complete_) return std::nullopt;
    if (Walk(chunk.data, chunk.bytesRead, 0)) {
      complete_ = true;
      // What was measured includes this chunk unless a boundary cut it.
      const uint64_t measured = chunk.boundary ? chunk.length : chunk.length + chunk.bytesRead;
      // The cap keeps a damaged track length from claiming more than was read.
      return std::min(sum_, measured);
    }
    return std::nullopt;
  }

  uint64_t sum() const { return sum_; }
  void MarkComplete() { complete_ = true; }

 private:
  uint32_t tracks_;
  uint32_t seen_ = 0;
  // Starts with the MThd chunk: 8 bytes of tag and length and 6 of data.
  uint64_t sum_ = 14;
  bool complete_ = false;
};

class ApeFooterStep final : public MarkerStep {
 public:
  std::optional<uint64_t> OnChunk(const ScanChunk& chunk) override {
    static constexpr uint8_t kTag[] = {'A', 'P', 'E', 'T', 'A', 'G', 'E', 'X', 0xD0, 0x07};
    const std::optional<size_t> first = FindPattern(chunk.data, chunk.bytesRead, kTag, sizeof kTag);
    if (!first) return std::nullopt;
    const size_t from = *first + sizeof kTag;
    const std::optional<size_t> footer = FindPattern(chunk.data + from, chunk.bytesRead - from, kTag, sizeof kTag);
    // The first hit is taken as the tag's header and the second as its footer, which is 32 bytes
    // long. Hits at 1000 and 1510 in a chunk based at 0 put the end at 1542.
    if (footer) return chunk.chunkBase + from + *footer + 32;
    return chunk.chunkBase + chunk.bytesRead;
  }
};

}  // namespace

uint64_t MeasureId3v1Tag(const uint8_t*, size_t) {
  Id3v1Step step;
  const ForwardScanResult scan = ForwardScan(2 * kGiB, false, &step);
  // Zero means no tag was seen. A candidate past the scanned length is dropped in favour of that
  // length.
  if (step.candidate != 0 && step.candidate < scan.length) return step.candidate;
  return scan.length;
}

uint64_t MeasureMidiTracks(const uint8_t* b, size_t n) {
  if (b == nullptr || n < 18) return ForwardScan(8 * kMiB, false, nullptr).length;
  MidiTrackStep step(Be16(b + 10));
  // The tracks inside the header sector count too: a small file ends there.
  if (step.Walk(b, n, 14)) {
    if (step.sum() <= n) return step.sum();
    // All tracks are known but run past the buffer. The step now ignores its chunks, and the scan
    // only shows how much data there is to cap the sum.
    step.MarkComplete();
    const uint64_t length = ForwardScan(8 * kMiB, false, &step).length;
    return std::min(step.sum(), length);
  }
  return ForwardScan(8 * kMiB, false, &step).length;
}

uint64_t MeasureApeTagFooter(const uint8_t*, size_t) {
  ApeFooterStep step;
  return ForwardScan(2 * kGiB, false, &step).length;
}

uint64_t MeasureWaveRiffSize(const uint8_t* b, size_t n) {
  if (b == nullptr || n < 8) return OneSector();
  // The RIFF size leaves out its own first 8 bytes. Widening before the addition keeps sizes near
  // 4 GiB from wrapping.
  return static_cast<uint64_t>(Le32(b + 4)) + 8;
}

}  // namespace zelvo::signature
