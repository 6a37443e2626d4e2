// A readable medium: an image file, a block device, or (in tests and fuzzers)
// a buffer in memory. Nothing behind this interface ever writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace zelvo {

class IMedium {
 public:
  virtual ~IMedium() = default;

  // Reads up to `length` bytes at byte `offset`. `received` is the number of
  // bytes that arrived; a read at or past the end returns 0 with received 0.
  // Errors are result codes (error_codes.h).
  virtual int32_t ReadAt(uint64_t offset, void* buffer, size_t length, size_t& received) = 0;

  virtual uint64_t SizeBytes() const = 0;
  // The device's logical sector size; 512 for image files and buffers.
  virtual uint32_t LogicalSectorSize() const = 0;
  virtual bool IsBlockDevice() const = 0;
  // Where the medium came from, for messages.
  virtual const std::string& Name() const = 0;
};

using MediumPtr = std::shared_ptr<IMedium>;

// Opens a file or block device read-only (the only way media are opened).
int32_t OpenMediumReadOnly(const std::filesystem::path& path, MediumPtr& out);

// Heads and sectors per track that a block device reports (read-only
// query); an error when it reports none, as loop and virtual disks do.
int32_t QueryBlockDeviceGeometry(const std::filesystem::path& path, uint32_t& heads, uint32_t& sectorsPerTrack);

// A medium backed by bytes held in memory.
class MemoryMedium final : public IMedium {
 public:
  explicit MemoryMedium(std::vector<uint8_t> bytes, std::string name = "memory",
                        uint32_t logicalSectorSize = 512);
  int32_t ReadAt(uint64_t offset, void* buffer, size_t length, size_t& received) override;
  uint64_t SizeBytes() const override { return bytes_.size(); }
  uint32_t LogicalSectorSize() const override { return sectorSize_; }
  bool IsBlockDevice() const override { return false; }
  const std::string& Name() const override { return name_; }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  std::string name_;
  uint32_t sectorSize_;
};

}  // namespace zelvo
