#include "engines/repair/sample_splitter.h"

#include <algorithm>
#include <string_view>

#include "engines/recovery/nal_unit_check.h"

namespace zelvo {

namespace {

constexpr size_t kSliceHeaderBytes = 256;
constexpr int kMaxNalsBeforeSlice = 16;
constexpr uint64_t kMaxPcmRunBytes = 64 << 20;
constexpr uint64_t kProgressStep = 16 << 20;
constexpr size_t kMaxParameterSets = 32;

// Whether `head` starts a box of a type met at a file's top level.
bool TopLevelBoxType(std::span<const uint8_t> head) {
  static constexpr std::string_view kTopLevel[] = {"ftyp", "styp", "free", "skip", "wide", "mdat", "moov",
                                                   "uuid", "pnot", "junk", "meta", "pdin", "sidx"};
  if (head.size() < 8) return false;
  const std::string_view type(reinterpret_cast<const char*>(head.data() + 4), 4);
  return std::find(std::begin(kTopLevel), std::end(kTopLevel), type) != std::end(kTopLevel);
}

struct Nal {
  bool ok = false;
  uint64_t end = 0;  // past the unit
  NalKind kind;
};

class CSplitter {
 public:
  CSplitter(CByteWindow& bytes, uint64_t end, const SplitterSetup& setup)
      : bytes_(bytes), end_(end), setup_(setup), state_(setup.state) {
    state_.codec = setup.codec;
    headerBytes_ = setup.codec == Mp4Codec::kHevc ? 2 : 1;
  }

  // `cutByEnd`: a unit whose length runs past the end counts (the file was cut inside it).
  Nal NalAt(uint64_t at, bool cutByEnd = false) {
    Nal nal;
    const size_t prefix = setup_.nalLengthSize;
    if (at >= end_ || end_ - at < prefix + headerBytes_) return nal;
    const auto head = bytes_.Get(at, prefix + headerBytes_);
    if (head.size() < prefix + headerBytes_) return nal;
    uint64_t length = 0;
    for (size_t i = 0; i < prefix; ++i) length = length << 8 | head[i];
    if (length < headerBytes_ || length > setup_.maxNalBytes || (!cutByEnd && length > end_ - at - prefix)) return nal;
    const auto header = head.subspan(prefix, headerBytes_);
    if (!PlausibleNalHeader(setup_.codec, header)) return nal;
    nal.kind = ClassifyNal(setup_.codec, header);
    nal.end = std::min(at + prefix + length, end_);
    nal.ok = true;
    return nal;
  }

  std::span<const uint8_t> Payload(uint64_t at, const Nal& nal, size_t limit) {
    const uint64_t from = at + setup_.nalLengthSize;
    return bytes_.Get(from, static_cast<size_t>(std::min<uint64_t>(nal.end - from, limit)));
  }

  bool FirstSlice(uint64_t at, const Nal& nal) {
    return ReadSliceHeader(Payload(at, nal, kSliceHeaderBytes), state_).firstInPicture;
  }

  bool AacStartsAt(std::span<const uint8_t> bytes, uint32_t* silentBytes = nullptr) {
    const AacFrameHead head = ReadAacFrameHead(setup_.aac, bytes, setup_.leadingElements || audioFrames_ == 0);
    if (!head.valid) return false;
    if (silentBytes) *silentBytes = head.silentBytes;
    if (head.maxSfb == 0) return true;
    return head.eightShort ? head.maxSfb >= setup_.shortBandsMin && head.maxSfb <= setup_.shortBandsMax
                           : head.maxSfb >= setup_.longBandsMin && head.maxSfb <= setup_.longBandsMax;
  }

  bool AudioStartsAt(uint64_t at) {
    if (setup_.audio != AudioFraming::kAac) return false;
    const auto head = bytes_.Get(at, 128);
    return AacStartsAt(head) || ReadAdtsHeader(head).frameLength != 0;
  }

