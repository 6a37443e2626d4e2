/*
 * Builds the ClipTemplate that a repair works from, and derives the sample splitter's limits from
 * it. ReadReferenceClip finds and loads the moov of a good clip, has ParseMp4Moov list its
 * samples, and lets ReadTrak fill one TrackTemplate per usable track; for audio, a further pass
 * over the samples learns typical frame or run sizes. TemplateFromStream fills the same structure
 * from bare parameter sets, with boxes made here. SetupFor then works on either result. Parsing
 * uses spans into the loaded moov, but the templates own copies and outlive it.
 */
#include "engines/repair/reference_clip.h"

#include <algorithm>
#include <map>

#include "engines/recovery/mp4_box.h"
#include "engines/repair/box_builder.h"
#include "engines/repair/byte_window.h"

namespace zelvo {

namespace {

constexpr uint64_t kMaxMoovBytes = 64 << 20;

using Span = std::span<const uint8_t>;

// The box again with an 8-byte header (the reference may use a 16-byte one).
std::vector<uint8_t> Rewrapped(const Mp4Box& box, Span parent) {
  // This puts the version byte at offset 8 of the box, where WithDuration in moov_writer.cpp
  // expects it.
  CBoxBuilder b;
  b.Open(box.type);
  b.Bytes(box.Body(parent));
  b.Close();
  return std::move(b.Result());
}

// The child boxes of a body, as views into bytes that must outlive this object. A body that does
// not parse leaves the list empty, and Body turns a missing box into an empty span, so lookups can
// be nested and checked at the end.
struct Boxes {
  Span bytes;
  std::vector<Mp4Box> list;
  bool ok = false;
  explicit Boxes(Span body) : bytes(body) {
    if (auto children = Mp4Children(body)) list = std::move(*children), ok = true;
  }
  const Mp4Box* Find(std::string_view type) const { return FindMp4Box(list, type); }
  Span Body(std::string_view type) const {
    const Mp4Box* box = Find(type);
    return box ? box->Body(bytes) : Span();
  }
};

// Adds up the sample counts per delta: (100, 1001), (5, 1000), (40, 1001) gives 1001 with 140
// samples. Zero deltas are passed over, the smaller delta wins a tie, and 0 means that none was
// found.
uint32_t MostCommonDelta(Span stts) {
  if (stts.size() < 8) return 0;
  // The entry count in the box is capped by the entries its bytes can hold, which keeps the reads
  // inside the span.
  const uint64_t entries = std::min<uint64_t>(Mp4Be32(stts, 4), (stts.size() - 8) / 8);
  std::map<uint32_t, uint64_t> counts;
  for (uint64_t i = 0; i < entries; ++i) counts[Mp4Be32(stts, 8 + i * 8 + 4)] += Mp4Be32(stts, 8 + i * 8);
  uint32_t best = 0;
  uint64_t most = 0;
  for (const auto& [delta, count] : counts) {
    if (count > most && delta != 0) best = delta, most = count;
  }
  return best;
}

// Skips empty edits, which carry a media time of -1. The version 0 value goes through int32_t so
// that 0xFFFFFFFF reads as -1 and not as a large positive time.
int64_t FirstEditMediaTime(Span elst) {
  if (elst.size() < 8) return -1;
  const bool v1 = elst[0] == 1;
  const size_t entry = v1 ? 20 : 12;
  const uint64_t entries = std::min<uint64_t>(Mp4Be32(elst, 4), (elst.size() - 8) / entry);
  for (uint64_t i = 0; i < entries; ++i) {
    const size_t at = 8 + static_cast<size_t>(i) * entry;
    const int64_t media =
        v1 ? static_cast<int64_t>(Mp4Be64(elst, at + 8)) : static_cast<int32_t>(Mp4Be32(elst, at + 4));
    if (media >= 0) return media;
  }
  return -1;
}

bool TypeIs(Span b, size_t at, std::string_view type) {
  return at + 4 <= b.size() && std::equal(type.begin(), type.end(), b.begin() + static_cast<ptrdiff_t>(at));
}

// The first sample entry of an stsd body.
Span FirstEntry(Span stsd) {
  // The entry follows 4 bytes of version and flags and a 4-byte count. The span returned includes
  // the entry's own 8-byte header, so the offsets in ReadVideoEntry and ReadAudioEntry count from
  // its size field.
  if (stsd.size() < 16) return {};
  const size_t size = Mp4Be32(stsd, 8);
  if (size < 16 || size > stsd.size() - 8) return {};
  return stsd.subspan(8, size);
}

void ReadVideoEntry(Span entry, TrackTemplate& t) {
  // A video entry has 8 bytes of header and 78 of fixed fields before its child boxes.
  if (entry.size() < 86) return;
  const Boxes inner(entry.subspan(86));
  const Span config = inner.Body(t.codec == Mp4Codec::kAvc ? "avcC" : "hvcC");
  t.config.assign(config.begin(), config.end());
  const CodecConfig parsed = ReadCodecConfig(t.codec, config);
  t.state.codec = t.codec;
  // The state collects the parameter sets one after another; the splitter later reads slice
  // headers with it.
  for (const auto& set : parsed.parameterSets) ReadParameterSet(set, t.state);
}

void ReadAudioEntry(Span entry, TrackTemplate& t) {
  if (entry.size() < 36) return;
  const uint32_t version = uint32_t{entry[16]} << 8 | entry[17];
  const uint32_t channels = uint32_t{entry[24]} << 8 | entry[25];
  const uint32_t bits = uint32_t{entry[26]} << 8 | entry[27];
  // QuickTime sound entries of version 1 and 2 carry 16 and 36 more bytes before the child boxes.
  const size_t boxesAt = 36 + (version == 1 ? 16 : version == 2 ? 36 : 0);
  static constexpr std::string_view kPcm[] = {"sowt", "twos", "lpcm", "in24", "in32", "fl32", "fl64", "raw ", "ipcm"};
  for (std::string_view type : kPcm) {
    if (!TypeIs(entry, 4, type)) continue;
    t.framing = AudioFraming::kPcm;
    // A version 2 entry states its bytes per packet at offset 64. Otherwise the size follows from
    // the layout: 2 channels of 16 bits make 4 bytes.
    t.pcmFrameBytes = version == 2 && entry.size() >= 68 ? Mp4Be32(entry, 64) : channels * bits / 8;
    // An unusable frame size turns the framing off, and SetupFor then leaves audio out of the
    // splitter's setup.
    if (t.pcmFrameBytes == 0 || t.pcmFrameBytes > 64) t.framing = AudioFraming::kNone;
    return;
  }
  if (!TypeIs(entry, 4, "mp4a") || entry.size() <= boxesAt) return;
  const Boxes inner(entry.subspan(boxesAt));
  Span esds = inner.Body("esds");
  if (esds.empty()) esds = Boxes(inner.Body("wave")).Body("esds");  // QuickTime
  t.aac = ReadEsdsConfig(esds);
  // Object type 2 is AAC-LC; with another type the framing stays kNone.
  if (t.aac.valid && t.aac.objectType == 2) t.framing = AudioFraming::kAac;
}

// One trak's template; false when it is neither video nor audio.
bool ReadTrak(Span trak, const Mp4Track& parsed, const std::vector<uint32_t>& sizes, TrackTemplate& t, bool& video) {
  // `sizes` must belong to this same track. The checks come before the boxes are copied, and a
  // refused track is skipped by the caller.
  const Boxes boxes(trak);
  const Mp4Box* tkhd = boxes.Find("tkhd");
  const Boxes mdia(boxes.Body("mdia"));
  const Mp4Box* mdhd = mdia.Find("mdhd");
  const Mp4Box* hdlr = mdia.Find("hdlr");
  const Boxes minf(mdia.Body("minf"));
  const Boxes stbl(minf.Body("stbl"));
  const Mp4Box* stsd = stbl.Find("stsd");
  const Mp4Box* dinf = minf.Find("dinf");
  if (!tkhd || !mdhd || !hdlr || !stsd || !dinf) return false;
  const Span hdlrBody = hdlr->Body(mdia.bytes);
  video = TypeIs(hdlrBody, 8, "vide");
  if (!video && !TypeIs(hdlrBody, 8, "soun")) return false;
  const Mp4Box* mediaHeader = minf.Find(video ? "vmhd" : "smhd");
  if (!mediaHeader) return false;
  const Span mdhdBody = mdhd->Body(mdia.bytes);
  if (mdhdBody.size() < 24) return false;
  // The timescale follows two times of 4 bytes each in version 0 and 8 bytes each in version 1,
  // hence offset 12 or 20. Zero is refused below because WriteTrack divides by it.
  t.timescale = mdhdBody[0] == 1 ? (mdhdBody.size() >= 32 ? Mp4Be32(mdhdBody, 20) : 0) : Mp4Be32(mdhdBody, 12);
  t.sampleDelta = MostCommonDelta(stbl.Body("stts"));
  if (t.timescale == 0 || t.sampleDelta == 0) return false;
  t.reorders = stbl.Find("ctts") != nullptr;
  t.editMediaTime = FirstEditMediaTime(Boxes(boxes.Body("edts")).Body("elst"));
  t.tkhd = Rewrapped(*tkhd, boxes.bytes);
  t.mdhd = Rewrapped(*mdhd, mdia.bytes);
  t.hdlr = Rewrapped(*hdlr, mdia.bytes);
  t.mediaHeader = Rewrapped(*mediaHeader, minf.bytes);
  t.dinf = Rewrapped(*dinf, minf.bytes);
  t.stsd = Rewrapped(*stsd, stbl.bytes);
  const Span entry = FirstEntry(stsd->Body(stbl.bytes));
  if (video) {
    t.codec = parsed.codec;
    t.nalLengthSize = parsed.nalLengthSize;
    if (t.codec != Mp4Codec::kOther) ReadVideoEntry(entry, t);
    // The largest sample later bounds the NAL unit lengths that the splitter accepts.
    for (uint32_t size : sizes) t.maxSampleBytes = std::max(t.maxSampleBytes, size);
  } else {
    ReadAudioEntry(entry, t);
    if (!sizes.empty()) {
      // LearnBandCounts replaces this minimum for AAC when it finds a frame that is not silent.
      t.minSampleBytes = *std::min_element(sizes.begin(), sizes.end());
      t.maxSampleBytes = *std::max_element(sizes.begin(), sizes.end());
    }
  }
  return true;
}

std::vector<uint8_t> DefaultFtyp(Mp4Codec codec) {
  CBoxBuilder b;
  b.Open("ftyp");
  b.Type("isom");
  b.U32(0x200);
  for (std::string_view brand : {"isom", "iso2", codec == Mp4Codec::kAvc ? "avc1" : "iso6", "mp41"}) b.Type(brand);
  b.Close();
  return std::move(b.Result());
}

// The fields add up to a box of 108 bytes. The timescale of 1000 equals the default of
// movieTimescale, and the duration stays zero until BuildMoov sets it.
std::vector<uint8_t> DefaultMvhd() {
  CBoxBuilder b;
  b.OpenFull("mvhd", 0, 0);
  b.U32(0);
  b.U32(0);
  b.U32(1000);
  b.U32(0);
  b.U32(0x10000);
  b.U16(0x100);
  b.Zeros(10);
  b.Matrix();
  b.Zeros(24);
  b.U32(2);
  b.Close();
  return std::move(b.Result());
}

// The band counts of the track's first frames, by window kind, and the
// size of the smallest frame that is not silent (silent ones are sized by
// their syntax).
void LearnBandCounts(IByteSource& source, const Mp4Layout& layout, size_t track, TrackTemplate& t) {
  // The minimum starts above the largest value max_sfb can take (63 long, 15 short), and a maximum
  // of -1 marks a window kind not yet met. Long frames with 40, 49 and 45 bands give the range 40
  // to 49.
  int seen[2][2] = {{64, -1}, {16, -1}};  // [short][min, max]
  std::vector<uint8_t> frame;
  int frames = 0;
  uint32_t smallest = UINT32_MAX;  // of the frames that are not silent
  for (const Mp4Sample& s : layout.samples) {
    if (s.track != track || s.size > 8192) continue;
    // Up to 512 frames are enough here, which bounds the reading on a long clip. A failed read
    // also stops the loop but keeps what was learned so far.
    if (++frames > 512) break;
    frame.resize(s.size);
    if (source.ReadAt(s.offset, frame.data(), frame.size()) != frame.size()) break;
    const AacFrameHead head = ReadAacFrameHead(t.aac, frame);
    if (!head.valid) continue;
    // The first frame is left out because the splitter allows leading elements there in any case.
    if (frames > 1 && head.leading) t.leadingElements = true;
    if (head.maxSfb == 0) continue;
    smallest = std::min(smallest, s.size);
    int* range = seen[head.eightShort];
    range[0] = std::min<int>(range[0], head.maxSfb);
    range[1] = std::max<int>(range[1], head.maxSfb);
  }
  if (smallest != UINT32_MAX) t.minSampleBytes = smallest;
  // A window kind that was not met keeps the full default range, so the splitter does not refuse
  // it.
  if (seen[0][1] >= 0) {
    t.longBandsMin = static_cast<uint8_t>(seen[0][0]);
    t.longBandsMax = static_cast<uint8_t>(seen[0][1]);
  }
  if (seen[1][1] >= 0) {
    t.shortBandsMin = static_cast<uint8_t>(seen[1][0]);
    t.shortBandsMax = static_cast<uint8_t>(seen[1][1]);
  }
}

// The sizes of the runs of PCM that lie together in the reference's mdat.
void LearnPcmRuns(const Mp4Layout& layout, size_t track, TrackTemplate& t) {
  std::vector<uint64_t> runs;
  // No sample starts at this offset, so the first one opens a run. Samples of 4 bytes at 1000,
  // 1004 and 5000 make runs of 8 and 4 bytes.
  uint64_t expected = UINT64_MAX;
  for (const Mp4Sample& s : layout.samples) {
    if (s.track != track) continue;
    if (s.offset != expected) runs.push_back(0);
    runs.back() += s.size;
    expected = s.offset + s.size;
  }
  if (runs.size() > 1) runs.pop_back();  // the clip's last run may be cut short
  // The sizes stay 0, which SetupFor takes as unknown.
  if (runs.empty()) return;
  t.pcmLargestRunBytes = *std::max_element(runs.begin(), runs.end());
  t.pcmSmallestRunBytes = *std::min_element(runs.begin(), runs.end());
}

}  // namespace

// A version 0 header: the id lies at byte 20 and the duration at byte 28, the places WithDuration
// overwrites. Width and height are 16.16 fixed-point numbers.
std::vector<uint8_t> TrackHeaderBox(uint32_t trackId, uint16_t alternateGroup, uint16_t volume, uint32_t width,
                                    uint32_t height) {
  CBoxBuilder b;
  b.OpenFull("tkhd", 0, 3);  // enabled, in the movie
  b.Zeros(8);                // creation and modification times
  b.U32(trackId);
  b.Zeros(4 + 4 + 8);  // reserved, duration (set later), reserved
  b.U16(0);            // layer
  b.U16(alternateGroup);
  b.U16(volume);
  b.U16(0);
  b.Matrix();
  b.U32(width << 16);
  b.U32(height << 16);
  b.Close();
  return std::move(b.Result());
}

std::vector<uint8_t> MediaHeaderBox(uint32_t timescale) {
  CBoxBuilder b;
  b.OpenFull("mdhd", 0, 0);
  b.Zeros(8);
  b.U32(timescale);
  b.U32(0);
  // Three letters of 5 bits each, counted from 'a' as 1: 21, 14 and 4 pack to 0x55C4.
  b.U16(0x55C4);  // "und"
  b.U16(0);
  b.Close();
  return std::move(b.Result());
}

std::vector<uint8_t> HandlerBox(std::string_view type, std::string_view name) {
  CBoxBuilder b;
  b.OpenFull("hdlr", 0, 0);
  b.U32(0);
  b.Type(type);
  b.Zeros(12);
  for (char c : name) b.U8(static_cast<uint8_t>(c));
  b.U8(0);
  b.Close();
  return std::move(b.Result());
}

std::vector<uint8_t> SelfContainedDinf() {
  CBoxBuilder b;
  b.Open("dinf");
  b.OpenFull("dref", 0, 0);
  b.U32(1);
  // With this flag the entry needs no location string, so the box ends after its flags.
  b.OpenFull("url ", 0, 1);  // the media are in this file
  b.Close();
  b.Close();
  b.Close();
  return std::move(b.Result());
}

bool ReadReferenceClip(const std::filesystem::path& file, ClipTemplate& out, std::string& why) {
  out = {};
  CFileSource source(file);
  if (!source.IsOpen()) return why = "cannot be read", false;
  CByteWindow window(source);
  const uint64_t size = source.Size();
  uint64_t at = 0, moovAt = 0, moovSize = 0;
  // Steps from header to header, so a large mdat is passed over without being read. Should several
  // moov boxes appear, the last one is used.
  for (int boxes = 0; boxes < 100000 && size - at >= 8; ++boxes) {
    const auto head = window.Get(at, 16);
    if (head.size() < 8) break;
    uint64_t box = Mp4Be32(head, 0);
    // A size of 1 means that the real size follows in 64 bits, and 0 that the box reaches to the
    // end of the file.
    if (box == 1 && head.size() >= 16) box = Mp4Be64(head, 8);
    if (box == 0) box = size - at;
    // This keeps `at` from passing `size`, so `size - at` cannot wrap. A broken box ends the walk,
    // but a moov found before it still counts.
    if (box < 8 || box > size - at) break;
    if (TypeIs(head, 4, "ftyp") && box <= 4096) {
      const auto ftyp = window.Get(at, static_cast<size_t>(box));
      out.ftyp.assign(ftyp.begin(), ftyp.end());
    }
    if (TypeIs(head, 4, "moov")) moovAt = at, moovSize = box;
    at += box;
  }
  if (moovSize == 0) return why = "has no index (moov): it is not a whole MP4/MOV clip", false;
  // Checked before the buffer is allocated, as the whole index is read into memory.
  if (moovSize > kMaxMoovBytes) return why = "has an index too large to read", false;
  std::vector<uint8_t> moov(static_cast<size_t>(moovSize));
  if (source.ReadAt(moovAt, moov.data(), moov.size()) != moov.size()) return why = "cannot be read", false;
  Mp4Layout layout;
  if (!ParseMp4Moov(moov, size, layout, why)) return why = "has an index that does not parse (" + why + ")", false;
  const Boxes top(moov);
  const Boxes body(top.Body("moov"));
  if (const Mp4Box* mvhd = body.Find("mvhd")) {
    out.mvhd = Rewrapped(*mvhd, body.bytes);
    const Span m = mvhd->Body(body.bytes);
    const uint32_t scale = m.size() >= 24 ? (m[0] == 1 ? (m.size() >= 32 ? Mp4Be32(m, 20) : 0) : Mp4Be32(m, 12)) : 0;
    if (scale != 0) out.movieTimescale = scale;
  }
  if (out.mvhd.size() < 108) out.mvhd = DefaultMvhd();
  if (out.ftyp.empty()) out.ftyp = DefaultFtyp(Mp4Codec::kAvc);
  size_t index = 0;
  for (const Mp4Box& box : body.list) {
    if (box.type != "trak") continue;
    // Counts every trak, even one that ReadTrak refuses, to stay in step with the track numbers in
    // `layout`.
    const size_t track = index++;
    if (track >= layout.tracks.size()) break;
    std::vector<uint32_t> sizes;
    for (const Mp4Sample& s : layout.samples) {
      if (s.track == track) sizes.push_back(s.size);
    }
    TrackTemplate t;
    bool video = false;
    if (!ReadTrak(box.Body(body.bytes), layout.tracks[track], sizes, t, video)) continue;
    // Both learning steps depend on the framing that ReadTrak has just set, and the AAC one also
    // on its codec configuration.
    if (!video && t.framing == AudioFraming::kAac) LearnBandCounts(source, layout, track, t);
    if (!video && t.framing == AudioFraming::kPcm) LearnPcmRuns(layout, track, t);
    // The first usable track of each kind is kept; later ones are ignored.
    if (video && !out.video) out.video = std::move(t);
    if (!video && !out.audio) out.audio = std::move(t);
  }
  if (!out.video || out.video->codec == Mp4Codec::kOther) return why = "has no H.264 or H.265 video track", false;
  if (!out.video->state.haveSps) return why = "has a video set-up (avcC/hvcC) that does not parse", false;
  return true;
}

bool TemplateFromStream(Mp4Codec codec, const std::vector<std::vector<uint8_t>>& parameterSets, ClipTemplate& out,
                        std::string& why) {
  out = {};
  const std::vector<uint8_t> config = BuildCodecConfig(codec, parameterSets);
  if (config.empty()) return why = "the video holds no complete parameter sets", false;
  TrackTemplate t;
  t.codec = codec;
  t.nalLengthSize = 4;
  t.config = config;
  t.state.codec = codec;
  // The sets are read back from the finished configuration, so the state matches what the new file
  // will carry.
  for (const auto& set : ReadCodecConfig(codec, config).parameterSets) ReadParameterSet(set, t.state);
  if (!t.state.haveSps || t.state.width == 0) return why = "the stream's parameter sets do not parse", false;
  // The loop below raises a small timescale by tens together with the delta: 25 with a delta of 1
  // becomes 25000 with 1000, the same rate.
  t.timescale = t.state.tickScale != 0 ? t.state.tickScale : 30000;
  t.sampleDelta = t.state.tickScale != 0 ? t.state.tickUnits : 1000;
  while (t.timescale < 10000 && t.timescale <= UINT32_MAX / 10) t.timescale *= 10, t.sampleDelta *= 10;
  t.tkhd = TrackHeaderBox(1, 0, 0, t.state.width, t.state.height);
  t.mdhd = MediaHeaderBox(t.timescale);
  t.hdlr = HandlerBox("vide", "VideoHandler");
  CBoxBuilder b;
  b.OpenFull("vmhd", 0, 1);
  b.Zeros(8);
  b.Close();
  t.mediaHeader = std::move(b.Result());
  // The builder's result was moved out, so the next box starts with a fresh one.
  b = {};
  t.dinf = SelfContainedDinf();
  b.OpenFull("stsd", 0, 0);
  b.U32(1);
  // The fixed fields bring the entry to 86 bytes before the configuration box, the offset
  // ReadVideoEntry uses. 0x480000 is 72 dpi in 16.16, 0x18 the colour depth, and 0xFFFF says that
  // there is no colour table.
  b.Open(codec == Mp4Codec::kAvc ? "avc1" : "hvc1");
  b.Zeros(6);
  b.U16(1);
  b.Zeros(16);
  b.U16(t.state.width);
  b.U16(t.state.height);
  b.U32(0x480000);
  b.U32(0x480000);
  b.U32(0);
  b.U16(1);
  b.Zeros(32);
  b.U16(0x18);
  b.U16(0xFFFF);
  b.Open(codec == Mp4Codec::kAvc ? "avcC" : "hvcC");
  b.Bytes(config);
  b.Close();
  b.Close();
  b.Close();
  t.stsd = std::move(b.Result());
  out.ftyp = DefaultFtyp(codec);
  out.mvhd = DefaultMvhd();
  out.video = std::move(t);
  return true;
}

// The clip must have a video track; audio is optional.
SplitterSetup SetupFor(const ClipTemplate& clip) {
  SplitterSetup setup;
  const TrackTemplate& v = *clip.video;
  setup.codec = v.codec;
  setup.nalLengthSize = v.nalLengthSize;
  setup.state = v.state;
  if (v.maxSampleBytes != 0) {
    // Eight times the largest sample, within 2 and 64 MiB: a largest sample of 100000 bytes gives
    // 800000, which is raised to 2 MiB. An unknown size leaves the splitter's default.
    setup.maxNalBytes = std::clamp<uint64_t>(uint64_t{v.maxSampleBytes} * 8, 2 << 20, 64 << 20);
  }
  if (clip.audio && clip.audio->framing != AudioFraming::kNone) {
    const TrackTemplate& a = *clip.audio;
    setup.audio = a.framing;
    setup.aac = a.aac;
    setup.pcmFrameBytes = a.pcmFrameBytes;
    if (a.pcmSmallestRunBytes != 0) {
      // A quarter of slack on either side: runs of 8000 to 12000 bytes allow 6000 to 15000.
      setup.pcmMinRunBytes = a.pcmSmallestRunBytes * 3 / 4;
      setup.pcmMaxRunBytes = a.pcmLargestRunBytes * 5 / 4;
    }
    // PCM bytes pass for NAL lengths easily: hold units to the reference's sizes.
    if (a.framing == AudioFraming::kPcm && v.maxSampleBytes != 0) {
      // This overrides the limit set above, so it has to come after it. The same 100000-byte
      // sample now allows 400000 bytes.
      setup.maxNalBytes = std::max<uint64_t>(uint64_t{v.maxSampleBytes} * 4, 64 << 10);
    }
    // An AAC frame holds at most 6144 bits, or 768 bytes, per channel. Stereo gives a ceiling of
    // 1600, and an unknown channel count is taken as one.
    const uint32_t ceiling = 768u * std::max<uint32_t>(a.aac.channels, 1) + 64;
    setup.aacMinBytes = std::max<uint32_t>(2, a.minSampleBytes / 2);
    // Frames of 200 to 500 bytes in stereo are searched for from 100 to 1064 bytes.
    setup.aacMaxBytes = std::clamp<uint32_t>(a.maxSampleBytes * 2 + 64, setup.aacMinBytes, ceiling);
    setup.longBandsMin = a.longBandsMin;
    setup.longBandsMax = a.longBandsMax;
    setup.shortBandsMin = a.shortBandsMin;
    setup.shortBandsMax = a.shortBandsMax;
    setup.leadingElements = a.leadingElements;
  }
  return setup;
}

}  // namespace zelvo
