// An open medium read in whole sectors at 64-bit sector numbers. Every engine
// reads through one of these; a source never writes.
#pragma once

#include <cstdint>
#include <filesystem>

#include "storage/medium.h"

namespace zelvo {

// Largest piece handed to the platform in one read.
inline constexpr uint32_t kReadPieceBytes = 65536;
// Image files are always measured in 512-byte sectors.
inline constexpr uint32_t kImageSectorBytes = 512;

struct CSectorSource {
  MediumPtr medium;            // null when closed
  uint64_t totalSectors = 0;   // upper bound of every read, in the unit chosen at open
  uint32_t bytesPerSector = 512;  // the medium's own sector size (geometry)

  bool IsOpen() const { return medium != nullptr; }
  void Close() {
    medium.reset();
    totalSectors = 0;
  }
};

// Opens disk `diskNumber` of the platform's disk table; totalSectors is
// the device length / its logical sector size.
int32_t OpenDiskSource(CSectorSource& source, uint32_t diskNumber);

// Opens an image file (or any readable file or device path) and counts it in
// 512-byte sectors, dropping a partial last sector.
int32_t OpenImageSource(CSectorSource& source, const std::filesystem::path& path);

// Uses an already open medium, counted in 512-byte sectors like an image.
void OpenMediumSource(CSectorSource& source, MediumPtr medium);
// Uses an already open disk medium, counted in its own logical sectors.
void OpenDiskMediumSource(CSectorSource& source, MediumPtr medium);

// Reads `count` sectors of `sectorSize` bytes starting at `firstSector`.
// Returns 87 without reading when the range passes totalSectors, the
// medium's error when a piece fails, 30 when a piece returns nothing; `sectorsRead` is the number of whole
// sectors that arrived (also on 30).
int32_t ReadSectors(CSectorSource& source, int32_t count, uint64_t firstSector, uint32_t sectorSize,
                    void* buffer, uint32_t& sectorsRead);

// Whole-buffer read of `length` bytes at a byte offset in 64 KiB pieces;
// with the bytes that arrived: the medium's error when a piece fails, 30
// when one is empty.
int32_t ReadBytesChunked(IMedium& medium, uint64_t offset, void* buffer, size_t length, size_t& received);

// Writes `units` units of `unitSize` bytes to a file descriptor, retrying
// partial writes; the error of a failed or empty write, with the whole units
// written so far.
int32_t WriteChunked(int fd, const void* data, size_t unitSize, size_t units, size_t& unitsWritten);

}  // namespace zelvo
