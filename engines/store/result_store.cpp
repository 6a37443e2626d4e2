#include "engines/store/result_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "storage/file_compat.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <deque>
#include <new>
#include <set>

#include "engines/recovery/file_categories.h"
#include "engines/deep/saved_scans.h"
#include "storage/error_codes.h"
#include "shell/ascii_case.h"

namespace zelvo {
namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxSearchTextBytes = 4096;
constexpr FolderKey kNoHolder = ~FolderKey{0};

int OpenStoreFile(const fs::path& path) {
  return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
}

// Resetting to -1 makes a second call harmless, and on recordFd_ it is also what turns IsOpen
// false.
void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Writes all of [data, data + size) at `offset`, retrying short writes.
int32_t WriteAllAt(int fd, const void* data, size_t size, uint64_t offset) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const ssize_t done = ::pwrite(fd, bytes, size, static_cast<off_t>(offset));
    if (done < 0) {
      if (errno == EINTR) continue;
      return LastError();
    }
    // A write that makes no progress has to end the loop, which would otherwise repeat forever.
    if (done == 0) return kErrorDiskFull;
    bytes += done;
    size -= static_cast<size_t>(done);
    offset += static_cast<uint64_t>(done);
  }
  return kSuccess;
}

// Reads up to `size` bytes at `offset`; the count read, or -1 with errno set.
ssize_t ReadUpTo(int fd, void* data, size_t size, uint64_t offset) {
  auto* bytes = static_cast<uint8_t*>(data);
  size_t total = 0;
  while (total < size) {
    const ssize_t done = ::pread(fd, bytes + total, size - total, static_cast<off_t>(offset + total));
    if (done < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    // End of file is not an error: the count comes back short, and the scans below use that to
    // recognise the last block.
    if (done == 0) break;
    total += static_cast<size_t>(done);
  }
  return static_cast<ssize_t>(total);
}

// A file just created has size 0 and gives an empty string, which both side-file parsers accept as
// no entries.
int32_t ReadWholeFile(int fd, std::string& out) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return LastError();
  try {
    out.resize(static_cast<size_t>(info.st_size));
  } catch (const std::exception&) {
    return kErrorNotEnoughMemory;
  }
  const ssize_t got = ReadUpTo(fd, out.data(), out.size(), 0);
  if (got < 0) return LastError();
  // The file may have shrunk since fstat, so the text is cut to what was really read.
  out.resize(static_cast<size_t>(got));
  return kSuccess;
}

uint64_t FileSize(int fd) {
  struct stat info {};
  return ::fstat(fd, &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

// Listings never show a damaged photo.
bool IsHiddenFromListing(const FoundFileRecord& record) {
  return !record.folder() && IsDamagedPhoto(record.Name(), record.state);
}

// Reads a decimal number at `pos`. Only success moves `pos` or sets `value`; a missing digit or a
// number too large for the type leaves both alone.
template <typename Number>
bool ParseNumber(std::string_view text, size_t& pos, Number& value) {
  const char* begin = text.data() + pos;
  const auto [end, error] = std::from_chars(begin, text.data() + text.size(), value);
  if (error != std::errc()) return false;
  pos += static_cast<size_t>(end - begin);
  return true;
}

}  // namespace

// Adds to `folders` without clearing it. For " | 4294967301 - [7,9]" the key is 1 * 2^32 + 5, that
// is depth 1 and folder 5, and ids 7 and 9 join its list. A key that does not parse is skipped and
// the search goes on at the next separator.
void ParseRelationText(std::string_view text, std::map<FolderKey, std::vector<uint32_t>>& folders) {
  size_t pos = 0;
  while ((pos = text.find(" | ", pos)) != std::string_view::npos) {
    pos += 3;
    FolderKey key = 0;
    if (!ParseNumber(text, pos, key)) continue;
    const size_t open = text.find("- [", pos);
    if (open == std::string_view::npos) return;
    pos = open + 3;
    std::vector<uint32_t> ids;
    uint32_t id = 0;
    while (ParseNumber(text, pos, id)) {
      ids.push_back(id);
      if (pos >= text.size() || text[pos] != ',') break;
      ++pos;
    }
    // An entry without ids creates no key, since the first key of the map has a meaning of its
    // own: it stands for the root.
    if (!ids.empty()) {
      std::vector<uint32_t>& list = folders[key];
      list.insert(list.end(), ids.begin(), ids.end());
    }
  }
}

// Each entry carries its own leading separator, so Flush can join entries, even across two writes,
// with nothing between them.
std::string FormatRelationEntry(FolderKey key, const std::vector<uint32_t>& ids) {
  std::string text = " | " + std::to_string(key) + " - [";
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) text += ',';
    text += std::to_string(ids[i]);
  }
  text += ']';
  return text;
}

