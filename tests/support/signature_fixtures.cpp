/*
 * Builds test inputs as byte vectors. The integer writers split a value into bytes and hand them
 * to Put, and MakeZip assembles an archive from these helpers by appending each piece at the
 * buffer's current size. SourceOver moves finished bytes into a memory medium and opens a sector
 * source on it.
 */
#include "tests/support/signature_fixtures.h"

#include <algorithm>
#include <cstring>

#include "storage/medium.h"

namespace zelvo::test {

std::vector<uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Overwrites in place and fills any hole with zeros: two bytes put at offset 6 of a 4-byte buffer
// make it 8 bytes long, with bytes 4 and 5 zero.
void Put(std::vector<uint8_t>& buffer, size_t offset, const std::vector<uint8_t>& bytes) {
  if (buffer.size() < offset + bytes.size()) buffer.resize(offset + bytes.size(), 0);
  std::copy(bytes.begin(), bytes.end(), buffer.begin() + static_cast<std::ptrdiff_t>(offset));
}

void PutLe16(std::vector<uint8_t>& buffer, size_t offset, uint16_t value) {
  // Shifting makes the result independent of the host's byte order: 0x1234 is stored as 34 12.
  Put(buffer, offset, {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)});
}

void PutLe32(std::vector<uint8_t>& buffer, size_t offset, uint32_t value) {
  Put(buffer, offset,
      {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
       static_cast<uint8_t>(value >> 24)});
}

void PutBe32(std::vector<uint8_t>& buffer, size_t offset, uint32_t value) {
  Put(buffer, offset,
      {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 8),
       static_cast<uint8_t>(value)});
}

std::unique_ptr<CSectorSource> SourceOver(std::vector<uint8_t> bytes) {
  auto source = std::make_unique<CSectorSource>();
  OpenMediumSource(*source, std::make_shared<MemoryMedium>(std::move(bytes)));
  return source;
}

namespace {

// Computes the CRC-32 that zip uses, bit by bit without a table. Empty data gives 0.
uint32_t Crc32(const std::vector<uint8_t>& data) {
  uint32_t crc = 0xFFFFFFFFu;
  for (uint8_t byte : data) {
    crc ^= byte;
    // The subtraction yields all ones when the low bit is set and zero otherwise, so the
    // polynomial is applied without a branch.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

}  // namespace

// Central directory records are gathered apart because they must follow all the entries. One entry
// "a" with 3 data bytes takes 34 bytes, its central record 47 and the end record 22, 103 in total.
std::vector<uint8_t> MakeZip(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& entries) {
  std::vector<uint8_t> zip;
  std::vector<uint8_t> central;
  for (const auto& [name, data] : entries) {
    // Taken before anything is appended, since the central record must point at this entry's local
    // header.
    const uint32_t offset = static_cast<uint32_t>(zip.size());
    const uint32_t crc = Crc32(data);
    std::vector<uint8_t> local(30, 0);
    PutLe32(local, 0, 0x04034B50);
    PutLe16(local, 4, 10);
    PutLe32(local, 14, crc);
    // Both size fields get the same value because the data is stored; the method field stays 0.
    PutLe32(local, 18, static_cast<uint32_t>(data.size()));
    PutLe32(local, 22, static_cast<uint32_t>(data.size()));
    PutLe16(local, 26, static_cast<uint16_t>(name.size()));
    Put(zip, zip.size(), local);
    Put(zip, zip.size(), Bytes(name));
    Put(zip, zip.size(), data);
    std::vector<uint8_t> header(46, 0);
    PutLe32(header, 0, 0x02014B50);
    PutLe16(header, 4, 20);
    PutLe16(header, 6, 10);
    PutLe32(header, 16, crc);
    PutLe32(header, 20, static_cast<uint32_t>(data.size()));
    PutLe32(header, 24, static_cast<uint32_t>(data.size()));
    PutLe16(header, 28, static_cast<uint16_t>(name.size()));
    PutLe32(header, 42, offset);
    Put(central, central.size(), header);
    Put(central, central.size(), Bytes(name));
  }
  // Must be read before the directory is appended, as the end record needs its start.
  const uint32_t centralOffset = static_cast<uint32_t>(zip.size());
  Put(zip, zip.size(), central);
  std::vector<uint8_t> end(22, 0);
  PutLe32(end, 0, 0x06054B50);
  PutLe16(end, 8, static_cast<uint16_t>(entries.size()));
  PutLe16(end, 10, static_cast<uint16_t>(entries.size()));
  PutLe32(end, 12, static_cast<uint32_t>(central.size()));
  PutLe32(end, 16, centralOffset);
  Put(zip, zip.size(), end);
  return zip;
}

void PadToSector(std::vector<uint8_t>& bytes, size_t sectorSize) {
  // 513 bytes become 1024, while 512 and 0 stay as they are. `sectorSize` must not be 0.
  bytes.resize((bytes.size() + sectorSize - 1) / sectorSize * sectorSize, 0);
}

}  // namespace zelvo::test
