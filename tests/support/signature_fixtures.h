// Small hand-built inputs for the signature tests: byte helpers, a stored
// zip writer and sources over bytes in memory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "storage/sector_source.h"

namespace zelvo::test {

std::vector<uint8_t> Bytes(std::string_view text);
// Copies `bytes` into `buffer` at `offset`, growing it when needed.
void Put(std::vector<uint8_t>& buffer, size_t offset, const std::vector<uint8_t>& bytes);
void PutLe16(std::vector<uint8_t>& buffer, size_t offset, uint16_t value);
void PutLe32(std::vector<uint8_t>& buffer, size_t offset, uint32_t value);
void PutBe32(std::vector<uint8_t>& buffer, size_t offset, uint32_t value);

// A source over `bytes` counted in 512-byte sectors (a partial last sector
// is dropped, as for an image).
std::unique_ptr<CSectorSource> SourceOver(std::vector<uint8_t> bytes);

// A zip archive with the entries stored uncompressed, in order.
std::vector<uint8_t> MakeZip(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& entries);

// Rounds `bytes` up to a whole number of `sectorSize` sectors with zeros.
void PadToSector(std::vector<uint8_t>& bytes, size_t sectorSize = 512);

}  // namespace zelvo::test