void ParseDirInfo(std::string_view bytes, std::vector<DirInfoEntry>& entries) {
  for (size_t pos = 0; pos + kDirInfoEntryBytes <= bytes.size(); pos += kDirInfoEntryBytes) {
    DirInfoEntry entry;
    std::memcpy(&entry, bytes.data() + pos, kDirInfoEntryBytes);
    // The bytes come from disk and may lack a terminator; the last of the 260 name bytes is forced
    // to zero so the name can be read as a C string.
    entry.name[kRecordNameBytes - 1] = '\0';
    entries.push_back(entry);
  }
}

// Names that differ only in case, such as "A.txt" and "a.TXT", compare as equal, so the stable
// sorts keep them in the order they were read.
bool RecordOrderLess(const FoundFileRecord& a, const FoundFileRecord& b) {
  if (a.folder() != b.folder()) return !a.folder();
  const std::string_view x = a.Name(), y = b.Name();
  return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end(),
                                      [](char p, char q) { return LowerAsciiChar(p) < LowerAsciiChar(q); });
}

CScanResultStore::~CScanResultStore() { Close(); }

bool CScanResultStore::IsOpen() const { return recordFd_ >= 0; }

int32_t CScanResultStore::Open(const std::string& logName) {
  return OpenIn(GetSavedScanList().GetCurrentScanFolder(), logName);
}

int32_t CScanResultStore::OpenIn(const fs::path& folder, const std::string& logName) {
  Close();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return ec.value() != 0 ? ErrorFromErrno(ec.value()) : kErrorGeneralFailure;
  if (!fs::is_directory(folder, ec)) return kErrorPathNotFound;

  basePath_ = folder / logName;
  relationPath_ = basePath_;
  relationPath_ += "_Relation";
  folderPath_ = basePath_;
  folderPath_ += "_DirInfo";

  recordFd_ = OpenStoreFile(basePath_);
  if (recordFd_ < 0) return LastError();
  relationFd_ = OpenStoreFile(relationPath_);
  if (relationFd_ < 0) {
    const int32_t error = LastError();
    CloseFd(recordFd_);
    return error;
  }
  // New records go after every whole record already in the file; a torn
  // tail from an interrupted write is overwritten.
  recordsAtOpen_ = static_cast<uint32_t>(FileSize(recordFd_) / kRecordBytes);
  count_ = 0;
  bytesAppended_ = 0;
  bufferFill_ = 0;

  std::string text;
  int32_t error = ReadWholeFile(relationFd_, text);
  if (error == kSuccess) {
    ParseRelationText(text, folders_);
    holderById_.assign(static_cast<size_t>(recordsAtOpen_) + 1, kNoHolder);
    for (const auto& [key, ids] : folders_) {
      for (const uint32_t id : ids) NoteHolder(id, key);
    }
  }

  try {
    buffer_.assign(kStoreBufferBytes, 0);
  } catch (const std::bad_alloc&) {
    error = kErrorNotEnoughMemory;
  }

  if (error == kSuccess) {
    folderFd_ = OpenStoreFile(folderPath_);
    if (folderFd_ < 0) error = LastError();
  }
  if (error == kSuccess) error = ReadWholeFile(folderFd_, text);
  if (error == kSuccess) {
    ParseDirInfo(text, folderInfos_);
    for (size_t i = 0; i < folderInfos_.size(); ++i) NoteFolderInfo(i);
  }
  foldersDirty_ = true;

  if (error != kSuccess) {
    CloseFd(recordFd_);
    CloseFd(relationFd_);
    CloseFd(folderFd_);
    ForgetFolders();
    buffer_ = {};
  }
  return error;
}

