// Builds NTFS FILE records attribute by attribute for tests, the way a
// volume lays them out.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engines/ntfs/ntfs_record.h"

namespace zelvo::test {

// FILE records of `recordBytes` bytes numbered `number`.
class RecordBuilder {
 public:
  explicit RecordBuilder(uint32_t recordBytes, uint32_t number, uint16_t flags = kRecordInUse)
      : bytes_(recordBytes, 0) {
    std::memcpy(bytes_.data(), "FILE", 4);
    Put16(0x04, 0x30);  // update sequence offset
    Put16(0x14, 0x48);  // first attribute, after room for 9 update sequence entries
    Put16(0x16, flags);
    Put32(0x1C, recordBytes);  // allocated size
    Put32(0x2C, number);
    end_ = 0x48;
  }
  RecordBuilder& Base(uint32_t baseNumber) {
    Put32(0x20, baseNumber);
    return *this;
  }
  RecordBuilder& Resident(uint32_t type, const std::vector<uint8_t>& content) {
    const uint32_t length = static_cast<uint32_t>((0x18 + content.size() + 7) & ~size_t{7});
    Put32(end_, type);
    Put32(end_ + 4, length);
    Put32(end_ + 0x10, static_cast<uint32_t>(content.size()));
    Put16(end_ + 0x14, 0x18);
    std::memcpy(bytes_.data() + end_ + 0x18, content.data(), content.size());
    end_ += length;
    return *this;
  }
  RecordBuilder& NonResident(uint32_t type, const std::vector<uint8_t>& pairs, uint64_t dataSize,
                             uint8_t nameLength = 0) {
    const uint32_t length = static_cast<uint32_t>((0x40 + pairs.size() + 1 + 7) & ~size_t{7});
    Put32(end_, type);
    Put32(end_ + 4, length);
    bytes_[end_ + 8] = 1;
    bytes_[end_ + 9] = nameLength;
    Put16(end_ + 0x20, 0x40);
    Put64(end_ + 0x30, dataSize);
    std::memcpy(bytes_.data() + end_ + 0x40, pairs.data(), pairs.size());
    end_ += length;
    return *this;
  }
  // Finishes the record and protects each sector end with the update sequence.
  std::vector<uint8_t> Build(uint32_t stride) {
    Put32(end_, kAttrEnd);
    Put32(0x18, end_ + 8);
    const uint32_t count = static_cast<uint32_t>(bytes_.size() / stride);
    Put16(0x06, static_cast<uint16_t>(count + 1));
    Put16(0x30, 0x0707);
    for (uint32_t i = 0; i < count; ++i) {
      const size_t end = size_t{stride} * (i + 1) - 2;
      bytes_[0x32 + 2 * i] = bytes_[end];
      bytes_[0x33 + 2 * i] = bytes_[end + 1];
      bytes_[end] = 0x07;
      bytes_[end + 1] = 0x07;
    }
    return bytes_;
  }

 private:
  void Put16(size_t at, uint16_t v) { std::memcpy(bytes_.data() + at, &v, 2); }
  void Put32(size_t at, uint32_t v) { std::memcpy(bytes_.data() + at, &v, 4); }
  void Put64(size_t at, uint64_t v) { std::memcpy(bytes_.data() + at, &v, 8); }
  std::vector<uint8_t> bytes_;
  uint32_t end_ = 0;
};

// The content of a $FILE_NAME attribute: parent record, sizes, times 0.
std::vector<uint8_t> FileNameContent(uint32_t parent, const std::u16string& name, uint64_t dataSize = 0,
                                     uint8_t nameSpace = 1);

// One $ATTRIBUTE_LIST entry: attribute `type` (unnamed) from `startVcn` on
// is held by record `record`.
std::vector<uint8_t> ListEntry(uint32_t type, uint64_t record, uint64_t startVcn = 0);

// A 512-byte NTFS boot sector.
std::vector<uint8_t> NtfsBootSector(uint16_t bytesPerSector, uint8_t sectorsPerCluster, uint64_t mftCluster,
                                    uint64_t totalSectors);

}  // namespace zelvo::test