  // A top-level box header: the end of the mdat.
  bool BoxAt(uint64_t at) { return TopLevelBoxType(bytes_.Get(at, 8)); }

  // What may follow a video NAL unit: another one (perhaps cut by the end),
  // an audio frame, a box or the end.
  bool LandsWell(uint64_t at) {
    if (at >= end_) return true;
    if (NalAt(at, true).ok || AudioStartsAt(at) || BoxAt(at)) return true;
    if (setup_.audio == AudioFraming::kPcm) return PcmRunLeadsToVideo(at);
    return setup_.unknownGaps;
  }

  // PCM has no syntax to check: a run of it starting at `at` is believed
  // when an access unit opens where a run as long as the reference's may end.
  bool PcmRunLeadsToVideo(uint64_t at) {
    const uint64_t step = std::max<uint32_t>(setup_.pcmFrameBytes, 1);
    const uint64_t first = at + std::max<uint64_t>(setup_.pcmMinRunBytes / step, 1) * step;
    const uint64_t last = std::min(end_, at + std::max<uint64_t>(setup_.pcmMaxRunBytes, first - at));
    if (first >= end_) return true;
    for (uint64_t q = first; q <= last; q += step) {
      if (q >= end_ || VideoStartsAt(q, false)) return true;
    }
    return false;
  }

  // An access unit opens here and its NAL units parse up to its first
  // slice, which opens a picture.
  // `landing`: what follows the unit's first slice must fit too.
  bool VideoStartsAt(uint64_t at, bool landing = true) {
    Nal nal = NalAt(at);
    if (!nal.ok || !(nal.kind.startsUnit || (nal.kind.vcl && FirstSlice(at, nal)))) return false;
    for (int i = 0; i < kMaxNalsBeforeSlice; ++i) {
      if (nal.kind.vcl) return FirstSlice(at, nal) && (!landing || LandsWell(nal.end));
      at = nal.end;
      nal = NalAt(at);
      if (!nal.ok) return false;
    }
    return false;
  }

  uint64_t NextVideoStart(uint64_t from, uint64_t limit) {
    for (uint64_t at = from; at < std::min(limit, end_); ++at) {
      if (VideoStartsAt(at)) return at;
    }
    return std::min(limit, end_);
  }

  // The end of the AAC frame at `at`, or 0. A size fits when the frame's
  // last bits are its END element and what follows is video, the end, or
  // (looking `depth` frames further) another frame that fits.
  uint64_t AacFrameEnd(uint64_t at, int depth = 1) {
    const uint64_t room = end_ - at;
    const auto window = bytes_.Get(at, static_cast<size_t>(std::min<uint64_t>(room, setup_.aacMaxBytes + 64ull)));
    uint32_t silent = 0;
    if (!AacStartsAt(window, &silent)) return 0;
    const std::vector<uint8_t> frame(window.begin(), window.end());  // the window may move below
    const uint64_t lo = setup_.aacMinBytes, hi = std::min<uint64_t>(setup_.aacMaxBytes, frame.size());
    const auto fits = [&](uint64_t size) {
      if (!AacFrameEnds(std::span<const uint8_t>(frame).subspan(0, static_cast<size_t>(size)))) return false;
      const uint64_t next = at + size;
      if (next == end_ || VideoStartsAt(next) || BoxAt(next)) return true;
      if (ReadAdtsHeader(bytes_.Get(next, 9)).frameLength != 0) return true;
      return depth > 0 ? AacFrameEnd(next, depth - 1) != 0 : AudioStartsAt(next);
    };
    if (silent != 0) return silent <= frame.size() && fits(silent) ? at + silent : 0;
    // The first size that fits: frames follow each other.
    for (uint64_t size = lo; size <= hi; ++size) {
      if (fits(size)) return at + size;
    }
    return 0;
  }

