// A nearly full FAT32 card built at test time with mkfs.fat and mtools, as
// a camera leaves it: fillers over the whole volume with every other one
// deleted, so that what is written next is split over many holes, and the
// allocator's next-free hint near the end, so that it wraps around to the
// volume's start. Clips come from ffmpeg (H.264 with AAC, the moov at the
// end or, with faststart, at the start).
#pragma once

#include <cstdint>
#include <filesystem>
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
  uint32_t fillers = 0;            // /FILL/Fnnnnn.<fillerExtension>, 8 KiB each
  // "BIN": random bytes; "JPG": random bytes behind an Exif picture's header,
  // as a camera's photos are.
  std::string fillerExtension = "BIN";
  // Builds the card in `dir`: fillers up to about `tailBytes` before the
  // volume's end, then every odd filler deleted.
  testing::AssertionResult Build(const std::filesystem::path& dir, uint64_t tailBytes = 64 << 10);
  // Deletes the fillers still present.
  testing::AssertionResult DeleteRemainingFillers();
  // Sets the allocator's next-free hint (FSInfo) so the next file starts
  // at the first free cluster after `cluster`.
  void SetNextFreeHint(uint32_t cluster);
  std::filesystem::path fillerDir;

 private:
  testing::AssertionResult DeleteFillers(const std::string& lastDigits);
};

}  // namespace zelvo::test
