#include "tests/support/ntfs_record_builder.h"

namespace zelvo::test {

std::vector<uint8_t> FileNameContent(uint32_t parent, const std::u16string& name, uint64_t dataSize,
                                     uint8_t nameSpace) {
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

}  // namespace zelvo::test
