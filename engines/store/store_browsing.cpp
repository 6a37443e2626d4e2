/*
 * Answers an engine's browsing requests from its result store. Each call checks that the store is
 * open, turns the folder record into a folder number and passes the request on. Listing and
 * counting flush the store first, so each such call also rewrites its side files.
 */
#include "engines/store/store_browsing.h"

#include "engines/store/result_store.h"
#include "storage/error_codes.h"

namespace zelvo {

namespace {

bool Usable(const CScanResultStore* store) { return store != nullptr && store->IsOpen(); }

uint32_t FolderNumber(uint32_t rootNumber, const FoundFileRecord* folder) {
  return folder == nullptr || folder->firstCluster == 0 ? rootNumber : folder->firstCluster;
}

}  // namespace

int32_t ListStoreFolder(CScanResultStore* store, uint32_t rootNumber, const FoundFileRecord* folder, uint32_t depth,
                        std::vector<FoundFileRecord>& out) {
  // A null folder means the root, which exists only at depth 0.
  if (folder == nullptr && depth != 0) return kErrorInvalidParameter;
  if (!Usable(store)) return kSuccess;
  store->Flush();
  return store->ListFolder(FolderNumber(rootNumber, folder), depth, out);
}

int32_t CountStoreFolder(CScanResultStore* store, uint32_t rootNumber, const FoundFileRecord* folder, uint32_t depth,
                         uint32_t& count) {
  if (folder == nullptr && depth != 0) return kErrorInvalidParameter;
  if (!Usable(store)) return kSuccess;
  store->Flush();
  return store->CountFolderFiles(FolderNumber(rootNumber, folder), depth, count);
}

int32_t StoreFolderPath(CScanResultStore* store, const FoundFileRecord& record, std::string& path) {
  path.clear();
  if (!Usable(store)) return kSuccess;
  std::vector<FoundFileRecord> chain;
  const int32_t result = store->GetFolderChain(record, chain);
  // The chain runs from the innermost folder outwards, so it is read backwards: "b", "a" gives
  // "a/b/". After an error the path holds the folders reached.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    path.append(it->Name());
    path.push_back('/');
  }
  return result;
}

uint64_t StoreFoundCount(const CScanResultStore* store) {
  return Usable(store) ? store->count() : 0;
}

}  // namespace zelvo