// bytesAppended_ includes what is still buffered, so the buffer fill is taken off again. A
// 1000-byte file holds 2 whole records; after three appends still in the buffer the offset is 692
// + 1038 - 1038 = 692.
uint64_t CScanResultStore::PendingOffset() const {
  return (static_cast<uint64_t>(recordsAtOpen_) * kRecordBytes) + bytesAppended_ - bufferFill_;
}

int32_t CScanResultStore::WritePending() {
  if (bufferFill_ == 0) return kSuccess;
  const int32_t error = WriteAllAt(recordFd_, buffer_.data(), bufferFill_, PendingOffset());
  // Emptied either way: a failed write loses these records, but every later
  // record still lands at the position its id names.
  if (error != kSuccess) {
    if (writeError_ == kSuccess) writeError_ = error;
    lostRecords_ += static_cast<uint32_t>(bufferFill_ / kRecordBytes);
  }
  bufferFill_ = 0;
  return error;
}

// The slot lies inside buffer_, so the caller must fill it before the next AppendRecord or
// anything else that writes the buffer out; later changes through the pointer would not reach the
// file.
FoundFileRecord* CScanResultStore::AppendRecord() {
  if (!IsOpen()) return nullptr;
  // No error is returned from here: WritePending keeps it in writeError_ and empties the buffer,
  // so there is room for the new record either way.
  if (bufferFill_ + kRecordBytes > buffer_.size()) WritePending();
  auto* slot = reinterpret_cast<FoundFileRecord*>(buffer_.data() + bufferFill_);
  std::memset(slot, 0, kRecordBytes);
  bufferFill_ += kRecordBytes;
  bytesAppended_ += kRecordBytes;
  ++count_;
  // With 2 records at open, the first append gets id 3, which ReadRecord maps to byte (3 - 1) *
  // 346 = 692, the place where WritePending puts it.
  slot->recordId = recordsAtOpen_ + count_;
  holderById_.resize(static_cast<size_t>(slot->recordId) + 1, kNoHolder);
  return slot;
}

// Keeps the smallest key when several folders list the same record, so the result does not depend
// on the order of filing.
void CScanResultStore::NoteHolder(uint32_t recordId, FolderKey key) {
  FolderKey* holder = nullptr;
  if (recordId < holderById_.size()) {
    holder = &holderById_[recordId];
  } else {
    // The relation text may name any id, so one past the vector goes into a hash map; growing the
    // vector to reach it could take a huge allocation.
    holder = &holderOfOthers_.try_emplace(recordId, kNoHolder).first->second;
  }
  if (*holder == kNoHolder || key < *holder) *holder = key;
}

bool CScanResultStore::HolderOf(uint32_t recordId, FolderKey& key) const {
  if (recordId < holderById_.size()) {
    key = holderById_[recordId];
  } else {
    const auto other = holderOfOthers_.find(recordId);
    key = other == holderOfOthers_.end() ? kNoHolder : other->second;
  }
  return key != kNoHolder;
}

void CScanResultStore::NoteFolderInfo(size_t index) {
  // try_emplace keeps the first entry of a cluster. An index is stored because a pointer would
  // dangle when folderInfos_ grows.
  infoByCluster_.try_emplace(folderInfos_[index].firstCluster, static_cast<uint32_t>(index));
}

void CScanResultStore::ForgetFolders() {
  folders_.clear();
  folderInfos_.clear();
  holderById_ = {};
  holderOfOthers_ = {};
  infoByCluster_ = {};
}

