// Stateless tests that recognise file-system structures in raw bytes, and
// the decoding of FAT time stamps. Every test takes the bytes it reads with
// their length and never reads past them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "engines/api/found_file_record.h"
#include "engines/fat/fat_layout.h"

namespace zelvo {

using ByteSpan = std::span<const uint8_t>;

using fat_layout::kBootSectorBytes;
using fat_layout::kDirEntryBytes;
// What the engines read of a volume's start to find its boot sector.
inline constexpr size_t kBootReadBytes = 4096;

// Boot sectors (the first 512 bytes of a volume; shorter spans are never accepted).
bool IsNtfsBootSector(ByteSpan sector);
bool IsBitLockerVolume(ByteSpan sector);
bool IsFat16BootSector(ByteSpan sector);  // FAT12 and FAT16
bool IsFat32BootSector(ByteSpan sector);
bool IsFatBootSector(ByteSpan sector);

// Data clusters a FAT boot sector describes: (total - root directory sectors
// - FATs - reserved) / sectors per cluster. -1 when the sector is shorter than
// 512 bytes, bytes per sector is 0 or no multiple of 512, sectors per cluster
// is 0, or the areas before the data would not fit in the volume.
int64_t FatClusterCount(ByteSpan sector);

// The bytes-per-sector field of a FAT or an NTFS boot sector (both keep it
// in the same place); 0 when the sector is too short.
uint32_t BootBytesPerSector(ByteSpan sector);

// The FAT kind of the published format's cluster-count limits.
inline constexpr int64_t kFat12ClusterLimit = 4085;
inline constexpr int64_t kFat16ClusterLimit = 65525;
inline constexpr int64_t kFat32ClusterLimit = 0x0FFFFFF0;

// FAT time stamps of a 32-byte directory entry, as FILETIME without any
// time-zone conversion. Each returns false (and leaves 0) when a field is out
// of range.
bool FatCreateTimeToFileTime(ByteSpan entry, FileTime& out);
bool FatAccessDateToFileTime(ByteSpan entry, FileTime& out);
bool FatWriteTimeToFileTime(ByteSpan entry, FileTime& out);

// Calendar fields to FILETIME; false when a field is out of range.
bool CalendarToFileTime(int year, int month, int day, int hour, int minute, int second,
                        int millisecond, FileTime& out);

bool ShortNameHasInvalidChar(ByteSpan entry);
// `entryAndRest` starts at the entry; the entry that follows, when it lies
// inside the span, takes part in the test.
bool IsPlausibleDirEntry(ByteSpan entryAndRest);
uint8_t LongNameChecksum(const uint8_t shortName[11]);
bool IsFatDirectoryBlock(ByteSpan block);
// `entries` starts at the first of the two consecutive entries.
bool IsDirectoryClusterStart(ByteSpan entries);

}  // namespace zelvo
