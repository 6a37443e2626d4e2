// Splitting the bytes of an mdat whose index is lost into samples: runs of
// length-prefixed H.264/H.265 NAL units are video, one sample per access
// unit (a unit ends where the next begins: an access unit delimiter,
// parameter set or prefix SEI, or a slice that opens a picture, after a
// coded slice); the runs between them are audio, split into frames by the
// AAC syntax (or ADTS headers, or whole runs of PCM frames). Bytes that are
// neither are passed over up to the next access unit that parses. Every
// step is bounded by the bytes given; the walk reads each byte a bounded
// number of times.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "engines/recovery/mp4_sample_table.h"
#include "engines/repair/aac_frame.h"
#include "engines/repair/byte_window.h"
#include "engines/repair/h26x_syntax.h"

namespace zelvo {

enum class AudioFraming : uint8_t { kNone, kAac, kPcm };

struct SplitterSetup {
  Mp4Codec codec = Mp4Codec::kAvc;
  uint8_t nalLengthSize = 4;
  H26xState state;  // from the reference's parameter sets, or empty
  uint64_t maxNalBytes = 64 << 20;
  AudioFraming audio = AudioFraming::kNone;
  AacConfig aac;
  uint32_t aacMinBytes = 2, aacMaxBytes = 1536;
  // The band counts (max_sfb) the reference's frames use, by window kind:
  // an encoder keeps them nearly constant.
  uint8_t longBandsMin = 0, longBandsMax = 63, shortBandsMin = 0, shortBandsMax = 15;
  bool leadingElements = false;  // frames after the first may begin with a fill element
  uint32_t pcmFrameBytes = 0;
  uint64_t pcmMinRunBytes = 0, pcmMaxRunBytes = 64 << 20;  // the reference's PCM chunks, with a margin
  // Without a reference the runs between video may be audio of any kind:
  // a video unit may be followed by anything.
  bool unknownGaps = false;
};

struct SplitSample {
  uint64_t offset = 0;
  uint32_t size = 0;
  uint32_t frames = 1;  // PCM: sample frames in this run
  bool audio = false;
  bool key = false;
  int64_t order = 0;     // picture order count
  uint32_t segment = 0;  // counted up where the order count starts again
};

struct SplitResult {
  std::vector<SplitSample> samples;                 // in file order
  std::vector<std::vector<uint8_t>> parameterSets;  // met in the stream, distinct
  uint64_t skippedBytes = 0;                        // neither video nor audio
  bool cancelled = false;
  bool tooManySamples = false;
};

using SplitProgress = std::function<void(uint64_t done, uint64_t total)>;

// Where the mdat's payload lies in a file: after an mdat header when the
// file's first boxes lead to one, else from the first access unit that
// parses (a file whose head is cut). `begin == end` when nothing is found.
struct MdatRange {
  uint64_t begin = 0, end = 0;
  bool header = false;  // an mdat box header was found
};
MdatRange LocateMdat(CByteWindow& bytes, const SplitterSetup& setup);

// Where the NAL-unit runs that begin with an in-band sequence parameter set
// end (at most `limit` of them): what follows them is audio, or the end.
std::vector<uint64_t> RunEndsAfterParameterSets(CByteWindow& bytes, uint64_t begin, uint64_t end,
                                                const SplitterSetup& setup, size_t limit);

SplitResult SplitMdat(CByteWindow& bytes, uint64_t begin, uint64_t end, const SplitterSetup& setup,
                      const std::atomic<bool>* cancel = nullptr, const SplitProgress& progress = {});

}  // namespace zelvo