void CScanResultStore::AddToFolder(uint32_t folderNumber, uint32_t depth, uint32_t recordId,
                                   uint32_t firstCluster, const char* name) {
  const FolderKey key = MakeFolderKey(depth, folderNumber);
  foldersDirty_ = true;
  folders_[key].push_back(recordId);
  NoteHolder(recordId, key);
  if (name == nullptr) return;
  DirInfoEntry entry;
  std::memset(&entry, 0, sizeof entry);
  entry.firstCluster = firstCluster;
  entry.recordId = recordId;
  FoundFileRecord named = EmptyRecord();
  named.SetName(std::string_view(name, strnlen(name, kRecordNameBytes - 1)));
  std::memcpy(entry.name, named.name, kRecordNameBytes);
  folderInfos_.push_back(entry);
  NoteFolderInfo(folderInfos_.size() - 1);
}

int32_t CScanResultStore::Flush() {
  if (!IsOpen()) return kErrorInvalidHandle;
  int32_t error = WritePending();
  if (error != kSuccess) return error;
  // The side files are rewritten whole, and only when the folders changed:
  // a listing flushes before each folder it lists.
  if (!foldersDirty_) return kSuccess;

  // The relation text, written in pieces so a large map never needs one
  // huge string; the file is cut to the new length so no stale tail stays.
  std::string text;
  uint64_t written = 0;
  for (const auto& [key, ids] : folders_) {
    text += FormatRelationEntry(key, ids);
    if (text.size() >= kStoreBufferBytes) {
      if ((error = WriteAllAt(relationFd_, text.data(), text.size(), written)) != kSuccess) return error;
      written += text.size();
      text.clear();
    }
  }
  if ((error = WriteAllAt(relationFd_, text.data(), text.size(), written)) != kSuccess) return error;
  written += text.size();
  if (::ftruncate(relationFd_, static_cast<off_t>(written)) != 0) return LastError();

  const size_t folderBytes = folderInfos_.size() * kDirInfoEntryBytes;
  if ((error = WriteAllAt(folderFd_, folderInfos_.data(), folderBytes, 0)) != kSuccess) return error;
  if (::ftruncate(folderFd_, static_cast<off_t>(folderBytes)) != 0) return LastError();
  foldersDirty_ = false;
  return kSuccess;
}

int32_t CScanResultStore::ReadRecord(uint32_t recordId, FoundFileRecord& out) {
  if (!IsOpen()) return kErrorInvalidHandle;
  const uint64_t total = static_cast<uint64_t>(recordsAtOpen_) + count_;
  if (recordId == 0 || recordId > total) return kErrorInvalidParameter;
  const uint64_t offset = static_cast<uint64_t>(recordId - 1) * kRecordBytes;
  const uint64_t pending = PendingOffset();
  // Everything from the pending offset on is still only in the buffer. With that offset at 692, id
  // 4 starts at 1038 and is copied from buffer byte 346.
  if (offset >= pending) {
    std::memcpy(&out, buffer_.data() + (offset - pending), kRecordBytes);
    return kSuccess;
  }
  const ssize_t got = ReadUpTo(recordFd_, &out, kRecordBytes, offset);
  if (got < 0) return LastError();
  // The id was in range, but the file ends before the whole record.
  if (static_cast<size_t>(got) != kRecordBytes) return kErrorReadFault;
  return kSuccess;
}

// The pointer leads into folders_ and is good until ForgetFolders clears the map.
const std::vector<uint32_t>* CScanResultStore::FolderList(uint32_t folderNumber, uint32_t depth) const {
  if (folders_.empty()) return nullptr;
  if (folderNumber == 0 && depth == 0) return &folders_.begin()->second;
  const auto it = folders_.find(MakeFolderKey(depth, folderNumber));
  return it == folders_.end() ? nullptr : &it->second;
}