  void KeepParameterSet(uint64_t at, const Nal& nal) {
    const auto body = Payload(at, nal, 4096);
    if (static_cast<uint64_t>(body.size()) != nal.end - at - setup_.nalLengthSize) return;
    ReadParameterSet(body, state_);
    std::vector<uint8_t> set(body.begin(), body.end());
    if (std::find(result_.parameterSets.begin(), result_.parameterSets.end(), set) == result_.parameterSets.end() &&
        result_.parameterSets.size() < kMaxParameterSets) {
      result_.parameterSets.push_back(std::move(set));
    }
  }

  bool Emit(const SplitSample& sample) {
    if (result_.samples.size() >= kMaxMp4Samples) {
      result_.tooManySamples = true;
      return false;
    }
    audioFrames_ += sample.audio;
    result_.samples.push_back(sample);
    return true;
  }

  bool FlushUnit() {
    const bool ok = !unitOpen_ || !unitHasSlice_ || Emit(unit_);
    unitOpen_ = unitHasSlice_ = false;
    return ok;
  }

  // One video NAL unit at `at` joins the current access unit or opens one.
  bool TakeNal(uint64_t at, const Nal& nal) {
    const bool opens = nal.kind.startsUnit || (nal.kind.vcl && FirstSlice(at, nal));
    if (unitOpen_ && unitHasSlice_ && opens && !FlushUnit()) return false;
    if (!unitOpen_) {
      unit_ = {};
      unit_.offset = at;
      unitOpen_ = true;
    }
    if (nal.kind.parameterSet) KeepParameterSet(at, nal);
    if (nal.kind.vcl && !unitHasSlice_) {
      unitHasSlice_ = true;
      unit_.key = nal.kind.key;
      const SliceHeader slice = ReadSliceHeader(Payload(at, nal, kSliceHeaderBytes), state_);
      unit_.order = poc_.Next(setup_.codec, nal.kind, slice, state_);
      unit_.segment = poc_.Segment();
    }
    const uint64_t size = nal.end - unit_.offset;
    if (size > UINT32_MAX) return false;
    unit_.size = static_cast<uint32_t>(size);
    return true;
  }

  SplitResult Run(uint64_t begin, const std::atomic<bool>* cancel, const SplitProgress& progress) {
    uint64_t at = begin, reported = begin;
    bool inVideo = false;
    while (at < end_) {
      if (at - reported >= kProgressStep) {
        reported = at;
        if (cancel && cancel->load()) return result_.cancelled = true, std::move(result_);
        if (progress) progress(at - begin, end_ - begin);
      }
      const Nal nal = NalAt(at);
      if (nal.ok && (inVideo ? LandsWell(nal.end) : VideoStartsAt(at))) {
        if (!TakeNal(at, nal)) break;
        at = nal.end;
        inVideo = true;
        continue;
      }
      if (!FlushUnit()) break;
      inVideo = false;
      if (const uint64_t next = TakeAudio(at); next > at) {
        at = next;
        continue;
      }
      if (result_.tooManySamples) break;
      // A stretch at a time, so that a long run of bytes that parse as nothing still sees the cancel.
      const uint64_t next = NextVideoStart(at + 1, std::min(end_, at + 1 + kProgressStep));
      result_.skippedBytes += next - at;
      at = next;
    }
    FlushUnit();
    return std::move(result_);
  }

  std::vector<uint64_t> RunEnds(uint64_t begin, size_t limit) {
    std::vector<uint64_t> ends;
    for (uint64_t at = begin; at < end_ && ends.size() < limit; ++at) {
      Nal nal = NalAt(at);
      if (!nal.ok || nal.kind.type != (setup_.codec == Mp4Codec::kHevc ? 33 : 7)) continue;
      H26xState probe = state_;
      if (!ReadParameterSet(Payload(at, nal, 4096), probe)) continue;
      bool slice = false;
      uint64_t next = at;
      while (nal.ok) {
        slice = slice || nal.kind.vcl;
        next = nal.end;
        nal = NalAt(next);
      }
      if (slice && next < end_) ends.push_back(next);
      at = next - 1;
    }
    return ends;
  }

