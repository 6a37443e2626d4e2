/*
 * Walks the broken file one or more times to list its samples, settles on one clip template and
 * one list, then writes a new file from them. Each walk gives a Split, and later steps work from
 * the Split that was kept and its index of the first key picture. With a reference the template
 * comes first and guides the walk; without one, a bare walk per codec comes first and the template
 * is built from what it met. Samples that cannot be shown are dropped before anything is counted
 * or written. Output goes to a temporary file that takes the final name once it is complete.
 */
#include "engines/repair/video_repair.h"

#include <algorithm>
#include <fstream>
#include <optional>

#include "engines/repair/byte_window.h"
#include "engines/repair/moov_writer.h"
#include "engines/repair/reference_clip.h"
#include "engines/repair/sample_splitter.h"
#include "engines/repair/stream_audio.h"

namespace zelvo {

namespace {

// Size of one copying step; cancel and progress are looked at once per step.
constexpr size_t kCopyBytes = 4 << 20;
constexpr size_t kAudioProbes = 256;  // video runs whose following bytes tell the audio

const char* CodecName(Mp4Codec codec) { return codec == Mp4Codec::kHevc ? "H.265" : "H.264"; }
Mp4Codec Other(Mp4Codec codec) { return codec == Mp4Codec::kHevc ? Mp4Codec::kAvc : Mp4Codec::kHevc; }

RepairReport Failed(RepairStatus status, std::string why) {
  RepairReport report;
  report.status = status;
  report.why = std::move(why);
  return report;
}

// One walk's outcome. The range is kept beside the samples because later steps need it again, to
// probe for audio and to weigh the video found against the whole mdat.
struct Split {
  MdatRange range;
  SplitResult result;
  // SIZE_MAX means that no key picture was found, so test for it before using this as an index.
  size_t firstKey = SIZE_MAX;  // index of the first key video sample
};

// Locates the mdat anew for every setup, since the search itself depends on the setup.
Split SplitWith(CByteWindow& window, const SplitterSetup& setup, const RepairRequest& request) {
  Split split;
  split.range = LocateMdat(window, setup);
  split.result =
      SplitMdat(window, split.range.begin, split.range.end, setup, request.cancel, [&](uint64_t done, uint64_t total) {
        // Walking takes the first 90 percent, so 300 of 400 bytes done reports 67. Copying reports
        // 90 to 99, and 100 comes at the very end. An empty range has a total of 0, which must not
        // be divided by.
        if (request.progress && total != 0) request.progress(static_cast<int>(done * 90 / total));
      });
  for (size_t i = 0; i < split.result.samples.size(); ++i) {
    if (!split.result.samples[i].audio && split.result.samples[i].key) {
      split.firstKey = i;
      break;
    }
  }
  return split;
}

size_t VideoSamples(const Split& split) {
  return static_cast<size_t>(std::count_if(split.result.samples.begin(), split.result.samples.end(),
                                           [](const SplitSample& s) { return !s.audio; }));
}

// A setup for a stream of unknown set-up: NAL units with 4-byte lengths,
// anything between them.
SplitterSetup BareSetup(Mp4Codec codec) {
  SplitterSetup setup;
  setup.codec = codec;
  setup.nalLengthSize = 4;
  setup.state.codec = codec;
  setup.maxNalBytes = 16 << 20;
  setup.unknownGaps = true;
  return setup;
}

// For an even count this takes the upper of the two middle values: sizes 10, 20, 30 and 40 give
// index 2, so 30. With no audio samples it returns 0, which the caller reads as unknown.
uint32_t MedianAudioBytes(const std::vector<SplitSample>& samples) {
  std::vector<uint32_t> sizes;
  for (const SplitSample& s : samples) {
    if (s.audio) sizes.push_back(s.size);
  }
  if (sizes.empty()) return 0;
  std::nth_element(sizes.begin(), sizes.begin() + static_cast<ptrdiff_t>(sizes.size() / 2), sizes.end());
  return sizes[sizes.size() / 2];
}

// Whether the codec set-up of `clip` decodes the first key frame found.
std::string MismatchWith(const ClipTemplate& clip, const Split& split, IByteSource& source) {
  const TrackTemplate& video = *clip.video;
  // Parameter sets in the stream tell its picture size.
  H26xState inBand;
  inBand.codec = video.codec;
  for (const auto& set : split.result.parameterSets) ReadParameterSet(set, inBand);
  // Without a parameter set in the stream there is no size to compare, and the decoding test below
  // decides alone.
  if (inBand.haveSps && (inBand.width != video.state.width || inBand.height != video.state.height)) {
    return "the video is " + std::to_string(inBand.width) + "x" + std::to_string(inBand.height) +
           " but the reference clip " + std::to_string(video.state.width) + "x" + std::to_string(video.state.height);
  }
  const SplitSample& key = split.result.samples[split.firstKey];
  std::vector<uint8_t> unit(key.size);
  // A short read gives no verdict here. The same bytes are read again when the file is copied, and
  // a short read there fails the repair.
  if (source.ReadAt(key.offset, unit.data(), unit.size()) != unit.size()) return "";
  if (!UnitDecodesWithConfig(video.codec == Mp4Codec::kHevc, video.config, unit)) {
    return "the reference clip's " + std::string(CodecName(video.codec)) +
           " set-up does not decode this video (another picture size or encoder setting)";
  }
  return "";
}

// Copies one unbroken stretch of the broken file, from the first kept sample to the end of the
// last, with whatever lies between them. Every byte thus moves by the same distance: offset x
// lands at dataStart + (x - begin). The samples must not be empty, or begin and end keep their
// starting values.
bool WriteRepaired(const RepairRequest& request, IByteSource& source, const ClipTemplate& clip,
                   const std::vector<SplitSample>& samples, std::string& why) {
  uint64_t begin = UINT64_MAX, end = 0;
  for (const SplitSample& s : samples) {
    begin = std::min(begin, s.offset);
    end = std::max(end, s.offset + s.size);
  }
  const uint64_t payload = end - begin;
  // The 32-bit size field counts its own 8 header bytes too. A payload of 4294967287 still fits,
  // as 4294967295 with the header; one byte more needs the 16-byte header.
  const bool wide = payload > UINT32_MAX - 8;
  const uint64_t dataStart = clip.ftyp.size() + (wide ? 16 : 8);
  const std::vector<uint8_t> moov = BuildMoov(clip, samples, begin, dataStart);
  std::filesystem::path temporary = request.output;
  // For clip.mp4 this is .clip.mp4.part in the same folder, so the rename at the end stays within
  // one file system.
  temporary.replace_filename("." + request.output.filename().string() + ".part");
  std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
  if (!out) return why = "cannot create " + temporary.string(), false;
  const auto put = [&](const uint8_t* bytes, size_t length) {
    out.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(length));
  };
  put(clip.ftyp.data(), clip.ftyp.size());
  uint8_t header[16] = {};
  const uint64_t boxSize = payload + (wide ? 16 : 8);
  if (wide) {
    // A 32-bit size of 1 says that the real size follows the box type as a 64-bit number. Both
    // forms are big-endian, highest byte first.
    header[3] = 1;
    for (int i = 0; i < 8; ++i) header[8 + i] = static_cast<uint8_t>(boxSize >> (56 - 8 * i));
  } else {
    for (int i = 0; i < 4; ++i) header[i] = static_cast<uint8_t>(boxSize >> (24 - 8 * i));
  }
  std::copy_n("mdat", 4, header + 4);
  put(header, wide ? 16 : 8);
  std::vector<uint8_t> buffer(kCopyBytes);
  bool cancelled = false;
  // Testing the stream as well ends the loop at the first failed write, such as on a full disk.
  for (uint64_t at = begin; at < end && out;) {
    if (request.cancel && request.cancel->load()) {
      cancelled = true;
      break;
    }
    const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), end - at));
    const size_t got = source.ReadAt(at, buffer.data(), want);
    if (got != want) {
      why = "the broken file could not be read to its end";
      // Marks the stream as failed so that a read error takes the same clean-up path as a write
      // error; the reason already set is kept there.
      out.setstate(std::ios::failbit);
      break;
    }
    put(buffer.data(), got);
    at += got;
    if (request.progress) request.progress(90 + static_cast<int>((at - begin) * 9 / std::max<uint64_t>(payload, 1)));
  }
  // A stop asked for during the last piece is still in time: nothing is placed yet.
  if (request.cancel && request.cancel->load()) cancelled = true;
  if (!cancelled && out) put(moov.data(), moov.size());
  // Closing flushes what is still buffered and can itself fail, so it must come before the state
  // is tested. It also lets go of the file before it is removed or renamed.
  out.close();
  std::error_code ec;
  if (cancelled || !out) {
    std::filesystem::remove(temporary, ec);
    if (why.empty()) why = cancelled ? "cancelled" : "cannot write " + request.output.string();
    return false;
  }
  std::filesystem::rename(temporary, request.output, ec);
  if (ec) {
    std::filesystem::remove(temporary, ec);
    return why = "cannot write " + request.output.string(), false;
  }
  return true;
}

}  // namespace

