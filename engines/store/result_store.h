// The on-disk store of one engine's found-file records: an append-only
// record file of 346-byte records, plus the "_Relation" text (which records
// lie in which folder) and the "_DirInfo" file (the folders' own names).
// Records are not kept in memory; folders are read back by id on demand.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engines/api/found_file_record.h"
#include "engines/api/recovery_engine.h"

namespace zelvo {

inline constexpr size_t kRecordBytes = sizeof(FoundFileRecord);  // 346
inline constexpr size_t kStoreBufferRecords = 200;
inline constexpr size_t kStoreBufferBytes = kStoreBufferRecords * kRecordBytes;  // 69,200
inline constexpr size_t kDirInfoEntryBytes = 268;

#pragma pack(push, 1)
struct DirInfoEntry {
  uint32_t firstCluster;  // FAT first cluster or NTFS record number of the folder
  uint32_t recordId;      // the folder's own record id
  char name[kRecordNameBytes];
};
#pragma pack(pop)
static_assert(sizeof(DirInfoEntry) == kDirInfoEntryBytes);

class CScanResultStore {
 public:
  CScanResultStore() = default;
  ~CScanResultStore();
  CScanResultStore(const CScanResultStore&) = delete;
  CScanResultStore& operator=(const CScanResultStore&) = delete;

  // Opens (creating when missing) the log `logName` in the current scan
  // folder of the saved-scan list, creating the folder with its parents.
  int32_t Open(const std::string& logName);
  // The same in an explicit folder.
  int32_t OpenIn(const std::filesystem::path& folder, const std::string& logName);
  bool IsOpen() const;

  // A zero-filled slot for one more record with its recordId set (ids
  // continue after the records already in the file). Null when the store
  // is not open.
  FoundFileRecord* AppendRecord();

  // Files `recordId` under folder key (depth << 32) | folderNumber; with a
  // name (folders only) also records a DirInfoEntry.
  void AddToFolder(uint32_t folderNumber, uint32_t depth, uint32_t recordId, uint32_t firstCluster,
                   const char* name);

  // Writes pending records, then rewrites both side files.
  int32_t Flush();

  int32_t ListFolder(uint32_t folderNumber, uint32_t depth, std::vector<FoundFileRecord>& out);
  int32_t CountFolderFiles(uint32_t folderNumber, uint32_t depth, uint32_t& count);
  int32_t FindFolderRecord(uint32_t folderNumber, FoundFileRecord& out);
  // The folder records from the record's folder up to the root's child.
  int32_t GetFolderChain(const FoundFileRecord& record, std::vector<FoundFileRecord>& out);
  // Reads record `recordId` (1-based) from the file (pending records included).
  int32_t ReadRecord(uint32_t recordId, FoundFileRecord& out);

  void SetSearchCallback(SearchProgressCallback callback) { searchCallback_ = std::move(callback); }
  // 1 when the record file could be read, else 0.
  int32_t SearchFiles(std::string_view extensionList, std::vector<FoundFileRecord>& out);

  // Flush, then close the files and forget the folder map.
  void Close();

  // Records appended since Open.
  uint32_t count() const { return count_; }
  // Records in the file when it was opened.
  uint32_t recordsAtOpen() const { return recordsAtOpen_; }
  const std::filesystem::path& basePath() const { return basePath_; }
  const std::map<FolderKey, std::vector<uint32_t>>& folders() const { return folders_; }
  const std::vector<DirInfoEntry>& folderInfos() const { return folderInfos_; }

  // The first error a write of the record file met (0: none), and the
  // records that it lost: a full state folder must not pass for few finds.
  int32_t writeError() const { return writeError_; }
  uint32_t lostRecords() const { return lostRecords_; }

 private:
  // Where the first pending (buffered) record goes in the record file.
  uint64_t PendingOffset() const;
  // Writes the buffered records; the buffer is empty afterwards either way.
  int32_t WritePending();
  // The id list of a folder key; key (0, 0) is the first key. Null when absent.
  const std::vector<uint32_t>* FolderList(uint32_t folderNumber, uint32_t depth) const;
  // The first folder record with this first cluster, else the first file
  // record with it (isFolder false); 87 when neither exists.
  int32_t FindRecordByCluster(uint32_t folderNumber, FoundFileRecord& out, bool& isFolder);

  // The folder lookups of GetFolderChain, kept as folders are filed: the
  // first folder key (in key order) that lists a record, and the first
  // DirInfo entry of a first cluster.
  void NoteHolder(uint32_t recordId, FolderKey key);
  void NoteFolderInfo(size_t index);
  void ForgetFolders();
  bool HolderOf(uint32_t recordId, FolderKey& key) const;

  // Implementation-defined members.
  int recordFd_ = -1;
  int relationFd_ = -1;
  int folderFd_ = -1;
  uint32_t count_ = 0;
  uint32_t recordsAtOpen_ = 0;
  uint64_t bytesAppended_ = 0;
  int32_t writeError_ = 0;
  uint32_t lostRecords_ = 0;
  std::vector<uint8_t> buffer_;
  size_t bufferFill_ = 0;
  SearchProgressCallback searchCallback_;
  std::filesystem::path basePath_, relationPath_, folderPath_;
  std::map<FolderKey, std::vector<uint32_t>> folders_;
  std::vector<DirInfoEntry> folderInfos_;
  std::vector<FolderKey> holderById_;                     // by record id; kNoHolder when in no folder
  std::unordered_map<uint32_t, FolderKey> holderOfOthers_;  // ids past the records in the file
  std::unordered_map<uint32_t, uint32_t> infoByCluster_;   // first cluster -> folderInfos_ index
  // The folders changed since the side files were last written (and after
  // an open, so that the first Flush writes them afresh).
  bool foldersDirty_ = false;
};

// The side-file formats, over bytes in memory. Parsing never fails: what
// cannot be read is left out (a relation entry cut short keeps the ids
// before the cut; a DirInfo tail shorter than an entry is ignored).
void ParseRelationText(std::string_view text, std::map<FolderKey, std::vector<uint32_t>>& folders);
// " | <key> - [<id>,<id>...]"
std::string FormatRelationEntry(FolderKey key, const std::vector<uint32_t>& ids);
void ParseDirInfo(std::string_view bytes, std::vector<DirInfoEntry>& entries);

// The record order of every listing: files before folders, then names
// compared case-insensitively with ASCII folding.
bool RecordOrderLess(const FoundFileRecord& a, const FoundFileRecord& b);

}  // namespace zelvo
