// Feeds arbitrary bytes to the NTFS record readers as one MFT record: the
// update sequence, the attribute walk, the mapping pairs, the record summary
// and the run lookup with its attribute-list resolution, then the file data
// through those runs, over a small memory volume whose $MFT holds copies of
// the input.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "engines/ntfs/ntfs_data_reader.h"
#include "engines/ntfs/ntfs_record.h"
#include "storage/medium.h"
#include "storage/sector_source.h"

using namespace zelvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // Inputs of a 4096-byte record or more are read as 4096-byte sectors.
  const uint32_t bytesPerSector = size >= 4096 ? 4096 : 512;
  const uint32_t recordBytes = bytesPerSector == 512 ? 1024 : 4096;
  std::vector<uint8_t> record(data, data + size);
  if (record.size() > kMaxRecordBytes) record.resize(kMaxRecordBytes);

  std::vector<uint8_t> fixed = record;
  ApplyUpdateSequence(fixed, recordBytes / bytesPerSector, bytesPerSector);
  NtfsRecordSummary summary;
  SummariseFileRecord(fixed, recordBytes, summary);
  AttributeWalker walker(fixed, recordBytes);
  std::vector<NtfsRun> runs;
  while (auto attribute = walker.Next()) {
    DecodeMappingPairs(*attribute, runs);
    (void)attribute->ResidentContent();
  }
  (void)PlaceRuns(runs, size % 4096);

  // A 64-cluster volume: the $MFT is the first 16 records, each a copy of
  // the input, so lists in the input point back into copies of itself.
  NtfsVolume volume;
  volume.bytesPerSector = bytesPerSector;
  volume.sectorsPerCluster = 1;
  volume.recordBytes = recordBytes;
  volume.sectorsPerRecord = recordBytes / bytesPerSector;
  volume.updateCount = volume.sectorsPerRecord;
  volume.updateStride = bytesPerSector;
  volume.mftStart = 1;
  const uint64_t mftClusters = 16 * volume.sectorsPerRecord;
  std::vector<uint8_t> image(size_t{64} * bytesPerSector + mftClusters * bytesPerSector, 0);
  for (int i = 0; i < 16; ++i) {
    const size_t at = bytesPerSector + size_t{static_cast<size_t>(i)} * recordBytes;
    std::memcpy(image.data() + at, record.data(), std::min<size_t>(record.size(), recordBytes));
  }
  CSectorSource source;
  OpenMediumSource(source, std::make_shared<MemoryMedium>(std::move(image), "fuzz", 512));
  volume.source = &source;
  std::vector<NtfsRun> found;
  FindAttributeRuns(volume, volume.mftStart, kAttrData, found);  // no $MFT runs yet: decoded from record 0
  volume.mftRuns = {{mftClusters, 1, false}};
  for (const uint32_t type : {kAttrData, kAttrIndexAllocation, kAttrAttributeList}) {
    found.clear();
    FindAttributeRuns(volume, MftRecordSector(volume, size % 16), type, found);
  }
  // The data through the runs, with the recorded size as it stands; the
  // sink stops after 1 MiB, as sparse runs may describe terabytes of zeros.
  volume.volumeSectors = 64 + mftClusters;
  uint64_t delivered = 0;
  const auto sink = [&delivered](const uint8_t*, size_t length) {
    delivered += length;
    return delivered > (1u << 20) ? 1 : 0;
  };
  (void)ReadRunData(volume, runs, volume.BytesPerCluster(), summary.unnamedData.size, sink);
  FoundFileRecord file;
  file.location = MftRecordSector(volume, size % 16);
  file.size = summary.unnamedData.size;
  file.clusterBytes = static_cast<uint32_t>(volume.BytesPerCluster());
  (void)ReadNtfsFileData(volume, file, UINT64_MAX, sink);
  return 0;
}
