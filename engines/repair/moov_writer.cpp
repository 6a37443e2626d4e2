/*
 * Turns the samples found in a damaged clip into the bytes of a new moov box. BuildMoov sorts the
 * samples into a video and an audio list of pointers into the caller's vector, works out the
 * longest duration for mvhd, then has WriteTrack append one trak for each list. Both write to the
 * same CBoxBuilder, so each Open needs its Close in nesting order. Template boxes are copied as
 * they are except for durations, track ids and flags, while the sample tables are computed from
 * the lists.
 */
#include "engines/repair/moov_writer.h"

#include <algorithm>
#include <numeric>

#include "engines/repair/box_builder.h"

namespace zelvo {

namespace {

using Span = std::span<const uint8_t>;

// Run-length pairs (count, value) of a sequence.
template <typename T>
std::vector<std::pair<uint32_t, T>> Runs(const std::vector<T>& values) {
  // The values {3, 3, 5} become (2, 3), (1, 5); an empty sequence gives no runs.
  std::vector<std::pair<uint32_t, T>> runs;
  for (const T& v : values) {
    if (!runs.empty() && runs.back().second == v) {
      ++runs.back().first;
    } else {
      runs.emplace_back(1, v);
    }
  }
  return runs;
}

// A header box copied with its duration (and, for tkhd, track id) set:
// mvhd and mdhd keep the duration after the timescale, tkhd after the id.
std::vector<uint8_t> WithDuration(std::vector<uint8_t> box, uint64_t duration, uint32_t trackId = 0) {
  // The offsets below count from the start of the whole box: 8 bytes of header, then the version
  // at byte 8 and three flag bytes. A box too short to hold these comes back unchanged.
  if (box.size() < 12) return box;
  const bool v1 = box[8] == 1;
  const bool tkhd = std::equal(box.begin() + 4, box.begin() + 8, "tkhd");
  const size_t durationAt = 8 + (tkhd ? (v1 ? 28 : 20) : (v1 ? 24 : 16));
  const auto put = [&](size_t at, uint64_t v, int bytes) {
    // A field that would run past the end of the box is left out rather than written in part.
    if (at + bytes > box.size()) return;
    for (int i = 0; i < bytes; ++i) box[at + i] = static_cast<uint8_t>(v >> (8 * (bytes - 1 - i)));
  };
  // Version 0 has a 32-bit duration, so a longer one is held at the largest value instead of
  // wrapping.
  put(durationAt, v1 ? duration : std::min<uint64_t>(duration, UINT32_MAX), v1 ? 8 : 4);
  if (tkhd) {
    put(8 + (v1 ? 20 : 12), trackId, 4);
    box[11] |= 3;  // enabled, in the movie
  }
  return box;
}

struct TrackSamples {
  std::vector<const SplitSample*> list;
};

void WriteTrack(CBoxBuilder& b, const ClipTemplate& clip, const TrackTemplate& t, const TrackSamples& track,
                uint32_t trackId, uint64_t inputStart, uint64_t outputStart) {
  // The list must not be empty, which BuildMoov checks before each call.
  const bool video = !track.list.front()->audio;
  const bool pcm = t.framing == AudioFraming::kPcm && !video;
  uint64_t frames = 0;
  // One PCM entry stands for a whole run of frames, so time is counted in frames and not in list
  // entries.
  for (const SplitSample* s : track.list) frames += s->frames;
  const uint64_t duration = frames * t.sampleDelta;
  // Multiplying first keeps the precision: 300 frames of 1001 at timescale 30000 last 300300
  // units, or 10010 in a movie timescale of 1000.
  const uint64_t movieDuration = duration * clip.movieTimescale / t.timescale;

  // Composition offsets from the picture order: a frame's rank in display order less its decoding index.
  std::vector<int64_t> offsets;
  int64_t shift = 0;
  if (video) {
    std::vector<uint32_t> order(track.list.size());
    std::iota(order.begin(), order.end(), 0u);
    // The order value is compared within a segment only, so a whole segment is shown before the
    // next one. Equal orders stay in decoding order.
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
      const SplitSample& x = *track.list[a];
      const SplitSample& y = *track.list[b];
      return x.segment != y.segment ? x.segment < y.segment : x.order < y.order;
    });
    offsets.resize(order.size());
    for (size_t rank = 0; rank < order.size(); ++rank) {
      // Orders 0, 4, 2 with a delta of 1000 give ranks 0, 2, 1 and offsets 0, 1000, -1000. The
      // shift of 1000 below makes them 1000, 2000, 0, so no offset is negative.
      offsets[order[rank]] = (static_cast<int64_t>(rank) - static_cast<int64_t>(order[rank])) * t.sampleDelta;
    }
    const int64_t least = *std::min_element(offsets.begin(), offsets.end());
    shift = -std::min<int64_t>(least, 0);
    for (int64_t& o : offsets) o += shift;
    if (std::all_of(offsets.begin(), offsets.end(), [](int64_t o) { return o == 0; })) offsets.clear();
  }
  // After the shift the first picture shown has composition time `shift`, and the edit starts
  // there to bring it back to zero. Video without reordering needs no edit; audio keeps the edit
  // time of the template.
  const int64_t editTime = video ? (offsets.empty() ? -1 : shift) : t.editMediaTime;

