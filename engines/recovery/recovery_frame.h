// The recovery frame every engine shares: copying one found file into a new
// destination file, recovering a found folder with everything filed under
// it (breadth first), and copying a file out for the preview. Engines differ
// only in how they locate a record's bytes, which they supply as a
// RecordDataReader.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

#include "engines/api/found_file_record.h"
#include "engines/api/recovery_engine.h"

namespace zelvo {

class CScanResultStore;

// Receives the next piece of a record's data; nonzero stops the reading and
// becomes its result.
using DataSink = std::function<int32_t(const uint8_t* data, size_t length)>;

// Feeds at most `limit` bytes of the record's data, in order, to `sink`.
// Returns 0 when the data ended (the limit was reached or the data ran out
// early), a read error (30 when a read returned nothing, 29 for a cluster
// above 100 MiB, ...), or the sink's nonzero value.
using RecordDataReader =
    std::function<int32_t(const FoundFileRecord& record, uint64_t limit, const DataSink& sink)>;

using FolderLister =
    std::function<int32_t(const FoundFileRecord* folder, uint32_t depth, std::vector<FoundFileRecord>& out)>;

// The clusters larger than this are refused with kErrorClusterTooLarge.
inline constexpr uint64_t kMaxClusterBytes = 0x6400000;  // 100 MiB

struct RecoveryFrame {
  RecordDataReader readData;
  FolderLister listFolder;           // folders only
  RecoverProgressCallback progress;  // may be empty
};

// Copies a file record into the new file `destination` (its missing parents
// are created below the root that `depthOffset` names). Never overwrites:
// kErrorFileExists when the name is taken. The data is written under a
// temporary name and placed when the reading ends. The callback hears
// (percent < 100, 100, 0, destination) while copying and exactly one report
// with 100 at the end:
// - (100, 100, 0, final path) for a whole copy, which returns 0;
// - (100, 100, reason, IncompleteName path) for a short one that kept what
//   was read (reason 0 when the data simply ran out), which returns the
//   reason;
// - (100, 100, error, destination) for a failure, which leaves nothing and
//   returns the error.
// A cancel (the callback's nonzero answer) leaves nothing and is returned.
int32_t CopyRecordToDestination(const RecoveryFrame& frame, const FoundFileRecord& record,
                                const std::filesystem::path& destination, uint32_t depthOffset);

// Creates `destination` for a folder record and recovers everything filed
// under it, breadth first. `childDepth` is the depth of the folder's
// children key (FolderChildDepth). A cancel (kScanCancelled) stops at once
// and is returned; other errors become the result and the walk goes on.
int32_t RecoverFolderTree(const RecoveryFrame& frame, const FoundFileRecord& folder,
                          const std::filesystem::path& destination, uint32_t depthOffset, uint32_t childDepth);

// RecoverFile for any engine: a file is copied, a folder recovered with its
// tree.
int32_t RecoverRecord(const RecoveryFrame& frame, const FoundFileRecord& record,
                      const std::filesystem::path& destination, uint32_t depthOffset, uint32_t childDepth);

// RecoverFile of an engine whose finds live in one store: files read by
// `readData`, folders listed through the engine's own ListFolder, their
// children under the key the store files them at.
int32_t RecoverStoredRecord(IFileRecoveryParse& engine, const CScanResultStore* store, RecordDataReader readData,
                            RecoverProgressCallback progress, const FoundFileRecord& record,
                            const std::filesystem::path& destination, uint32_t depthOffset);

// The depth of the children key of a folder record filed in `store`: the
// depth of the key that lists the folder, plus 1 (1 when it is not filed).
uint32_t FolderChildDepth(const CScanResultStore& store, const FoundFileRecord& folder);

// ExtractPreview for any engine. Audio and video go to "tmp.avi", photos to
// "tmp.jpg" in the scan-log folder (tempPath receives the path); anything
// else goes into `buffer` (capacity `size` on entry, bytes copied on
// return). The temporary file is deleted when the result is not 0.
int32_t ExtractPreviewWithFrame(const RecordDataReader& readData, const FoundFileRecord* record,
                                std::filesystem::path& tempPath, uint8_t* buffer, int32_t& size,
                                const PreviewProgressCallback& callback);
// The same with an explicit folder for the temporary files.
int32_t ExtractPreviewInFolder(const RecordDataReader& readData, const FoundFileRecord* record,
                               const std::filesystem::path& folder, std::filesystem::path& tempPath,
                               uint8_t* buffer, int32_t& size, const PreviewProgressCallback& callback);

}  // namespace zelvo
