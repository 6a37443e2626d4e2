// The new index of a repaired clip: a moov whose tracks are the template's
// (sample descriptions, timescales) and whose sample tables (stts, ctts,
// stss, stsz, stsc, stco or co64) list the samples found in the mdat.
#pragma once

#include <cstdint>
#include <vector>

#include "engines/repair/reference_clip.h"
#include "engines/repair/sample_splitter.h"

namespace zelvo {

// `samples` in file order; a sample at input offset `o` lies at
// `o - inputStart + outputStart` in the new file.
std::vector<uint8_t> BuildMoov(const ClipTemplate& clip, const std::vector<SplitSample>& samples, uint64_t inputStart,
                               uint64_t outputStart);

}  // namespace zelvo
