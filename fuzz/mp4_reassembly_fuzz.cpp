// The MP4 sample-table walk and the NAL check on arbitrary bytes: the input
// is taken as a moov (and as the file's first bytes), and its layout, when
// it parses, drives the piece checker over the same bytes.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "engines/recovery/mp4_reassembly.h"
#include "engines/recovery/mp4_sample_table.h"
#include "engines/recovery/nal_unit_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  const uint64_t fileSize = size * 4 + 4096;
  zelvo::WalkMp4TopLevel(bytes, fileSize);
  auto layout = std::make_shared<zelvo::Mp4Layout>();
  std::string why;
  if (!zelvo::ParseMp4Moov(bytes, fileSize, *layout, why)) return 0;
  for (const zelvo::Mp4Track& track : layout->tracks) zelvo::SampleNalUnitsParse(track, bytes);
  auto checker = zelvo::MakeMp4Checker(layout, std::vector<uint8_t>(bytes.begin(), bytes.end()), 0);
  for (size_t at = 0; at < size; at += 512) checker->Feed(at, bytes.subspan(at, std::min<size_t>(512, size - at)));
  return 0;
}
