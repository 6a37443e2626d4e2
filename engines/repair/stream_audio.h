// Audio without a reference clip: the runs that a first walk passed over
// between video units are tried as AAC (raw frames of one or two channels,
// or ADTS); when nearly all of them start like frames, their band counts
// give the frame syntax to split them by, and the number of frames over the
// video's length gives the sampling rate.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "engines/repair/byte_window.h"
#include "engines/repair/reference_clip.h"
#include "engines/repair/sample_splitter.h"

namespace zelvo {

// The AAC framing of what follows the video runs ending at `runEnds`, or
// nothing when that is not AAC.
std::optional<TrackTemplate> GuessStreamAudio(CByteWindow& bytes, const std::vector<uint64_t>& runEnds);

// Sets the audio track's sampling rate from its frame count and the video's
// length: the standard rate nearest to frames x 1024 / seconds.
void SetGuessedAudioRate(ClipTemplate& clip, uint64_t audioFrames, uint64_t videoFrames);

}  // namespace zelvo