RepairReport RepairVideo(const RepairRequest& request) {
  CFileSource source(request.broken);
  if (!source.IsOpen()) return Failed(RepairStatus::kBrokenUnreadable, "cannot be read");
  std::error_code ec;
  // When the output does not exist yet this sets the error code and returns false, and the repair
  // goes on.
  if (std::filesystem::equivalent(request.broken, request.output, ec)) {
    return Failed(RepairStatus::kOutputFailed, "the repaired file would replace the broken one");
  }
  CByteWindow window(source);
  ClipTemplate clip;
  std::string why;
  Split split;
  const bool withReference = !request.reference.empty();
  if (withReference) {
    if (!ReadReferenceClip(request.reference, clip, why)) {
      return Failed(RepairStatus::kReferenceUnreadable, "the reference clip " + why);
    }
    SplitterSetup setup = SetupFor(clip);
    split = SplitWith(window, setup, request);
    if (setup.audio == AudioFraming::kNone && !split.result.cancelled) {
      // The clip may hold audio that the reference has no track for: a walk
      // that lets anything lie between the pictures, if it finds more of them.
      setup.unknownGaps = true;
      Split loose = SplitWith(window, setup, request);
      // On a tie the stricter walk is kept.
      if (VideoSamples(loose) > VideoSamples(split)) split = std::move(loose);
    }
  } else {
    // The codec whose stream brings its own parameter sets.
    for (const Mp4Codec codec : {Mp4Codec::kAvc, Mp4Codec::kHevc}) {
      Split attempt = SplitWith(window, BareSetup(codec), request);
      if (attempt.result.cancelled) return Failed(RepairStatus::kCancelled, "cancelled");
      // Skipping leaves the clip without video; if both codecs end here, the check after the loop
      // reports that nothing was found.
      if (attempt.firstKey == SIZE_MAX) continue;
      if (!TemplateFromStream(codec, attempt.result.parameterSets, clip, why)) {
        return Failed(RepairStatus::kNeedsReference,
                      "the video holds no codec set-up of its own; give a clip from the same camera with --reference");
      }
      // Audio between the video runs, told by its own syntax.
      const std::vector<uint64_t> runEnds =
          RunEndsAfterParameterSets(window, attempt.range.begin, attempt.range.end, BareSetup(codec), kAudioProbes);
      if (std::optional<TrackTemplate> audio = GuessStreamAudio(window, runEnds)) {
        clip.audio = std::move(audio);
        SplitterSetup setup = SetupFor(clip);
        setup.maxNalBytes = BareSetup(codec).maxNalBytes;
        Split withAudio = SplitWith(window, setup, request);
        // Frame sizes are unknown at first: a walk that lets any size pass
        // tells the usual one, and a second walk holds frames near it.
        if (const uint32_t usual = MedianAudioBytes(withAudio.result.samples); usual != 0) {
          // A usual size of 300 bytes lets frames of 200 to 450 bytes pass on the second walk.
          clip.audio->minSampleBytes = usual * 2 / 3;
          clip.audio->maxSampleBytes = usual * 3 / 2;
          setup = SetupFor(clip);
          setup.maxNalBytes = BareSetup(codec).maxNalBytes;
          withAudio = SplitWith(window, setup, request);
        }
        // The walk with audio replaces the bare one if it still finds a key picture. Otherwise the
        // audio template goes too, so that the clip matches the samples kept.
        if (withAudio.firstKey != SIZE_MAX && !withAudio.result.cancelled) {
          attempt = std::move(withAudio);
        } else {
          clip.audio.reset();
        }
      }
      split = std::move(attempt);
      break;
    }
    if (!clip.video) return Failed(RepairStatus::kNothingFound, "no H.264 or H.265 video found in it");
  }
  if (split.result.cancelled) return Failed(RepairStatus::kCancelled, "cancelled");
  const Mp4Codec codec = clip.video->codec;
  if (split.firstKey == SIZE_MAX) {
    if (withReference) {
      Split other = SplitWith(window, BareSetup(Other(codec)), request);
      uint64_t videoBytes = 0;
      for (const SplitSample& s : other.result.samples) videoBytes += s.audio ? 0 : s.size;
      // A stray key picture is not enough to blame the reference: video of the other codec must
      // fill more than half of the range.
      if (other.firstKey != SIZE_MAX && videoBytes > (other.range.end - other.range.begin) / 2) {
        return Failed(RepairStatus::kReferenceMismatch, std::string("the video is ") + CodecName(Other(codec)) +
                                                            " but the reference clip " + CodecName(codec));
      }
    }
    return Failed(RepairStatus::kNothingFound, std::string("no ") + CodecName(codec) + " key frame found in it");
  }
  if (withReference) {
    if (std::string mismatch = MismatchWith(clip, split, source); !mismatch.empty()) {
      return Failed(RepairStatus::kReferenceMismatch, mismatch);
    }
  }
  // Frames before the first key frame cannot be decoded; audio up to the
  // last of them is dropped with them, to stay in step.
  size_t first = 0;
  for (size_t i = 0; i < split.firstKey; ++i) {
    // With audio, non-key video, audio, key video at 0 to 3, first becomes 2: the audio at 2
    // stays, the two before it go.
    if (!split.result.samples[i].audio) first = i + 1;
  }
  // So are the pictures shown before the first key frame but sent after it
  // (the leading pictures of an open group of pictures).
  const SplitSample key = split.result.samples[split.firstKey];
  std::vector<SplitSample> samples;
  for (size_t i = first; i < split.result.samples.size(); ++i) {
    const SplitSample& s = split.result.samples[i];
    // Order counts compare only within one segment, as they start again in the next. With a key
    // picture of order 8, later pictures of order 4 and 6 in its segment are dropped.
    if (i > split.firstKey && !s.audio && s.segment == key.segment && s.order < key.order) continue;
    samples.push_back(s);
  }
  RepairReport report;
  // Counted after the dropping, so the report and the audio rate rest on the samples that are
  // written.
  for (const SplitSample& s : samples) {
    if (s.audio) {
      report.audioSamples += s.frames;
    } else {
      ++report.videoSamples;
      report.keyFrames += s.key;
    }
  }
  report.pcmAudio = clip.audio && clip.audio->framing == AudioFraming::kPcm;
  SetGuessedAudioRate(clip, report.audioSamples, report.videoSamples);
  report.skippedBytes = split.result.skippedBytes;
  report.audioLeftOut = !clip.audio && split.result.skippedBytes > 0;
  if (!WriteRepaired(request, source, clip, samples, why)) {
    // The exact text set by WriteRepaired tells a stop from a failure, so both places must change
    // together.
    return Failed(why == "cancelled" ? RepairStatus::kCancelled : RepairStatus::kOutputFailed, why);
  }
  // Reads the finished output, so it must follow the rename. Its result is reported but does not
  // change the status.
  if (request.checkPlayable && FrameDecodingAvailable()) {
    report.checked = true;
    report.decoded = CountDecodedFrames(request.output);
  }
  if (request.progress) request.progress(100);
  report.status = RepairStatus::kRepaired;
  return report;
}

}  // namespace zelvo
