// What a repair takes from a good clip of the same camera and settings: its
// file type, movie header, and for its video and its audio track the boxes
// that describe them (track and media headers, handler, sample
// description with the codec configuration), the timescale, the usual
// sample duration, whether the video reorders frames, and the usual audio
// frame sizes. Without a reference the same description is made from the
// parameter sets found in the stream.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engines/recovery/mp4_sample_table.h"
#include "engines/repair/aac_frame.h"
#include "engines/repair/h26x_syntax.h"
#include "engines/repair/sample_splitter.h"

namespace zelvo {

struct TrackTemplate {
  // Whole boxes, copied into the rebuilt file (durations set anew).
  std::vector<uint8_t> tkhd, mdhd, hdlr, mediaHeader, dinf, stsd;
  uint32_t timescale = 0;
  uint32_t sampleDelta = 0;    // the most common stts delta
  int64_t editMediaTime = -1;  // the first edit's media time, -1 for none
  bool reorders = false;       // the reference has a ctts
  // Video
  Mp4Codec codec = Mp4Codec::kOther;
  uint8_t nalLengthSize = 0;
  H26xState state;              // from the sample description's parameter sets
  std::vector<uint8_t> config;  // the avcC/hvcC body
  uint32_t maxSampleBytes = 0;
  // Audio
  AudioFraming framing = AudioFraming::kNone;
  AacConfig aac;
  uint32_t minSampleBytes = 0;
  uint32_t pcmFrameBytes = 0;
  uint64_t pcmSmallestRunBytes = 0, pcmLargestRunBytes = 0;                            // chunks of PCM in the reference
  uint8_t longBandsMin = 0, longBandsMax = 63, shortBandsMin = 0, shortBandsMax = 15;  // AAC max_sfb seen
  bool leadingElements = false;  // frames after the first begin with a fill or data element
  bool rateKnown = true;         // false: guessed from the stream, set from the frame count
};

struct ClipTemplate {
  std::vector<uint8_t> ftyp, mvhd;
  uint32_t movieTimescale = 1000;
  std::optional<TrackTemplate> video, audio;
};

// Reads the reference clip; false with `why` (one line) when it is no
// MP4/MOV/3GP with a readable index and an H.264/H.265 video track.
bool ReadReferenceClip(const std::filesystem::path& file, ClipTemplate& out, std::string& why);

// A video-only template from parameter sets found in the stream (the frame
// rate from their timing information, 30 per second when they have none);
// false when they do not make a codec configuration.
bool TemplateFromStream(Mp4Codec codec, const std::vector<std::vector<uint8_t>>& parameterSets, ClipTemplate& out,
                        std::string& why);

// The boxes of a track made without a reference: its header (durations
// are set when the index is written), media header, handler, and a dinf
// saying that the media lie in the file itself.
std::vector<uint8_t> TrackHeaderBox(uint32_t trackId, uint16_t alternateGroup, uint16_t volume, uint32_t width,
                                    uint32_t height);
std::vector<uint8_t> MediaHeaderBox(uint32_t timescale);
std::vector<uint8_t> HandlerBox(std::string_view type, std::string_view name);
std::vector<uint8_t> SelfContainedDinf();

// The splitter's setup for a template's tracks.
SplitterSetup SetupFor(const ClipTemplate& clip);

}  // namespace zelvo
