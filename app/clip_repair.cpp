/*
 * Decides which files can be repaired and where the result may go, then turns a finished repair's
 * report into facts and a printed line. SummariseRepair boils the request and the report down to a
 * RepairSummary, and RepairedLine words that summary alone, so a fact the line needs has to pass
 * through the summary. The functions share no state.
 */
#include "app/clip_repair.h"

#include "app/destination_check.h"
#include "app/scan_session.h"
#include "shell/text_format.h"

namespace zelvo::app {
namespace fs = std::filesystem;

bool RepairableVideo(const fs::path& file) {
  std::string extension = file.extension().string();
  // Folding case first lets "CLIP.MP4" match the lower-case list.
  LowerAscii(extension);
  return extension == ".mp4" || extension == ".mov" || extension == ".3gp" || extension == ".m4v";
}

fs::path RepairedCopyPath(const fs::path& broken, const fs::path& folder) {
  const std::string stem = broken.stem().string() + " (repaired)";
  const std::string extension = broken.extension().string();
  std::error_code ec;
  for (uint32_t n = 0;; ++n) {
    const fs::path candidate = folder / (stem + (n == 0 ? "" : "(" + std::to_string(n) + ")") + extension);
    // symlink_status looks at the link itself, so a dangling link counts as a taken name too. When
    // the status can't be read, exists() is false and the candidate is returned, which keeps the
    // loop from running on.
    if (!fs::exists(fs::symlink_status(candidate, ec))) return candidate;
  }
}

std::string RepairFolderProblem(const fs::path& folder, const std::vector<const OpenedTarget*>& scanned) {
  for (const OpenedTarget* target : scanned) {
    if (target == nullptr || !target->medium) continue;
    if (std::string why = DestinationOnMedium(folder, *target); !why.empty()) return why;
  }
  std::error_code ec;
  // An error from is_directory also yields false, so a folder that is missing or can't be examined
  // gets this same answer.
  if (!fs::is_directory(folder, ec) || !CanWriteFolder(folder)) return folder.string() + " cannot be written";
  return "";
}

RepairSummary SummariseRepair(const RepairRequest& request, const RepairReport& report) {
  RepairSummary summary;
  summary.status = report.status;
  summary.why = report.why;
  summary.videoSamples = report.videoSamples;
  summary.audioSamples = report.audioSamples;
  summary.keyFrames = report.keyFrames;
  summary.pcmAudio = report.pcmAudio;
  // For any other status the check, the decoded counts and `audioLeftOut` keep their defaults, and
  // `whole` stays false.
  if (report.status != RepairStatus::kRepaired) return summary;
  summary.check = report.checked ? RepairCheck::kCounted
                  : request.checkPlayable ? RepairCheck::kNoDecoder
                                          : RepairCheck::kNotAsked;
  summary.videoDecoded = report.decoded.videoFrames;
  summary.audioDecoded = report.decoded.audioFrames;
  // An unchecked repair counts as whole. A checked one must open, decode without errors and give
  // one frame per video sample: 299 frames from 300 samples is not whole. The audio counts are not
  // compared here.
  summary.whole = !report.checked || (report.decoded.opened && report.decoded.errors == 0 &&
                                      report.decoded.videoFrames == report.videoSamples);
  if (report.audioLeftOut) {
    summary.audioLeftOut = request.reference.empty() ? AudioLeftOut::kNeedsReference : AudioLeftOut::kReferenceHasNone;
  }
  return summary;
}

std::string RepairedLine(const RepairSummary& s, const std::string& shownOutput) {
  std::string decoded;
  switch (s.check) {
    case RepairCheck::kNotAsked: decoded = "frames not decoded"; break;
    case RepairCheck::kNoDecoder: decoded = "frames not decoded (no decoder in this build)"; break;
    case RepairCheck::kCounted:
      decoded = std::to_string(s.videoDecoded) + " of " + std::to_string(s.videoSamples) + " frames decode";
      // PCM audio is decoded in blocks that don't correspond to samples one to one, so no "of N"
      // total is given for it.
      if (s.audioSamples != 0 && s.pcmAudio) {
        decoded += ", " + std::to_string(s.audioDecoded) + " audio blocks";
      } else if (s.audioSamples != 0) {
        decoded += ", " + std::to_string(s.audioDecoded) + " of " + std::to_string(s.audioSamples) + " audio frames";
      }
      break;
  }
  const char* audio = s.audioLeftOut == AudioLeftOut::kNeedsReference     ? "; audio left out: it needs --reference"
                      : s.audioLeftOut == AudioLeftOut::kReferenceHasNone ? "; audio left out: the reference clip has none of that kind"
                                                                          : "";
  // Expects the summary of a kRepaired report: `whole` is false for every other status, which
  // would read as "damaged" here.
  return std::string(s.whole ? "repaired " : "damaged ") + shownOutput + ": " + std::to_string(s.videoSamples) +
         " video and " + std::to_string(s.audioSamples) + " audio samples (" + std::to_string(s.keyFrames) +
         " key frames); " + decoded + audio;
}

}  // namespace zelvo::app
