// Repairing an MP4/MOV/3GP clip whose mdat is whole but whose index (moov)
// is lost or cut: its mdat is split into samples and a new file is written
// (ftyp, the mdat's bytes, a new moov), taking the codec set-up from a good
// clip of the same camera and settings, or from parameter sets that the
// stream repeats itself. The broken file is only read.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "engines/recovery/frame_decode_check.h"

namespace zelvo {

enum class RepairStatus {
  kRepaired,
  kBrokenUnreadable,     // the broken file cannot be read
  kReferenceUnreadable,  // the reference is no whole clip with H.264/H.265 video
  kReferenceMismatch,    // the reference's codec set-up does not fit the video
  kNeedsReference,       // no reference given and the stream holds no set-up
  kNothingFound,         // no video in the broken file
  kOutputFailed,         // the repaired file cannot be written
  kCancelled,
};

struct RepairRequest {
  std::filesystem::path broken;
  std::filesystem::path reference;  // empty: set up from the stream itself
  std::filesystem::path output;
  bool checkPlayable = true;  // decode the repaired file afterwards
  const std::atomic<bool>* cancel = nullptr;
  std::function<void(int percent)> progress;
};

struct RepairReport {
  RepairStatus status = RepairStatus::kNothingFound;
  std::string why;                                             // one line, for every status but kRepaired
  uint64_t videoSamples = 0, audioSamples = 0, keyFrames = 0;  // PCM audio: its sample frames
  bool pcmAudio = false;
  uint64_t skippedBytes = 0;  // bytes of the mdat that were neither video nor audio
  bool audioLeftOut = false;  // audio runs were passed over: no set-up for them
  bool checked = false;       // `decoded` holds the playable check
  DecodedFrames decoded;
};

RepairReport RepairVideo(const RepairRequest& request);

}  // namespace zelvo
