// The deep FAT engine: rebuilds FAT directory trees from directory sectors
// met during a sector-by-sector sweep, without trusting the boot sector or
// the FAT. The volume layout (sectors per cluster, where cluster 2 lies) is
// inferred from the "." entries of the directories it meets.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engines/api/found_file_record.h"
#include "engines/api/recovery_engine.h"
#include "storage/sector_source.h"

namespace zelvo {

class CScanResultStore;

// Sectors per cluster and where cluster 2 lies; absolute sector of cluster c:
// partitionStart + dataStart + (c - 2) * sectorsPerCluster, and cluster 0 is
// the FAT12/16 root area 32 sectors before cluster 2.
struct FatGeometry {
  uint32_t sectorsPerCluster = 0;
  uint32_t dataStart = 0;  // sectors from the partition start to cluster 2
  uint64_t partitionStart = 0;

  uint64_t ClusterSector(uint32_t cluster) const;
  bool operator==(const FatGeometry&) const = default;
};

// The cluster written in a "." entry and the absolute sector it was found at.
struct DirectoryAnchor {
  uint32_t cluster = 0;
  uint64_t sector = 0;
};

// Infers a geometry from two anchors of the same volume; nullopt when the
// pair does not fit one power-of-two cluster size up to 128 sectors or puts
// cluster 2 before the partition start.
std::optional<FatGeometry> InferGeometry(const DirectoryAnchor& a, const DirectoryAnchor& b,
                                         uint64_t partitionStart);

class CProfessionalFatRecovery : public IFileRecoveryParse {
 public:
  CProfessionalFatRecovery();
  ~CProfessionalFatRecovery() override;

  int32_t OpenMedium(MediumPtr medium, const MediumOrigin& origin, uint64_t firstSector,
                     uint64_t sectorCount, VolumeLetter letter) override;
  // Reads the boot sector; a valid FAT boot sector gives the first geometry.
  int32_t Begin();
  // A new "Pro_Fat_" log, or the saved one when resuming.
  int32_t OpenStore(const std::optional<std::string>& savedLogName);
  // `sector` starts with the "." and ".." entries of a directory's first
  // cluster. `length` is the number of bytes available from it; the engine
  // reads one sector of them. Sectors arrive in ascending order.
  void OnDotSector(const uint8_t* sector, size_t length, uint64_t absoluteSector);
  // A sector that looks like a block of directory entries (one sector read).
  void OnDirectoryBlock(const uint8_t* buffer, size_t length, uint64_t absoluteSector);
  // After the last sector: places what is still pending, writes the folders.
  void Finish();

  int32_t SetCallbacks(ProgressCallback progress, RecoverProgressCallback recover, int32_t weight) override;
  int32_t ListFolder(const FoundFileRecord* folder, uint32_t depth, std::vector<FoundFileRecord>& out) override;
  int32_t CountFolderFiles(const FoundFileRecord* folder, uint32_t depth, uint32_t& count) override;
  uint64_t GetFoundCount() override;
  int32_t GetFolderPath(const FoundFileRecord& record, std::string& path) override;
  int32_t RecoverFile(const FoundFileRecord& record, const std::filesystem::path& destination,
                      uint32_t depthOffset) override;
  int32_t SetSearchCallback(SearchProgressCallback callback) override;
  int32_t SearchFiles(std::string_view extensionList, std::vector<FoundFileRecord>& out) override;
  int32_t ExtractPreview(const FoundFileRecord& record, std::filesystem::path& tempPath, uint8_t* buffer,
                         int32_t& size, PreviewProgressCallback callback) override;

  // Introspection for tests.
  const std::vector<FatGeometry>& geometries() const;
  CScanResultStore* store();

 // The engine's state, private to its source files.
  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace zelvo
