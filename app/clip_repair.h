// Repairing recovered videos as both faces offer it: which copies a
// recovery offers for repair, where a repaired copy goes (never onto a
// medium being scanned, never over a file), and what came of a repair in
// the facts and the words `zelvo repair` prints.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "app/scan_target.h"
#include "engines/repair/video_repair.h"

namespace zelvo::app {

// A copy whose index the repair can rebuild: the MP4 family by its extension.
bool RepairableVideo(const std::filesystem::path& file);

// A name in `folder` that nothing holds yet for the repaired copy of
// `broken`: "name (repaired).ext", then "name (repaired)(1).ext", ...
std::filesystem::path RepairedCopyPath(const std::filesystem::path& broken, const std::filesystem::path& folder);

// Why a repaired copy may not be written into `folder` ("" when it may): it
// lies on one of the media being scanned, or it is no folder this user may
// write to.
std::string RepairFolderProblem(const std::filesystem::path& folder, const std::vector<const OpenedTarget*>& scanned);

// How a repair's playable check came out.
enum class RepairCheck { kNotAsked, kNoDecoder, kCounted };
// Why audio runs of the clip were passed over.
enum class AudioLeftOut { kNo, kNeedsReference, kReferenceHasNone };

// What a repair did, as `zelvo repair` says it.
struct RepairSummary {
  RepairStatus status = RepairStatus::kNothingFound;
  std::string why;     // for every status but kRepaired, in English
  bool whole = false;  // repaired, and every frame decodes (or it was not checked)
  uint64_t videoSamples = 0, audioSamples = 0, keyFrames = 0;
  RepairCheck check = RepairCheck::kNotAsked;
  uint64_t videoDecoded = 0, audioDecoded = 0;
  bool pcmAudio = false;  // audio counted in decoded blocks, not in frames
  AudioLeftOut audioLeftOut = AudioLeftOut::kNo;
};

RepairSummary SummariseRepair(const RepairRequest& request, const RepairReport& report);

// The line `zelvo repair` prints for a repair that wrote `shownOutput`:
// "repaired FIXED: N video and M audio samples (K key frames); ...".
std::string RepairedLine(const RepairSummary& summary, const std::string& shownOutput);

}  // namespace zelvo::app
