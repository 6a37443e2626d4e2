// Which file system a volume holds, judged from its first 16 KiB.
#pragma once

#include <string_view>

#include "engines/api/fs_structure.h"

namespace zelvo {

// Bytes read at the start of a volume to recognise its file system.
inline constexpr size_t kVolumeHeadBytes = 16384;

enum class FileSystemKind { kNone, kNtfs, kFat, kExt, kExfat };

// NTFS, then exFAT, then FAT, then EXT2/3/4, else none; `head` starts at the boot
// sector and normally holds kVolumeHeadBytes (shorter heads are read only
// as far as they go).
FileSystemKind DetectFileSystem(ByteSpan head);

// The EXT2/3/4 superblock test on the superblock at byte 1024 of `head`.
bool IsExtSuperblock(ByteSpan head);

// A name for messages: "NTFS", "exFAT", "FAT12", "FAT16", "FAT32", "EXT" or "none".
// A FAT volume is FAT32 when its boot sector has the FAT32 layout (16-bit
// FAT size 0), else FAT12 or FAT16 by its cluster count.
std::string_view FileSystemName(FileSystemKind kind, ByteSpan head);

// A name for media lists: as FileSystemName, but EXT told as "ext2", "ext3"
// or "ext4" by the features its superblock states, and "" for none.
std::string_view VolumeTypeName(FileSystemKind kind, ByteSpan head);

}  // namespace zelvo
