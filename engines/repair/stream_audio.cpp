/*
 * Probes the bytes at given offsets for AAC and turns the outcome into a track template whose
 * boxes are ready to write. GuessStreamAudio must run first, since it fills the framing, band
 * limits and size limits that the splitter needs to count frames. Only that count lets
 * SetGuessedAudioRate choose a sampling rate, after which the boxes are built again.
 */
#include "engines/repair/stream_audio.h"

#include <algorithm>
#include <cmath>

#include "engines/repair/aac_frame.h"
#include "engines/repair/box_builder.h"

namespace zelvo {

namespace {

// Keeps an empty list out: with no gaps the nine-in-ten test would read 0 >= 0 and pass.
constexpr size_t kMinGaps = 1;
constexpr uint32_t kSamplesPerFrame = 1024;
// The order matters: a rate's position is stored as its AAC frequency index, so 48000 must stay at
// position 3.
constexpr uint32_t kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};

// The sound track's boxes for `config`.
void BuildAudioBoxes(TrackTemplate& t) {
  // Reads `timescale` and `aac`, so both must be set before the call.
  t.tkhd = TrackHeaderBox(2, 1, 0x100, 0, 0);
  t.mdhd = MediaHeaderBox(t.timescale);
  t.hdlr = HandlerBox("soun", "SoundHandler");
  CBoxBuilder b;
  b.OpenFull("smhd", 0, 0);
  b.Zeros(4);
  b.Close();
  t.mediaHeader = std::move(b.Result());
  t.dinf = SelfContainedDinf();
  b = {};
  b.OpenFull("stsd", 0, 0);
  b.U32(1);
  b.Open("mp4a");
  b.Zeros(6);
  b.U16(1);
  b.Zeros(8);
  b.U16(t.aac.channels);
  b.U16(16);
  b.U32(0);
  // The rate is a 16.16 fixed-point field; 96000 and 88200 do not fit its upper 16 bits and are
  // held at 65535.
  b.U32(std::min<uint32_t>(t.aac.sampleRate, 0xFFFF) << 16);
  b.Bytes(BuildEsds(t.aac));
  b.Close();
  b.Close();
  t.stsd = std::move(b.Result());
}

}  // namespace

std::optional<TrackTemplate> GuessStreamAudio(CByteWindow& bytes, const std::vector<uint64_t>& gaps) {
  if (gaps.size() < kMinGaps) return std::nullopt;
  for (const uint8_t channels : {uint8_t{1}, uint8_t{2}}) {
    // Frequency index 3 (48 kHz) has the band tables of 44.1 kHz too; the
    // rate itself is set from the frame count afterwards.
    const AacConfig config{true, 2, 3, channels, 48000};
    size_t frames = 0, adts = 0;
    // Row 0 is for long windows, row 1 for short ones. Each starts as an empty range, and a
    // maximum still at -1 means that no such frame was seen.
    int bands[2][2] = {{64, -1}, {16, -1}};
    AdtsHeader adtsHeader;
    for (const uint64_t at : gaps) {
      const auto head = bytes.Get(at, 128);
      if (const AdtsHeader h = ReadAdtsHeader(head); h.frameLength != 0) {
        ++adts;
        adtsHeader = h;
        continue;
      }
      const AacFrameHead frame = ReadAacFrameHead(config, head, true);
      if (!frame.valid) continue;
      ++frames;
      // A frame without bands counts as AAC but would pull the minimum down to 0 and make the
      // limit useless.
      if (frame.maxSfb == 0) continue;
      int* range = bands[frame.eightShort];
      range[0] = std::min<int>(range[0], frame.maxSfb);
      range[1] = std::max<int>(range[1], frame.maxSfb);
    }
    TrackTemplate t;
    t.rateKnown = false;
    // Nine in ten must agree, in whole numbers: of 256 gaps at least 231 (2310 >= 2304).
    if (adts * 10 >= gaps.size() * 9) {
      t.aac = adtsHeader.config;
      t.rateKnown = true;
    } else if (frames * 10 >= gaps.size() * 9 && bands[0][1] >= 0) {
      t.aac = config;
      t.longBandsMin = static_cast<uint8_t>(bands[0][0]);
      t.longBandsMax = static_cast<uint8_t>(bands[0][1]);
      if (bands[1][1] >= 0) {
        t.shortBandsMin = static_cast<uint8_t>(bands[1][0]);
        t.shortBandsMax = static_cast<uint8_t>(bands[1][1]);
      }
    } else {
      continue;
    }
    t.framing = AudioFraming::kAac;
    t.timescale = t.aac.sampleRate;
    t.sampleDelta = kSamplesPerFrame;
    t.minSampleBytes = 16 * channels;
    t.maxSampleBytes = 768u * channels;
    BuildAudioBoxes(t);
    return t;
  }
  return std::nullopt;
}

// For example, 250 pictures at delta 1 and timescale 25 last 10 s; 469 audio frames then give
// 48025.6, so 48000 is chosen. A rate read from ADTS headers is left alone.
void SetGuessedAudioRate(ClipTemplate& clip, uint64_t audioFrames, uint64_t videoFrames) {
  if (!clip.audio || clip.audio->rateKnown || !clip.video || videoFrames == 0 || clip.video->timescale == 0) return;
  const double seconds = static_cast<double>(videoFrames) * clip.video->sampleDelta / clip.video->timescale;
  const double rate = static_cast<double>(audioFrames) * kSamplesPerFrame / seconds;
  uint32_t best = kRates[0];
  for (const uint32_t r : kRates) {
    if (std::fabs(r - rate) < std::fabs(best - rate)) best = r;
  }
  TrackTemplate& a = *clip.audio;
  a.aac.sampleRate = best;
  a.aac.frequencyIndex = static_cast<uint8_t>(std::find(std::begin(kRates), std::end(kRates), best) - kRates);
  a.timescale = best;
  BuildAudioBoxes(a);
}

}  // namespace zelvo
