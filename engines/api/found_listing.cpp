/*
 * Walks an engine's folder tree breadth first with a queue, handing each record to a callback
 * together with its path, depth and parent; the vector form is a thin wrapper over that walk.
 */
#include "engines/api/found_listing.h"

#include <deque>
#include <set>

namespace zelvo {

int32_t CollectFoundFiles(IFileRecoveryParse& engine, std::vector<FoundEntry>& out) {
  out.clear();
  return CollectFoundFiles(engine, [&out](FoundEntry&& entry) { out.push_back(std::move(entry)); });
}

int32_t CollectFoundFiles(IFileRecoveryParse& engine, const std::function<void(FoundEntry&& entry)>& each) {
  struct Pending {
    bool isRoot;
    FoundFileRecord folder;
    uint32_t depth;
  };
  std::deque<Pending> queue;
  queue.push_back({true, EmptyRecord(), 0});
  // (volume, kind, record id): a folder is listed once even when trees
  // cross; the volumes of a partitioned medium each number their own records.
  std::set<FoundRecordKey> seen;
  while (!queue.empty()) {
    // Copied before the pop destroys the queue's element, since ListFolder and the parent key
    // still use it.
    const Pending pending = queue.front();
    queue.pop_front();
    std::vector<FoundFileRecord> records;
    const int32_t error = engine.ListFolder(pending.isRoot ? nullptr : &pending.folder, pending.depth, records);
    // Entries already handed over stay with the caller.
    if (error != kSuccess) return error;
    for (const FoundFileRecord& record : records) {
      // Also ends the walk when folders contain each other, as a repeated folder is never queued
      // again.
      if (!seen.insert(KeyOf(record)).second) continue;
      FoundEntry entry;
      entry.record = record;
      entry.depth = pending.depth;
      if (!pending.isRoot) entry.parent = KeyOf(pending.folder);
      engine.GetFolderPath(record, entry.folderPath);
      each(std::move(entry));
      if (record.folder()) queue.push_back({false, record, pending.depth + 1});
    }
  }
  return kSuccess;
}

}  // namespace zelvo