  b.Open("trak");
  b.Bytes(WithDuration(t.tkhd, movieDuration, trackId));
  if (editTime >= 0 && editTime <= INT32_MAX) {
    b.Open("edts");
    b.OpenFull("elst", 0, 0);
    b.U32(1);
    b.U32(static_cast<uint32_t>(std::min<uint64_t>(movieDuration, UINT32_MAX)));
    b.U32(static_cast<uint32_t>(editTime));
    b.U32(0x10000);
    b.Close();
    b.Close();
  }
  b.Open("mdia");
  b.Bytes(WithDuration(t.mdhd, duration));
  b.Bytes(t.hdlr);
  b.Open("minf");
  b.Bytes(t.mediaHeader);
  b.Bytes(t.dinf);
  b.Open("stbl");
  b.Bytes(t.stsd);

  b.OpenFull("stts", 0, 0);
  b.U32(1);
  b.U32(static_cast<uint32_t>(std::min<uint64_t>(frames, UINT32_MAX)));
  b.U32(t.sampleDelta);
  b.Close();

  if (!offsets.empty()) {
    const auto runs = Runs(offsets);
    b.OpenFull("ctts", 0, 0);
    b.U32(static_cast<uint32_t>(runs.size()));
    for (const auto& [count, offset] : runs) {
      b.U32(count);
      b.U32(static_cast<uint32_t>(offset));
    }
    b.Close();
  }

  if (video) {
    std::vector<uint32_t> keys;
    for (size_t i = 0; i < track.list.size(); ++i) {
      if (track.list[i]->key) keys.push_back(static_cast<uint32_t>(i + 1));
    }
    // Without an stss every sample counts as a key frame, so the table is written as soon as one
    // is not. Its sample numbers start at 1.
    if (keys.size() != track.list.size()) {
      b.OpenFull("stss", 0, 0);
      b.U32(static_cast<uint32_t>(keys.size()));
      for (uint32_t k : keys) b.U32(k);
      b.Close();
    }
  }

  b.OpenFull("stsz", 0, 0);
  // PCM frames share one size, so that size and the count suffice. A size of 0 announces a table
  // with one size per sample.
  if (pcm) {
    b.U32(t.pcmFrameBytes);
    b.U32(static_cast<uint32_t>(frames));
  } else {
    b.U32(0);
    b.U32(static_cast<uint32_t>(track.list.size()));
    for (const SplitSample* s : track.list) b.U32(s->size);
  }
  b.Close();

  // Chunks: the runs of samples that follow each other in the file.
  std::vector<uint64_t> chunkOffsets;
  std::vector<uint32_t> perChunk;
  // No sample can start here, so the first one opens a chunk and perChunk.back() is valid.
  uint64_t expected = UINT64_MAX;
  for (const SplitSample* s : track.list) {
    const uint64_t at = s->offset - inputStart + outputStart;
    if (at != expected) {
      chunkOffsets.push_back(at);
      perChunk.push_back(0);
    }
    perChunk.back() += s->frames;
    expected = at + s->size;
  }
  const auto runs = Runs(perChunk);
  b.OpenFull("stsc", 0, 0);
  b.U32(static_cast<uint32_t>(runs.size()));
  uint32_t chunk = 1;
  // An entry holds until the next one's first chunk: counts {2, 2, 1} become (chunk 1, 2 samples)
  // and (chunk 3, 1 sample).
  for (const auto& [count, samples] : runs) {
    b.U32(chunk);
    b.U32(samples);
    b.U32(1);
    chunk += count;
  }
  b.Close();
  // Samples come in file order, so the last chunk has the highest offset and decides the width for
  // the whole table.
  const bool wide = chunkOffsets.back() > UINT32_MAX;
  b.OpenFull(wide ? "co64" : "stco", 0, 0);
  b.U32(static_cast<uint32_t>(chunkOffsets.size()));
  for (uint64_t o : chunkOffsets) wide ? b.U64(o) : b.U32(static_cast<uint32_t>(o));
  b.Close();

  b.Close();  // stbl
  b.Close();  // minf
  b.Close();  // mdia
  b.Close();  // trak
}

}  // namespace

std::vector<uint8_t> BuildMoov(const ClipTemplate& clip, const std::vector<SplitSample>& samples, uint64_t inputStart,
                               uint64_t outputStart) {
  TrackSamples video, audio;
  for (const SplitSample& s : samples) (s.audio ? audio : video).list.push_back(&s);
  CBoxBuilder b;
  b.Open("moov");
  uint64_t movieDuration = 0;
  // The same formula as in WriteTrack, so that the movie header agrees with the track headers.
  const auto durationOf = [&](const TrackTemplate& t, const TrackSamples& track) {
    uint64_t frames = 0;
    for (const SplitSample* s : track.list) frames += s->frames;
    return frames * t.sampleDelta * clip.movieTimescale / t.timescale;
  };
  if (!video.list.empty()) movieDuration = durationOf(*clip.video, video);
  // Audio samples are dropped when the template has no audio track to describe them.
  const bool withAudio = clip.audio && !audio.list.empty();
  if (withAudio) movieDuration = std::max(movieDuration, durationOf(*clip.audio, audio));
  std::vector<uint8_t> mvhd = WithDuration(clip.mvhd, movieDuration);
  if (mvhd.size() >= 4) {  // next_track_ID
    const uint32_t next = withAudio ? 3 : 2;
    for (int i = 0; i < 4; ++i) mvhd[mvhd.size() - 4 + i] = static_cast<uint8_t>(next >> (24 - 8 * i));
  }
  b.Bytes(mvhd);
  if (!video.list.empty()) WriteTrack(b, clip, *clip.video, video, 1, inputStart, outputStart);
  if (withAudio) WriteTrack(b, clip, *clip.audio, audio, 2, inputStart, outputStart);
  b.Close();
  return std::move(b.Result());
}

}  // namespace zelvo
