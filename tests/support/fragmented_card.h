// A nearly full FAT32 card built at test time with mkfs.fat and mtools, as
// a camera leaves it: fillers over the whole volume with every other one
// deleted, so that what is written next is split over many holes, and the
// allocator's next-free hint near the end, so that it wraps around to the
// volume's start. Clips come from ffmpeg (H.264 with AAC, the moov at the
// end or, with faststart, at the start).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/image_tools.h"

namespace zelvo::test {

// Why the card cannot be built here ("" when it can).
std::string FragmentedCardUnavailable();

// An H.264/AAC clip of `seconds` made with ffmpeg; `pattern` picks the
// test picture (0, 1 or 2) so clips differ.
std::vector<uint8_t> MakeCameraClip(const std::filesystem::path& dir, const std::string& name, bool faststart,
                                    int pattern, double seconds = 4);

struct FragmentedCard {
  FatVolume volume;
  uint32_t fillers = 0;  // /FILL/Fnnnnn.<fillerExtension>, 8 KiB each
  // "BIN": random bytes; "JPG": random bytes behind an Exif picture's header,
  // as a camera's photos are.
  std::string fillerExtension = "BIN";
  // Empty folders /FILL/Dnnnnn made right after these fillers, so that
  // their directory clusters lie between fillers.
  std::vector<uint32_t> foldersAfter;
  // Run once the volume is made, before the fillers: what it writes lies in
  // one piece at the data area's start.
  std::function<testing::AssertionResult(const FatVolume&)> beforeFillers;
  // Builds the card in `dir`: fillers up to about `tailBytes` before the
  // volume's end, then every odd filler deleted.
  testing::AssertionResult Build(const std::filesystem::path& dir, uint64_t tailBytes = 64 << 10);
  // Deletes the fillers still present.
  testing::AssertionResult DeleteRemainingFillers();
  // Deletes the folders of foldersAfter.
  testing::AssertionResult DeleteFolders();
  // Clears the high word of the first cluster in every deleted entry of
  // `folder` ("/FILL"), as Windows does when it deletes on FAT32.
  testing::AssertionResult ClearDeletedHighWords(const std::string& folder);
  // Sets the allocator's next-free hint (FSInfo) so the next file starts
  // at the first free cluster after `cluster`.
  void SetNextFreeHint(uint32_t cluster);
  std::filesystem::path fillerDir;

 private:
  testing::AssertionResult DeleteFillers(const std::string& lastDigits);
};

// Copies `host` in as `path` with its modification time set to `time`
// ("2019-06-01 12:00") first: a copy keeps its source's times (mcopy -m).
testing::AssertionResult CopyInWithTime(const FatVolume& volume, const std::filesystem::path& host,
                                        const std::string& path, const std::string& time);

}  // namespace zelvo::test
