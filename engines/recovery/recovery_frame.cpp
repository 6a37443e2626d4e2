/*
 * Copies found records to a destination through the callbacks held in a RecoveryFrame.
 * RecoverStoredRecord builds the frame from an engine and its store; RecoverRecord then picks the
 * single-file copy or the folder walk, which uses that same copy for the files it lists. A copy
 * writes into a PendingFile and gives it its final name only after the reading ends, so a path
 * that returns earlier places nothing. A nonzero answer from the progress callback stops a copy
 * while it is reading.
 */
#include "engines/recovery/recovery_frame.h"

#include <deque>

#include "engines/recovery/recover_naming.h"
#include "engines/recovery/output_folder.h"
#include "engines/store/result_store.h"
#include "storage/sector_source.h"

namespace zelvo {
namespace fs = std::filesystem;
namespace {

// An empty progress callback answers 0, which means go on, so callers need no test for it.
int32_t Report(const RecoveryFrame& frame, int32_t percent, int32_t error, const fs::path& path) {
  return frame.progress ? frame.progress(percent, 100, error, path) : 0;
}

// A folder still to be listed. Its destination folder is created before the entry is queued.
struct QueuedFolder {
  FoundFileRecord record;
  fs::path path;
  uint32_t childDepth;
};

}  // namespace

int32_t CopyRecordToDestination(const RecoveryFrame& frame, const FoundFileRecord& record,
                                const fs::path& destination, uint32_t depthOffset) {
  PendingFile file;
  if (const int32_t error = file.Create(destination, depthOffset); error != kSuccess) {
    Report(frame, 100, error, destination);
    return error;
  }
  const uint64_t size = record.size;
  uint64_t written = 0;
  int32_t writeError = kSuccess;
  bool stoppedByCallback = false;
  int32_t result = kSuccess;
  // An empty record needs no reader: with size 0 the reading is skipped, 0 >= 0 counts as whole,
  // and an empty file is placed.
  if (size != 0 && !frame.readData) result = kErrorNotSupported;
  if (size != 0 && frame.readData) {
    // Bytes beyond record.size are dropped through `take`, so a reader that delivers too much
    // cannot lengthen the file. With size 1000, 250 bytes written report 25 and the full 1000
    // report 99.
    const DataSink sink = [&](const uint8_t* data, size_t length) -> int32_t {
      const uint64_t take = std::min<uint64_t>(length, size - written);
      size_t units = 0;
      if (const int32_t error = WriteChunked(file.fd(), data, 1, take, units); error != kSuccess) {
        written += units;
        writeError = error;
        return error;
      }
      written += take;
      // 100 is kept for the one report that ends the file.
      const int32_t answer = Report(frame, static_cast<int32_t>(std::min<uint64_t>(99, written * 100 / size)), 0,
                                    destination);
      stoppedByCallback = answer != 0;
      return answer;
    };
    result = frame.readData(record, size, sink);
  }
  // A stop asked for by the callback is passed up as it is; the cut file goes.
  if (stoppedByCallback) return result;
  // The sink's own error replaces whatever the reader returned. It also discards the file even
  // when some bytes got out, while a read error keeps them.
  if (writeError != kSuccess) result = writeError;
  const bool whole = written >= size;
  if (writeError != kSuccess || (!whole && written == 0)) {
    // Nothing usable was written: nothing stays.
    if (result == kSuccess) result = kErrorReadFault;
    Report(frame, 100, result, destination);
    return result;
  }
  // A short copy (the medium ended, a read failed, the chain ran out) keeps
  // what was read under a name that says so; the reason goes to the callback.
  const std::string clean = destination.filename().string();
  fs::path placed;
  if (const int32_t error = file.Place(whole ? clean : IncompleteName(clean), placed); error != kSuccess) {
    Report(frame, 100, error, destination);
    return error;
  }
  // The file already has its final name here, so of all answers only kScanCancelled changes the
  // return value.
  const int32_t answer = Report(frame, 100, whole ? kSuccess : result, placed);
  return answer == kScanCancelled ? answer : result;
}

int32_t RecoverFolderTree(const RecoveryFrame& frame, const FoundFileRecord& folder, const fs::path& destination,
                          uint32_t depthOffset, uint32_t childDepth) {
  if (const int32_t error = CreateDestinationFolder(destination, depthOffset); error != kSuccess) return error;
  if (!frame.listFolder) return kSuccess;
  // Taking folders from the front and adding subfolders at the back gives the breadth-first order.
  std::deque<QueuedFolder> queue;
  queue.push_back({folder, destination, childDepth});
  DestinationNames names;
  int32_t result = kSuccess;
  while (!queue.empty()) {
    const QueuedFolder entry = std::move(queue.front());
    queue.pop_front();
    std::vector<FoundFileRecord> children;
    if (const int32_t error = frame.listFolder(&entry.record, entry.childDepth, children); error != kSuccess) {
      // `result` holds the latest error, not the first one.
      result = error;
      continue;
    }
    for (const FoundFileRecord& child : children) {
      const std::string clean = SanitizeFileName(child.Name());
      if (child.folder()) {
        fs::path childPath = entry.path / clean;
        // Folders of the same name merge; anything else in the way gets "(n)".
        std::error_code ec;
        // symlink_status does not follow links, so a symbolic link to a folder counts as being in
        // the way and the children are not written through it.
        if (PathIsTaken(childPath) && !fs::is_directory(fs::symlink_status(childPath, ec))) {
          childPath = names.UniqueChildPath(entry.path, clean);
        }
        // A folder that cannot be created is not queued, so everything below it is skipped.
        if (const int32_t error = CreateDestinationFolder(childPath, depthOffset); error != kSuccess) {
          result = error;
          continue;
        }
        queue.push_back({child, childPath, entry.childDepth + 1});
        continue;
      }
      const int32_t copied =
          CopyRecordToDestination(frame, child, names.UniqueChildPath(entry.path, clean), depthOffset);
      // Another nonzero code is recorded like an error and the next child follows.
      if (copied == kScanCancelled) return copied;
      if (copied != kSuccess) result = copied;
    }
  }
  return result;
}

int32_t RecoverStoredRecord(IFileRecoveryParse& engine, const CScanResultStore* store, RecordDataReader readData,
                            RecoverProgressCallback progress, const FoundFileRecord& record, const fs::path& destination,
                            uint32_t depthOffset) {
  RecoveryFrame frame;
  frame.readData = std::move(readData);
  // Capturing the engine by reference is enough because the frame lives only until this call
  // returns.
  frame.listFolder = [&engine](const FoundFileRecord* folder, uint32_t depth, std::vector<FoundFileRecord>& out) {
    return engine.ListFolder(folder, depth, out);
  };
  frame.progress = std::move(progress);
  const uint32_t childDepth = store != nullptr && record.folder() ? FolderChildDepth(*store, record) : 1;
  return RecoverRecord(frame, record, destination, depthOffset, childDepth);
}

int32_t RecoverRecord(const RecoveryFrame& frame, const FoundFileRecord& record, const fs::path& destination,
                      uint32_t depthOffset, uint32_t childDepth) {
  if (record.folder()) return RecoverFolderTree(frame, record, destination, depthOffset, childDepth);
  return CopyRecordToDestination(frame, record, destination, depthOffset);
}

// Searches the store's child lists one after another, so the cost grows with the store. The upper
// 32 bits of a key are the depth: a folder listed under key 0x0000000200000007 is at depth 2, and
// its children are at 3.
uint32_t FolderChildDepth(const CScanResultStore& store, const FoundFileRecord& folder) {
  for (const auto& [key, ids] : store.folders()) {
    for (uint32_t id : ids) {
      if (id == folder.recordId) return static_cast<uint32_t>(key >> 32) + 1;
    }
  }
  return 1;
}

}  // namespace zelvo
