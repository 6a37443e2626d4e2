// Whether a recovered video or audio file is whole: its container is walked
// (for MP4/MOV/3GP: every box, the sample tables, each sample inside the
// file and the NAL units of every H.264/H.265 sample; for Ogg: every page
// and its checksum), and, when the
// program was built with the media decoding libraries, its frames are
// decoded (all of them, or the first and the last of a very large file).
// Bytes of another file inside a frame pass the container walk but not the
// decoder. Reads the file only.
#pragma once

#include <filesystem>
#include <string_view>

namespace zelvo {

enum class PlayableVerdict { kUnchecked, kIntact, kDamaged };

// "intact", "damaged" or "unchecked".
std::string_view PlayableVerdictName(PlayableVerdict verdict);

// Whether the build can decode frames.
bool PlayableCheckDecodes();

// How far the check goes: the container walk, then the decoder on a sample
// of the frames (see DecodeDepth::kSampled), or on every frame.
enum class VerifyDepth { kSampled, kFull };

// "sampled" or "full"; false for any other text.
bool ParseVerifyDepth(std::string_view text, VerifyDepth& depth);

PlayableVerdict CheckPlayable(const std::filesystem::path& file, VerifyDepth depth = VerifyDepth::kSampled);

// The MP4 family's container walk alone: intact, damaged, or unchecked
// when the file is not of that family.
PlayableVerdict CheckMp4Structure(const std::filesystem::path& file);

// Ogg's page chain alone (Vorbis, Opus): every page in place with its
// checksum; unchecked when the file is not Ogg.
PlayableVerdict CheckOggStructure(const std::filesystem::path& file);

}  // namespace zelvo
