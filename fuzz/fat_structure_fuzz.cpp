// Runs every structure test and the file-system detection over arbitrary
// bytes held in a buffer of exactly their length, so that any read past the
// span is caught.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engines/api/file_system_detect.h"
#include "engines/api/fs_structure.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  const zelvo::ByteSpan all(bytes);
  zelvo::IsNtfsBootSector(all);
  zelvo::IsBitLockerVolume(all);
  zelvo::IsFatBootSector(all);
  zelvo::FatClusterCount(all);
  const zelvo::FileSystemKind kind = zelvo::DetectFileSystem(all);
  zelvo::FileSystemName(kind, all);
  zelvo::IsFatDirectoryBlock(all);
  for (size_t at = 0; at < size; at += 32) {
    const zelvo::ByteSpan rest = all.subspan(at);
    zelvo::FileTime t = 0;
    zelvo::FatCreateTimeToFileTime(rest, t);
    zelvo::FatAccessDateToFileTime(rest, t);
    zelvo::FatWriteTimeToFileTime(rest, t);
    zelvo::ShortNameHasInvalidChar(rest);
    zelvo::IsPlausibleDirEntry(rest);
    zelvo::IsDirectoryClusterStart(rest);
    if (rest.size() >= 11) zelvo::LongNameChecksum(rest.data());
  }
  return 0;
}
