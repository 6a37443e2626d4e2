/*
 * Fills zeroed buffers with the parts of NTFS structures that tests need, each field at its fixed
 * on-disk offset. Fields copied with memcpy take the host's byte order, which matches the
 * little-endian disk format on little-endian machines.
 */
#include "tests/support/ntfs_record_builder.h"

namespace zelvo::test {

std::vector<uint8_t> FileNameContent(uint32_t parent, const std::u16string& name, uint64_t dataSize,
                                     uint8_t nameSpace) {
  // The fixed part is 0x42 bytes and each UTF-16 unit adds two, so a three-unit name gives 72
  // bytes.
  std::vector<uint8_t> content(0x42 + 2 * name.size(), 0);
  std::memcpy(content.data(), &parent, 4);
  std::memcpy(content.data() + 0x30, &dataSize, 8);
  content[0x40] = static_cast<uint8_t>(name.size());
  content[0x41] = nameSpace;
  for (size_t i = 0; i < name.size(); ++i) {
    content[0x42 + 2 * i] = static_cast<uint8_t>(name[i] & 0xFF);
    content[0x43 + 2 * i] = static_cast<uint8_t>(name[i] >> 8);
  }
  return content;
}

std::vector<uint8_t> NtfsBootSector(uint16_t bytesPerSector, uint8_t sectorsPerCluster, uint64_t mftCluster,
                                    uint64_t totalSectors) {
  std::vector<uint8_t> boot(512, 0);
  const uint8_t jump[] = {0xEB, 0x52, 0x90};
  std::memcpy(boot.data(), jump, 3);
  std::memcpy(boot.data() + 3, "NTFS    ", 8);
  std::memcpy(boot.data() + 0x0B, &bytesPerSector, 2);
  boot[0x0D] = sectorsPerCluster;
  boot[0x15] = 0xF8;
  std::memcpy(boot.data() + 0x28, &totalSectors, 8);
  std::memcpy(boot.data() + 0x30, &mftCluster, 8);
  // Read as a signed byte this is -10, which means 2^10 bytes instead of a count of clusters.
  boot[0x40] = 0xF6;  // 1024-byte records
  boot[0x44] = 1;
  boot[0x1FE] = 0x55;
  boot[0x1FF] = 0xAA;
  return boot;
}

std::vector<uint8_t> ListEntry(uint32_t type, uint64_t record, uint64_t startVcn) {
  std::vector<uint8_t> entry(0x20, 0);
  std::memcpy(entry.data(), &type, 4);
  entry[4] = 0x20;
  // The record number is 48 bits wide, split 32 and 16: 0x100000005 gives low 5 and high 1. The
  // sequence number after it stays 0.
  const uint32_t low = static_cast<uint32_t>(record);
  const uint16_t high = static_cast<uint16_t>(record >> 32);
  std::memcpy(entry.data() + 8, &startVcn, 8);
  std::memcpy(entry.data() + 0x10, &low, 4);
  std::memcpy(entry.data() + 0x14, &high, 2);
  return entry;
}

}  // namespace zelvo::test
