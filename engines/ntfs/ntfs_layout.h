// Where the fields of NTFS's on-disk structures lie: the boot sector, the
// FILE record header, the attribute header (resident and non-resident
// forms), the attribute-list entry and the $FILE_NAME content. Every parser
// of these structures reads them through these names.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zelvo::ntfs_layout {

// --- boot sector -------------------------------------------------------------

inline constexpr size_t kOemId = 3;                 // "NTFS    "
inline constexpr size_t kBytesPerSector = 0x0B;     // u16
inline constexpr size_t kSectorsPerCluster = 0x0D;  // u8
inline constexpr size_t kReservedSectors = 0x0E;    // u16, always 0
inline constexpr size_t kTotalSectors = 0x28;       // u64
inline constexpr size_t kMftCluster = 0x30;         // u64
inline constexpr size_t kMftMirrorCluster = 0x38;   // u64: $MFTMirr, copies of records 0-3
inline constexpr size_t kBootFieldsBytes = 0x40;    // through the MFT mirror and record size fields

// --- FILE record header ------------------------------------------------------

inline constexpr size_t kUpdateSequenceArrayOffset = 0x04;  // u16
inline constexpr size_t kUpdateSequenceCount = 0x06;        // u16, entries plus one
inline constexpr size_t kFirstAttribute = 0x14;             // u16
inline constexpr size_t kRecordFlags = 0x16;                // u16
inline constexpr size_t kBytesInUse = 0x18;                 // u32
inline constexpr size_t kBytesAllocated = 0x1C;             // u32
inline constexpr size_t kBaseRecord = 0x20;                 // 48-bit record number + 16-bit sequence
inline constexpr size_t kOwnNumber = 0x2C;                  // u32
inline constexpr size_t kFileRecordHeaderBytes = 0x30;
// Where the update sequence array starts when the header does not say: the
// sequence number, then one entry per sector.
inline constexpr size_t kDefaultUpdateSequenceArray = 0x30;

// --- attribute header --------------------------------------------------------

inline constexpr size_t kAttrType = 0x00;         // u32
inline constexpr size_t kAttrLength = 0x04;       // u32
inline constexpr size_t kAttrNonResident = 0x08;  // u8
inline constexpr size_t kAttrNameLength = 0x09;   // u8, UTF-16 units
inline constexpr size_t kAttributeHeaderBytes = 0x10;
// Resident form.
inline constexpr size_t kContentLength = 0x10;  // u32
inline constexpr size_t kContentOffset = 0x14;  // u16
inline constexpr size_t kResidentHeaderBytes = 0x18;
// Non-resident form.
inline constexpr size_t kStartingVcn = 0x10;         // u64
inline constexpr size_t kMappingPairsOffset = 0x20;  // u16
inline constexpr size_t kAllocatedSize = 0x28;       // u64
inline constexpr size_t kDataSize = 0x30;            // u64
inline constexpr size_t kNonResidentHeaderBytes = 0x40;

// --- attribute-list entry ----------------------------------------------------

inline constexpr size_t kListEntryType = 0x00;        // u32
inline constexpr size_t kListEntryLength = 0x04;      // u16
inline constexpr size_t kListEntryNameLength = 0x06;  // u8
inline constexpr size_t kListEntryRecord = 0x10;      // 48-bit record number
inline constexpr size_t kListEntryMinBytes = 0x1A;

// --- $FILE_NAME content ------------------------------------------------------

inline constexpr size_t kFileNameParent = 0x00;      // 48-bit reference
inline constexpr size_t kFileNameCreated = 0x08;     // u64 FILETIME
inline constexpr size_t kFileNameModified = 0x10;    // u64 FILETIME
inline constexpr size_t kFileNameAccessed = 0x20;    // u64 FILETIME
inline constexpr size_t kFileNameDataSize = 0x30;    // u64
inline constexpr size_t kFileNameLength = 0x40;      // u8, UTF-16 units
inline constexpr size_t kFileNameSpace = 0x41;       // u8
inline constexpr size_t kFileNameFixedBytes = 0x42;  // content bytes before the name

}  // namespace zelvo::ntfs_layout
