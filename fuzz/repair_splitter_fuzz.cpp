// The repair's walk over a lost index's mdat on arbitrary bytes: the first
// byte picks the codec, NAL length size and audio framing; the rest is the
// file, located (mdat header or first access unit), split into samples and,
// with the parameter sets met, turned into a codec configuration. The same
// bytes go through the header parsers it uses.
#include <cstddef>
#include <cstdint>
#include <span>

#include "engines/repair/aac_frame.h"
#include "engines/repair/h26x_syntax.h"
#include "engines/repair/sample_splitter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  const std::span<const uint8_t> bytes(data + 1, size - 1);
  zelvo::SplitterSetup setup;
  setup.codec = mode & 1 ? zelvo::Mp4Codec::kHevc : zelvo::Mp4Codec::kAvc;
  static constexpr uint8_t kLengths[] = {4, 2, 1, 4};
  setup.nalLengthSize = kLengths[mode >> 1 & 3];
  setup.state.codec = setup.codec;
  setup.audio = static_cast<zelvo::AudioFraming>((mode >> 3 & 3) % 3);
  setup.aac = {true, 2, static_cast<uint8_t>(3 + (mode >> 5 & 1)), static_cast<uint8_t>(1 + (mode >> 6 & 1)), 48000};
  setup.pcmFrameBytes = 4;
  setup.unknownGaps = mode & 0x80;
  setup.maxNalBytes = 1 << 16;

  zelvo::CMemorySource source(bytes);
  zelvo::CByteWindow window(source);
  const zelvo::MdatRange range = zelvo::LocateMdat(window, setup);
  const zelvo::SplitResult result = zelvo::SplitMdat(window, range.begin, range.end, setup);
  for (const zelvo::SplitSample& s : result.samples) {
    if (s.offset + s.size > bytes.size()) __builtin_trap();
  }
  zelvo::BuildCodecConfig(setup.codec, result.parameterSets);

  zelvo::H26xState state;
  state.codec = setup.codec;
  zelvo::ReadParameterSet(bytes, state);
  zelvo::ReadSliceHeader(bytes, state);
  zelvo::ReadCodecConfig(setup.codec, bytes);
  zelvo::ReadEsdsConfig(bytes);
  zelvo::ReadAacFrameHead(setup.aac, bytes);
  zelvo::AacFrameEnds(bytes);
  zelvo::ReadAdtsHeader(bytes);
  return 0;
}
