/*
 * Turns the raw bytes of the two Windows disk queries into plain structures, assembling each
 * number from little-endian bytes so that neither host alignment nor byte order matters. Both
 * parsers follow one order: check the header, check the stated count against the bytes left, then
 * walk the entries at fixed offsets. The loops rely on those checks and make no further ones, so a
 * new field must stay inside the entry size.
 */
#include "storage/platform/win32_layout.h"

#include <cstdio>

namespace zelvo {
namespace {

uint32_t Le32(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
         static_cast<uint32_t>(at[3]) << 24;
}
uint64_t Le64(const uint8_t* at) { return Le32(at) | static_cast<uint64_t>(Le32(at + 4)) << 32; }

// Offsets inside PARTITION_INFORMATION_EX.
constexpr size_t kStartingOffset = 8;
constexpr size_t kPartitionLength = 16;
constexpr size_t kPartitionNumber = 24;
constexpr size_t kStyleUnion = 32;  // PARTITION_INFORMATION_MBR or _GPT
// The name follows the type GUID, the partition GUID (16 bytes each) and 8 bytes of attributes.
// Its 36 two-byte units end at 144, exactly the entry size.
constexpr size_t kGptName = kStyleUnion + 40;
constexpr size_t kGptNameUnits = 36;

// Converts UTF-16LE to UTF-8, stopping at a zero unit or after 36 units, since a full-length name
// has no terminator. U+00E9 becomes the bytes C3 A9, and a surrogate pair becomes two replacement
// characters.
std::string NameText(const uint8_t* at) {
  std::string text;
  for (size_t i = 0; i < kGptNameUnits; ++i) {
    const uint32_t unit = at[2 * i] | (at[2 * i + 1] << 8);
    if (unit == 0) break;
    // Names are plain text; anything outside the basic plane's non-surrogate
    // range is shown as U+FFFD.
    const uint32_t code = unit >= 0xD800 && unit <= 0xDFFF ? 0xFFFD : unit;
    if (code < 0x80) {
      text += static_cast<char>(code);
    } else if (code < 0x800) {
      text += static_cast<char>(0xC0 | (code >> 6));
      text += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      text += static_cast<char>(0xE0 | (code >> 12));
      text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return text;
}

bool IsExtendedType(uint8_t type) { return type == 0x05 || type == 0x0F || type == 0x85; }

}  // namespace

std::string GuidText(const uint8_t* b) {
  char text[40];
  // The first three fields are stored little-endian and the last eight bytes in reading order, so
  // a GUID starting with bytes 28 73 2A C1 prints as C12A7328. The 38 characters and terminator
  // fit the buffer.
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", Le32(b),
                b[4] | (b[5] << 8), b[6] | (b[7] << 8), b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return text;
}

std::optional<DriveLayout> ParseDriveLayout(const std::vector<uint8_t>& bytes) {
  if (bytes.size() < kDriveLayoutHeaderBytes) return std::nullopt;
  DriveLayout layout;
  layout.style = Le32(bytes.data());
  const uint32_t count = Le32(bytes.data() + 4);
  if (layout.style > kLayoutStyleRaw) return std::nullopt;
  // Dividing the space left avoids the overflow that multiplying a huge count could cause. 624
  // bytes, for instance, allow at most (624 - 48) / 144 = 4 entries.
  if (count > (bytes.size() - kDriveLayoutHeaderBytes) / kPartitionInformationBytes) return std::nullopt;
  if (layout.style == kLayoutStyleMbr) layout.mbrSignature = Le32(bytes.data() + 8);
  if (layout.style == kLayoutStyleGpt) layout.gptDiskId = GuidText(bytes.data() + 8);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* at = bytes.data() + kDriveLayoutHeaderBytes + size_t{i} * kPartitionInformationBytes;
    LayoutPartition part;
    part.startingOffset = Le64(at + kStartingOffset);
    part.length = Le64(at + kPartitionLength);
    part.number = Le32(at + kPartitionNumber);
    // The entry's own style, not the header's, decides how its union is read.
    if (Le32(at) == kLayoutStyleGpt) {
      part.gptType = GuidText(at + kStyleUnion);
      part.name = NameText(at + kGptName);
    } else {
      part.mbrType = at[kStyleUnion];
      part.extended = IsExtendedType(part.mbrType);
    }
    // An MBR layout lists its four slots (and each logical drive's pair)
    // whether used or not: an unused slot has type 0 and no length.
    if (part.length == 0 || (Le32(at) == kLayoutStyleMbr && part.mbrType == 0)) continue;
    layout.partitions.push_back(std::move(part));
  }
  return layout;
}

std::optional<std::vector<DiskExtent>> ParseVolumeDiskExtents(const std::vector<uint8_t>& bytes) {
  if (bytes.size() < kDiskExtentsHeaderBytes) return std::nullopt;
  const uint32_t count = Le32(bytes.data());
  if (count > (bytes.size() - kDiskExtentsHeaderBytes) / kDiskExtentBytes) return std::nullopt;
  std::vector<DiskExtent> extents;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* at = bytes.data() + kDiskExtentsHeaderBytes + size_t{i} * kDiskExtentBytes;
    // Four bytes of padding follow the disk number, because the 64-bit offset is aligned to 8.
    extents.push_back({Le32(at), Le64(at + 8), Le64(at + 16)});
  }
  return extents;
}

}  // namespace zelvo
