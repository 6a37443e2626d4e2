// The answers of the Windows disk queries, read from their bytes: the
// partition layout (IOCTL_DISK_GET_DRIVE_LAYOUT_EX, DRIVE_LAYOUT_INFORMATION_EX)
// and a volume's extents (IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS,
// VOLUME_DISK_EXTENTS), as the 64-bit structures lay them out. Plain parsing
// with bounds checks, built on every platform so that recorded answers can
// be tested anywhere.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zelvo {

inline constexpr uint32_t kLayoutStyleMbr = 0;
inline constexpr uint32_t kLayoutStyleGpt = 1;
inline constexpr uint32_t kLayoutStyleRaw = 2;

// Sizes and offsets of the structures (checked against the Windows headers
// in the Windows build).
inline constexpr size_t kDriveLayoutHeaderBytes = 48;   // up to PartitionEntry[0]
inline constexpr size_t kPartitionInformationBytes = 144;
inline constexpr size_t kDiskExtentsHeaderBytes = 8;    // up to Extents[0]
inline constexpr size_t kDiskExtentBytes = 24;

struct LayoutPartition {
  uint32_t number = 0;         // PartitionNumber; 0 for unused MBR slots and containers
  uint64_t startingOffset = 0; // bytes
  uint64_t length = 0;         // bytes
  uint8_t mbrType = 0;         // MBR partition type; 0 on GPT
  std::string gptType;         // GPT type GUID as text, upper case; empty on MBR
  std::string name;            // GPT partition name (UTF-8)
  bool extended = false;       // an MBR extended container (types 0x05, 0x0F, 0x85)
};

struct DriveLayout {
  uint32_t style = kLayoutStyleRaw;
  uint32_t mbrSignature = 0;
  std::string gptDiskId;
  std::vector<LayoutPartition> partitions;  // in entry order, empty slots left out
};

// std::nullopt when the bytes are too short for the count they state or the
// style is unknown.
std::optional<DriveLayout> ParseDriveLayout(const std::vector<uint8_t>& bytes);

struct DiskExtent {
  uint32_t diskNumber = 0;
  uint64_t startingOffset = 0;
  uint64_t length = 0;
};
std::optional<std::vector<DiskExtent>> ParseVolumeDiskExtents(const std::vector<uint8_t>& bytes);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" from the 16 bytes of a GUID.
std::string GuidText(const uint8_t* bytes);

}  // namespace zelvo
