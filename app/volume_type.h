// What a volume holds, named as the engines recognise it, for the media
// lists of both faces.
#pragma once

#include <cstdint>
#include <string>

#include "storage/medium.h"
#include "storage/device_facts.h"
#include "storage/volume_catalog.h"

namespace zelvo::app {

// The file system of the volume at byte `firstByte` of `medium`, `lengthBytes`
// long, by the engines' own recognition: "FAT12", "FAT16", "FAT32", "exFAT",
// "NTFS", "ext2", "ext3", "ext4"; empty when they recognise none or its head
// cannot be read.
std::string RecognisedFileSystem(IMedium& medium, uint64_t firstByte, uint64_t lengthBytes);

// A catalogue entry's file system: the engines' recognition where its device
// opens for reading, else the catalogue's own name (the system's probe or
// the mount); empty when neither knows.
std::string VolumeFileSystem(const VolumeEntry& entry);

}  // namespace zelvo::app
