// Where the fields of FAT's on-disk structures lie: the boot sector with its
// BIOS parameter block, and the 32-byte directory entry (short and long-name
// forms). Every parser of these structures reads them through these names.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zelvo::fat_layout {

// --- boot sector -------------------------------------------------------------

inline constexpr size_t kBootSectorBytes = 512;

inline constexpr size_t kBytesPerSector = 11;     // u16
inline constexpr size_t kSectorsPerCluster = 13;  // u8
inline constexpr size_t kReservedSectors = 14;    // u16
inline constexpr size_t kFatCount = 16;           // u8
inline constexpr size_t kRootEntries = 17;        // u16, FAT12/16
inline constexpr size_t kTotalSectors16 = 19;     // u16, 0 when the u32 field holds the count
inline constexpr size_t kFatSectors16 = 22;       // u16, 0 on FAT32
inline constexpr size_t kTotalSectors32 = 32;     // u32
inline constexpr size_t kFatSectors32 = 36;       // u32, FAT32
inline constexpr size_t kRootCluster = 44;        // u32, FAT32
inline constexpr size_t kFat32TypeLabel = 82;     // "FAT32   "
inline constexpr size_t kSignature = 510;         // 0x55 0xAA
inline constexpr uint8_t kSignature0 = 0x55;
inline constexpr uint8_t kSignature1 = 0xAA;

// --- directory entry ---------------------------------------------------------

inline constexpr size_t kDirEntryBytes = 32;
inline constexpr size_t kShortNameBytes = 11;

inline constexpr size_t kName = 0;           // 8 bytes, space padded
inline constexpr size_t kExtension = 8;      // 3 bytes, space padded
inline constexpr size_t kAttributes = 11;    // u8
inline constexpr size_t kCaseFlags = 12;     // u8: the name's case where no long name is kept
inline constexpr uint8_t kLowerBase = 0x08;
inline constexpr uint8_t kLowerExtension = 0x10;
inline constexpr size_t kCreateTenths = 13;  // u8, hundredths of a second (0-199)
inline constexpr size_t kCreateTime = 14;    // u16
inline constexpr size_t kCreateDate = 16;    // u16
inline constexpr size_t kAccessDate = 18;    // u16
inline constexpr size_t kClusterHigh = 20;   // u16, FAT32
inline constexpr size_t kWriteTime = 22;     // u16
inline constexpr size_t kWriteDate = 24;     // u16
inline constexpr size_t kClusterLow = 26;    // u16
inline constexpr size_t kFileSize = 28;      // u32

// First byte of the name.
inline constexpr uint8_t kEndOfDirectory = 0x00;
inline constexpr uint8_t kDeletedMark = 0xE5;
// A name whose first character really is 0xE5 stores 0x05 there.
inline constexpr uint8_t kEscapedE5 = 0x05;

// FAT entry values from which a chain goes no further: the bad-cluster mark
// and the end-of-chain marks above it.
inline constexpr uint32_t kFat12ChainEnd = 0xFF7;
inline constexpr uint32_t kFat16ChainEnd = 0xFFF7;
inline constexpr uint32_t kFat32ChainEnd = 0x0FFFFFF7;

// Attribute bits.
inline constexpr uint8_t kAttrReadOnly = 0x01;
inline constexpr uint8_t kAttrVolumeLabel = 0x08;
inline constexpr uint8_t kAttrDirectory = 0x10;
inline constexpr uint8_t kAttrArchive = 0x20;
inline constexpr uint8_t kAttrLongName = 0x0F;  // the whole byte

// Long-name entry: sequence number at 0, checksum of the short name at 13,
// and 13 UTF-16LE characters at these offsets.
inline constexpr size_t kLongNameSequence = 0;
inline constexpr size_t kLongNameChecksum = 13;
inline constexpr size_t kLongNameCharOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
inline constexpr uint32_t kMaxLongNameParts = 20;  // 20 parts hold a name of 255 characters

}  // namespace zelvo::fat_layout