  // Audio frames at `at`: past them, or `at` when there are none.
  uint64_t TakeAudio(uint64_t at) {
    if (setup_.audio == AudioFraming::kAac) {
      const AdtsHeader adts = ReadAdtsHeader(bytes_.Get(at, 9));
      if (adts.frameLength != 0 && adts.frameLength <= end_ - at) {
        SplitSample s{at + adts.headerLength, adts.frameLength - adts.headerLength, 1, true};
        return Emit(s) ? at + adts.frameLength : at;
      }
      const uint64_t frameEnd = AacFrameEnd(at);
      if (frameEnd == 0) return at;
      SplitSample s{at, static_cast<uint32_t>(frameEnd - at), 1, true};
      return Emit(s) ? frameEnd : at;
    }
    if (setup_.audio == AudioFraming::kPcm && setup_.pcmFrameBytes != 0) {
      const uint64_t step = setup_.pcmFrameBytes;
      uint64_t next = at + std::max<uint64_t>(setup_.pcmMinRunBytes / step, 1) * step;
      while (next + step <= end_ && next - at < kMaxPcmRunBytes && !VideoStartsAt(next)) next += step;
      if (next > end_) return at;
      SplitSample s{at, static_cast<uint32_t>(next - at), static_cast<uint32_t>((next - at) / step), true};
      return Emit(s) ? next : at;
    }
    return at;
  }

 private:
  CByteWindow& bytes_;
  uint64_t end_;
  const SplitterSetup& setup_;
  H26xState state_;
  size_t headerBytes_ = 1;
  CPocCounter poc_;
  SplitResult result_;
  SplitSample unit_;
  bool unitOpen_ = false, unitHasSlice_ = false;
  uint64_t audioFrames_ = 0;
};

}  // namespace

MdatRange LocateMdat(CByteWindow& bytes, const SplitterSetup& setup) {
  const uint64_t size = bytes.Size();
  MdatRange range;
  // The top-level boxes, while their headers look like boxes.
  uint64_t at = 0;
  for (int boxes = 0; boxes < 64 && size - at >= 8; ++boxes) {
    const auto head = bytes.Get(at, 16);
    if (head.size() < 8) break;
    if (!TopLevelBoxType(head)) break;
    const std::string_view type(reinterpret_cast<const char*>(head.data() + 4), 4);
    uint64_t box = uint64_t{head[0]} << 24 | uint64_t{head[1]} << 16 | uint64_t{head[2]} << 8 | head[3];
    uint64_t header = 8;
    if (box == 1 && head.size() >= 16) {
      box = 0;
      for (size_t i = 8; i < 16; ++i) box = box << 8 | head[i];
      header = 16;
    }
    if (type == "mdat") {
      range.header = true;
      range.begin = at + header;
      range.end = box == 0 || box < header || box > size - at ? size : at + box;
      return range;
    }
    if (box < header || box > size - at) break;
    at += box;
  }
  // No mdat header: the payload starts at the first access unit that parses.
  CSplitter probe(bytes, size, setup);
  range.begin = probe.NextVideoStart(0, size);
  range.end = size;
  return range;
}

std::vector<uint64_t> RunEndsAfterParameterSets(CByteWindow& bytes, uint64_t begin, uint64_t end,
                                                const SplitterSetup& setup, size_t limit) {
  end = std::min(end, bytes.Size());
  CSplitter splitter(bytes, end, setup);
  return splitter.RunEnds(begin, limit);
}

SplitResult SplitMdat(CByteWindow& bytes, uint64_t begin, uint64_t end, const SplitterSetup& setup,
                      const std::atomic<bool>* cancel, const SplitProgress& progress) {
  end = std::min(end, bytes.Size());
  CSplitter splitter(bytes, end, setup);
  if (begin >= end) return {};
  return splitter.Run(begin, cancel, progress);
}

}  // namespace zelvo
