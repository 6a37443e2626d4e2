/*
 * Turns a moov box into one offset-sorted list of samples, and finds the moov and mdat among a
 * file's top-level boxes. ParseMp4Moov takes each trak through ReadTrack, which leaves views of
 * its tables in a TrackTables, and then through BuildSamples, which expands them into file offsets
 * and sizes. The tracks share one sample vector, so the sample cap and the overlap test hold
 * across tracks.
 */
#include "engines/recovery/mp4_sample_table.h"

#include "engines/recovery/mp4_box.h"

#include <algorithm>
#include <optional>
#include <string_view>

namespace zelvo {

namespace {

using Box = Mp4Box;

uint32_t Be32(std::span<const uint8_t> b, size_t at) { return Mp4Be32(b, at); }
uint64_t Be64(std::span<const uint8_t> b, size_t at) { return Mp4Be64(b, at); }

// The bound is four bytes whatever the length of `type`, so callers must not pass a longer one.
// Too few bytes left gives false.
bool TypeIs(std::span<const uint8_t> b, size_t at, std::string_view type) {
  return at + 4 <= b.size() && std::equal(type.begin(), type.end(), b.begin() + static_cast<ptrdiff_t>(at));
}

std::optional<std::vector<Box>> Children(std::span<const uint8_t> body) { return Mp4Children(body); }
const Box* Find(const std::vector<Box>& boxes, std::string_view type) { return FindMp4Box(boxes, type); }

// The spans view the moov bytes given to ParseMp4Moov. `stco` holds whichever chunk table was
// chosen, and `co64` says whether its entries are 8 bytes wide or 4.
struct TrackTables {
  Mp4Track track;
  std::span<const uint8_t> stsz, stsc, stco;
  bool co64 = false;
};

// The codec of the first sample description, with its NAL length size.
void ReadSampleDescription(std::span<const uint8_t> stsd, Mp4Track& track) {
  // Version, flags and the entry count take 8 bytes, and the first entry's size and type need 8
  // more. Each early return leaves the codec at kOther; the track's samples are still listed.
  if (stsd.size() < 16) return;
  const size_t entrySize = Be32(stsd, 8);
  if (entrySize < 8 || entrySize > stsd.size() - 8) return;
  const std::span<const uint8_t> entry = stsd.subspan(8, entrySize);
  const bool avc = TypeIs(entry, 4, "avc1") || TypeIs(entry, 4, "avc3");
  const bool hevc = TypeIs(entry, 4, "hvc1") || TypeIs(entry, 4, "hev1");
  if (!avc && !hevc) return;
  // A visual sample entry: 8 header + 78 fixed bytes, then its boxes.
  if (entry.size() < 86) return;
  const auto boxes = Children(entry.subspan(86));
  if (!boxes) return;
  const std::span<const uint8_t> inner = entry.subspan(86);
  if (const Box* c = Find(*boxes, avc ? "avcC" : "hvcC")) {
    const auto config = c->Body(inner);
    // The low two bits of this byte hold the length size minus one: 0xFF gives 3 + 1 = 4. A result
    // of 3 is not accepted and leaves the track at kOther.
    const size_t at = avc ? 4 : 21;
    if (config.size() > at) {
      const uint8_t length = static_cast<uint8_t>((config[at] & 3) + 1);
      if (length != 3) {
        track.codec = avc ? Mp4Codec::kAvc : Mp4Codec::kHevc;
        track.nalLengthSize = length;
      }
    }
  }
}

bool ReadTrack(std::span<const uint8_t> trak, TrackTables& out) {
  const auto trakBoxes = Children(trak);
  if (!trakBoxes) return false;
  const Box* mdia = Find(*trakBoxes, "mdia");
  if (!mdia) return false;
  const auto mdiaBody = mdia->Body(trak);
  const auto mdiaBoxes = Children(mdiaBody);
  if (!mdiaBoxes) return false;
  // This has to come before the stsd is read, because the codec is looked up for video tracks
  // only. Without an hdlr the track counts as not video.
  if (const Box* hdlr = Find(*mdiaBoxes, "hdlr")) {
    const auto body = hdlr->Body(mdiaBody);
    out.track.video = TypeIs(body, 8, "vide");
  }
  const Box* minf = Find(*mdiaBoxes, "minf");
  if (!minf) return false;
  const auto minfBody = minf->Body(mdiaBody);
  const auto minfBoxes = Children(minfBody);
  if (!minfBoxes) return false;
  const Box* stbl = Find(*minfBoxes, "stbl");
  if (!stbl) return false;
  const auto stblBody = stbl->Body(minfBody);
  const auto stblBoxes = Children(stblBody);
  if (!stblBoxes) return false;
  if (const Box* stsd = Find(*stblBoxes, "stsd"); stsd && out.track.video) {
    ReadSampleDescription(stsd->Body(stblBody), out.track);
  }
  const Box* stsz = Find(*stblBoxes, "stsz");
  const Box* stsc = Find(*stblBoxes, "stsc");
  const Box* stco = Find(*stblBoxes, "stco");
  const Box* co64 = Find(*stblBoxes, "co64");
  if (!stsz || !stsc || (!stco && !co64)) return false;
  out.stsz = stsz->Body(stblBody);
  out.stsc = stsc->Body(stblBody);
  // With both chunk tables present, the 32-bit one is used.
  out.co64 = stco == nullptr;
  out.stco = (stco ? stco : co64)->Body(stblBody);
  return true;
}

// Expands runs into chunks and chunks into samples, which lie back to back from the chunk's
// offset. With 4 chunks and the runs (first chunk 1, 3 per chunk) and (3, 2), chunks 1 and 2 hold
// three samples each and chunks 3 and 4 two each, ten in all. After a failure `out` may keep some
// of this track's samples.
bool BuildSamples(const TrackTables& t, uint8_t trackIndex, uint64_t fileSize, std::vector<Mp4Sample>& out,
                  std::string& why) {
  if (t.stsz.size() < 12 || t.stsc.size() < 8 || t.stco.size() < 8) return why = "short sample table", false;
  const uint32_t fixedSize = Be32(t.stsz, 4);
  const uint64_t sampleCount = Be32(t.stsz, 8);
  // `out` already holds the earlier tracks' samples, so the cap is on their sum.
  if (sampleCount > kMaxMp4Samples - std::min(out.size(), kMaxMp4Samples)) return why = "too many samples", false;
  // This and the next two count checks let the loops below read table entries without testing
  // bounds again.
  if (fixedSize == 0 && sampleCount > (t.stsz.size() - 12) / 4) return why = "stsz shorter than its count", false;
  const uint64_t stscCount = Be32(t.stsc, 4);
  if (stscCount > (t.stsc.size() - 8) / 12) return why = "stsc shorter than its count", false;
  const uint64_t chunkCount = Be32(t.stco, 4);
  const size_t width = t.co64 ? 8 : 4;
  if (chunkCount > (t.stco.size() - 8) / width) return why = "chunk table shorter than its count", false;
  uint64_t sample = 0;
  for (uint64_t run = 0; run < stscCount && sample < sampleCount; ++run) {
    const size_t at = 8 + static_cast<size_t>(run) * 12;
    const uint64_t firstChunk = Be32(t.stsc, at);
    const uint64_t perChunk = Be32(t.stsc, at + 4);
    const uint64_t nextFirst = run + 1 < stscCount ? Be32(t.stsc, at + 12) : chunkCount + 1;
    // Chunk numbers start at 1, so a 0 would wrap the `chunk - 1` index below. The upper limit
    // keeps each chunk inside its table, and two equal first chunks make an empty run.
    if (firstChunk == 0 || nextFirst < firstChunk || nextFirst > chunkCount + 1) return why = "stsc out of order", false;
    for (uint64_t chunk = firstChunk; chunk < nextFirst && sample < sampleCount; ++chunk) {
      const size_t co = 8 + static_cast<size_t>(chunk - 1) * width;
      uint64_t offset = t.co64 ? Be64(t.stco, co) : Be32(t.stco, co);
      for (uint64_t i = 0; i < perChunk && sample < sampleCount; ++i, ++sample) {
        const uint32_t size = fixedSize != 0 ? fixedSize : Be32(t.stsz, 12 + static_cast<size_t>(sample) * 4);
        // Testing the offset first keeps `fileSize - offset` from wrapping.
        if (offset > fileSize || size > fileSize - offset) return why = "a sample lies outside the file", false;
        out.push_back({offset, size, trackIndex});
        offset += size;
      }
    }
  }
  if (sample != sampleCount) return why = "chunks hold fewer samples than stsz counts", false;
  return true;
}

}  // namespace

Mp4TopLevel WalkMp4TopLevel(std::span<const uint8_t> head, uint64_t fileSize) {
  Mp4TopLevel top;
  uint64_t at = 0;
  bool first = true;
  while (at + 8 <= fileSize) {
    // Only a box's header has to lie in `head`, not its body. A walk that ends here keeps what it
    // has found.
    if (at + 8 > head.size()) break;
    const size_t h = static_cast<size_t>(at);
    uint64_t size = Be32(head, h);
    uint64_t header = 8;
    if (size == 1) {
      if (at + 16 > head.size()) break;
      size = Be64(head, h + 8);
      header = 16;
    } else if (size == 0) {
      size = fileSize - at;
    }
    // The size fits what is left of the file, so `at` never passes `fileSize` and the subtractions
    // above cannot wrap.
    if (size < header || size > fileSize - at) break;
    if (first && !TypeIs(head, h, "ftyp") && !TypeIs(head, h + 4, "ftyp")) return top;
    if (first) top.valid = true;
    first = false;
    if (TypeIs(head, h + 4, "moov")) {
      top.moovOffset = at;
      top.moovSize = size;
    } else if (TypeIs(head, h + 4, "mdat")) {
      top.mdatOffset = at;
      top.mdatSize = size;
    }
    at += size;
  }
  return top;
}

bool ParseMp4Moov(std::span<const uint8_t> moov, uint64_t fileSize, Mp4Layout& out, std::string& why) {
  out = {};
  const auto top = Children(moov);
  if (!top || top->size() != 1 || (*top)[0].type != "moov") return why = "not one moov box", false;
  const auto body = (*top)[0].Body(moov);
  const auto boxes = Children(body);
  if (!boxes) return why = "moov boxes do not nest", false;
  for (const Box& box : *boxes) {
    if (box.type != "trak") continue;
    if (out.tracks.size() >= kMaxMp4Tracks) return why = "too many tracks", false;
    TrackTables tables;
    if (!ReadTrack(box.Body(body), tables)) return why = "a track without sample tables", false;
    // The index is taken before the track is pushed, so it matches the place the track gets in
    // `out.tracks`.
    if (!BuildSamples(tables, static_cast<uint8_t>(out.tracks.size()), fileSize, out.samples, why)) return false;
    out.tracks.push_back(tables.track);
  }
  if (out.tracks.empty()) return why = "no track", false;
  std::sort(out.samples.begin(), out.samples.end(),
            [](const Mp4Sample& a, const Mp4Sample& b) { return a.offset < b.offset; });
  // In sorted order, comparing neighbours finds any overlap. Touching samples pass: 50 bytes at
  // 100 may be followed by a sample at 150.
  for (size_t i = 1; i < out.samples.size(); ++i) {
    if (out.samples[i].offset < out.samples[i - 1].offset + out.samples[i - 1].size) {
      return why = "samples overlap", false;
    }
  }
  return true;
}

}  // namespace zelvo