// Appends to `out` and then sorts all of it, including what the caller had there. An unknown
// folder adds nothing and still succeeds; a record that cannot be read ends the listing with its
// error, before the sort.
int32_t CScanResultStore::ListFolder(uint32_t folderNumber, uint32_t depth, std::vector<FoundFileRecord>& out) {
  if (!IsOpen()) return kErrorInvalidHandle;
  const std::vector<uint32_t>* ids = FolderList(folderNumber, depth);
  if (ids == nullptr) return kSuccess;
  FoundFileRecord record;
  for (const uint32_t id : *ids) {
    if (const int32_t error = ReadRecord(id, record); error != kSuccess) return error;
    if (!IsHiddenFromListing(record)) out.push_back(record);
  }
  std::stable_sort(out.begin(), out.end(), RecordOrderLess);
  return kSuccess;
}

// Walks the folder tree breadth first through the map, reading each listed record to tell files
// from folders. After an error `count` holds only the files met so far.
int32_t CScanResultStore::CountFolderFiles(uint32_t folderNumber, uint32_t depth, uint32_t& count) {
  if (!IsOpen()) return kErrorInvalidHandle;
  count = 0;
  if (folders_.empty()) return kSuccess;
  FolderKey start = MakeFolderKey(depth, folderNumber);
  // Key 0 means the root here as in FolderList; taking the real first key lets the depths of the
  // children follow from it.
  if (start == 0) start = folders_.begin()->first;
  // Each folder key is visited once, so a log naming the same folder twice
  // (or a crafted one) cannot make the walk repeat work.
  std::deque<FolderKey> queue{start};
  std::set<FolderKey> seen{start};
  FoundFileRecord record;
  while (!queue.empty()) {
    const auto it = folders_.find(queue.front());
    const uint32_t childDepth = static_cast<uint32_t>(queue.front() >> 32) + 1;
    queue.pop_front();
    if (it == folders_.end()) continue;
    for (const uint32_t id : it->second) {
      if (const int32_t error = ReadRecord(id, record); error != kSuccess) return error;
      if (!record.folder()) {
        ++count;
        continue;
      }
      // A subfolder's list is found by its own number one level down: folder 9 listed under depth
      // 1 has its children under depth 2, folder 9.
      const FolderKey child = MakeFolderKey(childDepth, record.firstCluster);
      if (seen.insert(child).second) queue.push_back(child);
    }
  }
  return kSuccess;
}

int32_t CScanResultStore::FindRecordByCluster(uint32_t folderNumber, FoundFileRecord& out, bool& isFolder) {
  if (!IsOpen()) return kErrorInvalidHandle;
  // The scan reads only the file, so buffered records must be written before it.
  if (const int32_t error = WritePending(); error != kSuccess) return error;
  // The block is a whole number of records, so no record is split between two full reads.
  std::vector<uint8_t> block(kStoreBufferBytes);
  bool haveFile = false;
  FoundFileRecord record;
  for (uint64_t offset = 0;;) {
    const ssize_t got = ReadUpTo(recordFd_, block.data(), block.size(), offset);
    if (got < 0) return LastError();
    const size_t whole = static_cast<size_t>(got) / kRecordBytes;
    for (size_t i = 0; i < whole; ++i) {
      std::memcpy(&record, block.data() + i * kRecordBytes, kRecordBytes);
      if (record.firstCluster != folderNumber) continue;
      if (record.folder()) {
        out = record;
        isFolder = true;
        return kSuccess;
      }
      // Only the first file is kept, and the scan goes on because a folder with the same number
      // further on takes precedence.
      if (!haveFile) out = record;
      haveFile = true;
    }
    if (static_cast<size_t>(got) < block.size()) break;
    offset += static_cast<uint64_t>(got);
  }
  isFolder = false;
  return haveFile ? kSuccess : kErrorInvalidParameter;
}

int32_t CScanResultStore::FindFolderRecord(uint32_t folderNumber, FoundFileRecord& out) {
  FoundFileRecord found;
  bool isFolder = false;
  const int32_t error = FindRecordByCluster(folderNumber, found, isFolder);
  if (error != kSuccess) return error;
  if (!isFolder) return kErrorInvalidParameter;
  // The caller's record is set only once a folder is found; a file with the same number leaves it
  // unchanged.
  out = found;
  return kSuccess;
}

