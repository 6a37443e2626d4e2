/*
 * Turns an open medium into reads addressed by sector, and writes whole buffers to a file
 * descriptor. The open functions fill a CSectorSource with the medium, its sector size and a
 * sector count, which ReadSectors then uses as the limit of a request. ReadSectors checks the
 * range and hands the bytes to ReadBytesChunked, which loops over the medium. WriteChunked works
 * without a source. Failures come back as codes, with the amount already transferred in an output
 * parameter.
 */
#include "storage/sector_source.h"

#include <unistd.h>

#include <cerrno>

#include "storage/disk_table.h"
#include "storage/error_codes.h"

namespace zelvo {

int32_t OpenDiskSource(CSectorSource& source, uint32_t diskNumber) {
  // Closing first means that a failed open leaves the source closed instead of still on its former
  // medium.
  source.Close();
  std::filesystem::path device;
  if (const int32_t error = DiskDevicePath(diskNumber, device); error != kSuccess) return error;
  MediumPtr medium;
  if (const int32_t error = OpenMediumReadOnly(device, medium); error != kSuccess) return error;
  OpenDiskMediumSource(source, std::move(medium));
  return kSuccess;
}

void OpenDiskMediumSource(CSectorSource& source, MediumPtr medium) {
  source.bytesPerSector = medium && medium->LogicalSectorSize() ? medium->LogicalSectorSize() : 512;
  // The size has to be read before the move below empties `medium`. A null medium gives a count of
  // 0.
  source.totalSectors = medium ? medium->SizeBytes() / source.bytesPerSector : 0;
  source.medium = std::move(medium);
}

int32_t OpenImageSource(CSectorSource& source, const std::filesystem::path& path) {
  source.Close();
  MediumPtr medium;
  if (const int32_t error = OpenMediumReadOnly(path, medium); error != kSuccess) return error;
  OpenMediumSource(source, std::move(medium));
  return kSuccess;
}

void OpenMediumSource(CSectorSource& source, MediumPtr medium) {
  source.bytesPerSector = kImageSectorBytes;
  source.totalSectors = medium ? medium->SizeBytes() / kImageSectorBytes : 0;
  source.medium = std::move(medium);
}

int32_t ReadBytesChunked(IMedium& medium, uint64_t offset, void* buffer, size_t length, size_t& received) {
  received = 0;
  auto* out = static_cast<uint8_t*>(buffer);
  while (received < length) {
    // With full reads, 150000 bytes are fetched as 65536, 65536 and 18928. A shorter read only
    // moves the next offset by what arrived.
    const size_t want = length - received < kReadPieceBytes ? length - received : kReadPieceBytes;
    size_t got = 0;
    const int32_t error = medium.ReadAt(offset + received, out + received, want, got);
    received += got;
    // The medium's own reason (a bad sector, a device gone, a timeout) is
    // kept; a piece that brought nothing is a short read.
    if (error != kSuccess) return error;
    if (got == 0) return kErrorReadFault;
  }
  return kSuccess;
}

int32_t ReadSectors(CSectorSource& source, int32_t count, uint64_t firstSector, uint32_t sectorSize,
                    void* buffer, uint32_t& sectorsRead) {
  sectorsRead = 0;
  if (!source.IsOpen()) return kErrorInvalidHandle;
  // The count is sign-extended, as callers may pass a negative one by mistake;
  // such a range can never be read.
  const int64_t signedCount = count;
  if (signedCount < 0 || sectorSize == 0) return kErrorInvalidParameter;
  const uint64_t end = firstSector + static_cast<uint64_t>(signedCount);
  // The first test catches a sum that wrapped past 64 bits. `end` is exclusive, so with 100
  // sectors a read of one sector at 99 passes.
  if (end < firstSector || end > source.totalSectors) return kErrorInvalidParameter;
  if (count == 0) return kSuccess;
  // Sector 2^55 times 512 is 2^64, which would wrap to offset 0 in 64 bits and read the wrong
  // place.
  const unsigned __int128 byteOffset = static_cast<unsigned __int128>(firstSector) * sectorSize;
  if (byteOffset > UINT64_MAX) return kErrorInvalidParameter;
  const size_t length = static_cast<size_t>(count) * sectorSize;
  size_t received = 0;
  const int32_t result =
      ReadBytesChunked(*source.medium, static_cast<uint64_t>(byteOffset), buffer, length, received);
  sectorsRead = static_cast<uint32_t>(received / sectorSize);
  return result;
}

int32_t WriteChunked(int fd, const void* data, size_t unitSize, size_t units, size_t& unitsWritten) {
  unitsWritten = 0;
  if (unitSize == 0) return kSuccess;
  const auto* in = static_cast<const uint8_t*>(data);
  const size_t total = unitSize * units;
  size_t done = 0;
  while (done < total) {
    const ssize_t put = ::write(fd, in + done, total - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      // After 1300 bytes in units of 512 this reports 2, although 276 bytes of the third unit are
      // already written.
      unitsWritten = done / unitSize;
      // A write that returns 0 sets no errno, so it gets a code of its own.
      return put < 0 ? LastError() : kErrorDiskFull;
    }
    done += static_cast<size_t>(put);
  }
  unitsWritten = units;
  return kSuccess;
}

}  // namespace zelvo
