// Reading one contiguous run of sectors back as a file's bytes: the data of
// a carved file is the run that starts at its header sector.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "storage/sector_source.h"

namespace zelvo {

// Receives each piece of the run; `done` counts the bytes handed over so far,
// this piece included. A nonzero answer stops the copy with that value.
using RunSink = std::function<int32_t(const uint8_t* data, size_t bytes, uint64_t done)>;

// Reads the `length` bytes that start at `firstSector` in pieces of at most
// 64 KiB and hands each to `sink`, the last one cut to the bytes still
// missing. Nothing past the end of the medium is asked for: a run that
// reaches past it delivers what exists and then ends with 30, as does a read
// that yields no sector; another read error ends it with that error after
// the sectors that arrived were handed over.
int32_t ReadContiguousRun(CSectorSource& source, uint64_t firstSector, uint32_t sectorSize, uint64_t length,
                          const RunSink& sink);

}  // namespace zelvo