// Climbs from the record to the folder that lists it, then to that folder's own record, and so on,
// appending the innermost folder first. Reaching the first key means the root, which is not added.
// If record 12 lies in folder 9, and folder 9's record lies under the first key, `out` gains just
// folder 9.
int32_t CScanResultStore::GetFolderChain(const FoundFileRecord& record, std::vector<FoundFileRecord>& out) {
  if (!IsOpen()) return kErrorInvalidHandle;
  std::set<uint32_t> walked{record.recordId};
  uint32_t id = record.recordId;
  while (true) {
    FolderKey key = 0;
    if (!HolderOf(id, key) || folders_.empty() || key == folders_.begin()->first) return kSuccess;
    // The cast drops the depth in the upper 32 bits and keeps the folder number.
    const auto folderNumber = static_cast<uint32_t>(key);

    FoundFileRecord folder;
    const auto found = infoByCluster_.find(folderNumber);
    if (found != infoByCluster_.end()) {
      const DirInfoEntry* info = &folderInfos_[found->second];
      if (info->recordId == record.recordId) return kSuccess;
      if (ReadRecord(info->recordId, folder) != kSuccess) {
        // An unreadable folder record is replaced by one built from the DirInfo entry, with its
        // real id, so the climb can go on above it.
        folder = EmptyRecord();
        folder.isFolder = 1;
        folder.recordId = info->recordId;
        folder.firstCluster = folderNumber;
      }
      // The DirInfo name wins over the name in the record.
      std::memcpy(folder.name, info->name, kRecordNameBytes);
    } else {
      bool isFolder = false;
      if (const int32_t error = FindRecordByCluster(folderNumber, folder, isFolder); error != kSuccess) {
        return error;
      }
      if (!isFolder) {
        // Only a file carries this number, so its record is given a made-up name, such as
        // "LostFolder42" for number 42, and the path ends there.
        folder.SetName("LostFolder" + std::to_string(folderNumber));
        out.push_back(folder);
        return kSuccess;
      }
    }
    // A log whose folders contain each other ends the walk instead of looping.
    if (!walked.insert(uint32_t{folder.recordId}).second) return kSuccess;
    out.push_back(folder);
    id = folder.recordId;
  }
}

int32_t CScanResultStore::SearchFiles(std::string_view extensionList, std::vector<FoundFileRecord>& out) {
  if (!IsOpen()) return 0;
  const std::string_view list = extensionList.substr(0, kMaxSearchTextBytes);
  Flush();
  const int fd = ::open(basePath_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  const uint64_t fileSize = FileSize(fd);
  std::vector<uint8_t> block(kStoreBufferBytes);
  FoundFileRecord record;
  uint64_t offset = 0;
  while (offset < fileSize) {
    const ssize_t got = ReadUpTo(fd, block.data(), block.size(), offset);
    if (got <= 0) break;
    offset += static_cast<uint64_t>(got);
    const size_t whole = static_cast<size_t>(got) / kRecordBytes;
    for (size_t i = 0; i < whole; ++i) {
      std::memcpy(&record, block.data() + i * kRecordBytes, kRecordBytes);
      if (record.folder() || IsHiddenFromListing(record)) continue;
      if (ExtensionListed(list, LowercaseExtension(record.Name()))) out.push_back(record);
    }
    if (searchCallback_ && searchCallback_(static_cast<int32_t>(offset * 100 / fileSize)) != 0) break;
    if (static_cast<size_t>(got) < block.size()) break;
  }
  ::close(fd);
  std::stable_sort(out.begin(), out.end(), RecordOrderLess);
  return 1;
}

void CScanResultStore::Close() {
  if (!IsOpen()) return;
  // Has to come first, since it needs the open files, the buffer and the maps that the next lines
  // give up.
  Flush();
  buffer_ = {};
  bufferFill_ = 0;
  CloseFd(recordFd_);
  CloseFd(relationFd_);
  CloseFd(folderFd_);
  ForgetFolders();
}

}  // namespace zelvo
