// The browsing slots of an engine whose finds live in one result store:
// listing, counting, folder paths and the found count, with the engine's
// root folder number standing in for a null folder record (and for a
// record whose folder number is 0).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engines/api/found_file_record.h"

namespace zelvo {

class CScanResultStore;

// 87 for a null folder with a non-zero depth; 0 without an open store.
int32_t ListStoreFolder(CScanResultStore* store, uint32_t rootNumber, const FoundFileRecord* folder, uint32_t depth,
                        std::vector<FoundFileRecord>& out);
int32_t CountStoreFolder(CScanResultStore* store, uint32_t rootNumber, const FoundFileRecord* folder, uint32_t depth,
                         uint32_t& count);
// The names of the folders that hold `record`, from the root down, each
// followed by '/'.
int32_t StoreFolderPath(CScanResultStore* store, const FoundFileRecord& record, std::string& path);
// The records appended since the log was opened: a resumed deep scan counts
// its earlier finds in the saved scan's found-count base.
uint64_t StoreFoundCount(const CScanResultStore* store);

}  // namespace zelvo
