/*
 * Keeps the list of saved deep scans in one binary file, with the numbered folders of their logs
 * beside it. The list is loaded on construction; a lookup compares an entry's keys and then its
 * stamp, and either marks that scan as resumed or leaves the latest scan number to name the
 * current folder. The list is written out whole, through a temporary file and a rename. The data
 * folder is process-wide state from which the log folder, the shared list and the "Used" marker
 * are located, so it has to be chosen before they are used.
 */
#include "engines/deep/saved_scans.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "storage/file_compat.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "shell/utf16.h"
#include "storage/disk_table.h"
#include "storage/error_codes.h"
#include "shell/ascii_case.h"

namespace zelvo {
namespace fs = std::filesystem;

namespace {

// The file opens with the last scan number in 8 bytes; the entries follow without gaps.
constexpr size_t kHeaderBytes = 8;
constexpr size_t kPathUnits = 260;
// An entry is one 8-byte word for the disk, nine 8-byte numbers, then two path fields of 520
// bytes: 8 + 9 * 8 = 80, 80 + 520 = 600, and 600 + 520 = 1120, the entry size.
constexpr size_t kImagePathOffset = 80;
constexpr size_t kFolderOffset = 600;
constexpr uint64_t kFileTimeUnixEpoch = 116444736000000000ull;  // 1970-01-01 in FILETIME

// The shifts fix the byte order, so the stored form does not depend on the processor: 0x0102
// becomes 02 01 and six zero bytes.
void PutU64(uint8_t* at, uint64_t value) {
  for (int i = 0; i < 8; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}
uint64_t GetU64(const uint8_t* at) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | at[i];
  return value;
}

// A zero-terminated, zero-filled field of 260 UTF-16LE units; text that
// does not fit is cut before the unit that would overflow it, never inside
// a surrogate pair.
void PutPath(uint8_t* at, const std::string& text) {
  std::u16string units = Utf8ToUtf16(text);
  // One unit is kept back for the terminator, which is not written here: the caller's buffer must
  // already be zero. Of 300 units the first 259 are stored, or 258 when the 259th is the first
  // half of a pair.
  size_t length = std::min(units.size(), kPathUnits - 1);
  if (length < units.size() && length > 0 && units[length - 1] >= 0xD800 && units[length - 1] <= 0xDBFF) --length;
  for (size_t i = 0; i < length; ++i) {
    at[2 * i] = static_cast<uint8_t>(units[i]);
    at[2 * i + 1] = static_cast<uint8_t>(units[i] >> 8);
  }
}
// The last unit is always the terminator, even in a field that lacks it.
std::string GetPath(const uint8_t* at) {
  std::u16string units;
  for (size_t i = 0; i + 1 < kPathUnits; ++i) {
    const char16_t unit = static_cast<char16_t>(at[2 * i] | (at[2 * i + 1] << 8));
    if (unit == 0) break;
    units += unit;
  }
  return Utf16ToUtf8(units);
}

std::string WithoutTrailingSlash(std::string text) {
  if (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

// Creates `path` from all of `bytes` and forces it to disk.
int32_t WriteDurably(const fs::path& path, const std::vector<uint8_t>& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return LastError();
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // A signal interrupted the call before it wrote anything, so the same stretch is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The error is taken before close, which could overwrite it. A write that accepts nothing
      // yet reports no error would repeat forever, so it counts as a full disk.
      const int32_t error = n < 0 ? LastError() : kErrorDiskFull;
      ::close(fd);
      return error;
    }
    done += static_cast<size_t>(n);
  }
  const bool synced = ::fsync(fd) == 0;
  const int32_t error = synced ? kSuccess : LastError();
  // A failed close is reported only after a good sync; otherwise the earlier sync error is the one
  // returned.
  if (::close(fd) != 0 && synced) return LastError();
  return error;
}

// A rename changes the folder, not the file, so the folder needs its own sync for the new name to
// survive a power loss. This is best effort: failures are not reported.
void SyncFolder(const fs::path& folder) {
#ifdef _WIN32
  (void)folder;  // the replacing move is written through (ReplaceFileDurably)
#else
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
#endif
}

// The free bytes of the mounted volume; 0 when it is not mounted or the query fails.
uint64_t FreeSpaceStamp(const fs::path& volumeMount) {
  uint64_t bytes = 0;
  if (volumeMount.empty() || GetVolumeFreeBytes(volumeMount, bytes) != kSuccess) return 0;
  return bytes;
}

}  // namespace

namespace {

// Set by the scan session before anything is written; read by every part
// that writes the program's files.
fs::path& ChosenDataFolder() {
  // Constructed on the first call, so it is ready even for code that runs during static
  // initialisation.
  static fs::path folder;
  return folder;
}

}  // namespace

void UseApplicationDataFolder(fs::path folder) { ChosenDataFolder() = std::move(folder); }

fs::path ApplicationDataFolder() {
  if (!ChosenDataFolder().empty()) return ChosenDataFolder();
  return DefaultApplicationDataFolder();
}

fs::path DefaultApplicationDataFolder() {
#ifdef _WIN32
  // The user's roaming application data folder, read wide so that any name works.
  const wchar_t* appData = ::_wgetenv(L"APPDATA");
  if (appData != nullptr && appData[0] != L'\0') return fs::path(appData) / "ZelvoVideoRecovery";
  return fs::temp_directory_path() / "ZelvoVideoRecovery";
#else
  fs::path base;
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  // Only an absolute path counts; a relative one would make the folder depend on the working
  // directory. With neither variable usable the result is /.local/share/ZelvoVideoRecovery.
  if (dataHome != nullptr && dataHome[0] == '/') {
    base = dataHome;
  } else {
    const char* home = std::getenv("HOME");
    base = fs::path(home != nullptr && home[0] != '\0' ? home : "/") / ".local" / "share";
  }
  return base / "ZelvoVideoRecovery";
#endif
}

fs::path ScanLogFolder() { return ApplicationDataFolder() / "ScanLog"; }

std::string MakeLogName(const char* prefix, uint64_t partitionStart, const std::tm& localTime) {
  char text[96];
  // Only the minute has a width, padded with a space: prefix "Fast_", start 2048 and 5 March 2024,
  // 09:07 give "Fast_2048_2024359 7".
  std::snprintf(text, sizeof text, "%s%lld_%d%d%d%d%2d", prefix, static_cast<long long>(partitionStart),
                localTime.tm_year + 1900, localTime.tm_mon + 1, localTime.tm_mday, localTime.tm_hour,
                localTime.tm_min);
  return text;
}

std::string MakeLogName(const char* prefix, uint64_t partitionStart) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return MakeLogName(prefix, partitionStart, local);
}

std::vector<uint8_t> EncodeSavedScanList(uint64_t lastScanNumber, const std::vector<SavedScanEntry>& entries) {
  std::vector<uint8_t> bytes(kHeaderBytes + entries.size() * kSavedScanEntryBytes, 0);
  PutU64(bytes.data(), lastScanNumber);
  uint8_t* at = bytes.data() + kHeaderBytes;
  for (const SavedScanEntry& e : entries) {
    PutU64(at, e.diskNumber);  // the high half is the reserved word, zero
    // The order of these fields is the file format and must match the list in DecodeSavedScanList;
    // another order would misread files already written.
    const uint64_t fields[] = {e.startSector, e.sectorCount, e.regionStart,    e.regionLength, e.position,
                               e.sectorsDone, e.filesFound,  e.freeSpaceStamp, e.imageWriteTime};
    for (size_t i = 0; i < std::size(fields); ++i) PutU64(at + 8 + 8 * i, fields[i]);
    PutPath(at + kImagePathOffset, e.imagePath);
    PutPath(at + kFolderOffset, e.folder);
    at += kSavedScanEntryBytes;
  }
  return bytes;
}

bool DecodeSavedScanList(const std::vector<uint8_t>& bytes, uint64_t& lastScanNumber,
                         std::vector<SavedScanEntry>& entries) {
  lastScanNumber = 0;
  entries.clear();
  if (bytes.size() < kHeaderBytes) return false;
  lastScanNumber = GetU64(bytes.data());
  // Two entries need 8 + 2 * 1120 = 2248 bytes, so a file of 2300 bytes yields both and its last
  // 52 bytes are dropped.
  for (size_t pos = kHeaderBytes; pos + kSavedScanEntryBytes <= bytes.size(); pos += kSavedScanEntryBytes) {
    const uint8_t* at = bytes.data() + pos;
    SavedScanEntry e;
    e.diskNumber = static_cast<uint32_t>(GetU64(at));
    uint64_t* fields[] = {&e.startSector, &e.sectorCount, &e.regionStart,    &e.regionLength, &e.position,
                          &e.sectorsDone, &e.filesFound,  &e.freeSpaceStamp, &e.imageWriteTime};
    for (size_t i = 0; i < std::size(fields); ++i) *fields[i] = GetU64(at + 8 + 8 * i);
    e.imagePath = GetPath(at + kImagePathOffset);
    e.folder = GetPath(at + kFolderOffset);
    entries.push_back(std::move(e));
  }
  return true;
}

uint64_t FileLastWriteTime(const fs::path& path) {
#ifdef _WIN32
  return FileWriteTime(path);
#else
  struct stat info {};
  // A time before 1970 gives 0 as well, because the cast below would turn its negative seconds
  // into a huge number.
  if (::stat(path.c_str(), &info) != 0 || info.st_mtim.tv_sec < 0) return 0;
  // FILETIME counts steps of 100 ns: a file written 1 s and 500,000,000 ns after the Unix epoch
  // adds 10,000,000 + 5,000,000 steps.
  return kFileTimeUnixEpoch + static_cast<uint64_t>(info.st_mtim.tv_sec) * 10'000'000ull +
         static_cast<uint64_t>(info.st_mtim.tv_nsec) / 100;
#endif
}

CSavedScanList::CSavedScanList(fs::path logFolder) : logFolder_(std::move(logFolder)) { Load(); }

void CSavedScanList::Load() {
  const fs::path config = logFolder_ / "config";
  const fs::path temporary = logFolder_ / "config.tmp";
  std::error_code ec;
  // A "config.tmp" beside an existing "config" is ignored, since it may be half written; the next
  // save overwrites it.
  if (!fs::exists(config, ec) && fs::exists(temporary, ec)) fs::rename(temporary, config, ec);
  std::ifstream in(config, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The result needs no check: a missing or too short file leaves scan number 0 and no entries,
  // which is the state of a new list.
  DecodeSavedScanList(bytes, lastScanNumber_, entries_);
}

std::string CSavedScanList::FolderOfScan(uint64_t number) const {
  return (logFolder_ / std::to_string(number)).string() + "/";
}

bool CSavedScanList::IsOwnScanFolder(const std::string& folder) const {
  // The slash goes first because the file name of "logs/12/" is empty, while that of "logs/12" is
  // "12".
  const fs::path path(WithoutTrailingSlash(folder));
  const std::string name = path.filename().string();
  // A name of digits cannot be "..", and the parent must be the log folder itself; RemoveSavedScan
  // relies on both before it deletes a whole tree. The parents are compared as text, so links are
  // not resolved.
  if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  return path.parent_path().lexically_normal() == fs::path(WithoutTrailingSlash(logFolder_.string())).lexically_normal();
}

int CSavedScanList::FindEntry(bool isImage, uint32_t diskNumber, uint64_t startSector, uint64_t sectorCount,
                              const std::string& imagePath, uint64_t stamp) {
  for (size_t i = 0; i < entries_.size(); ++i) {
    const SavedScanEntry& e = entries_[i];
    // A disk entry must have no image path, so that an image's entry with the same disk number is
    // not taken for it; for an image the disk number is ignored.
    const bool keysMatch = (isImage ? e.imagePath == imagePath : e.imagePath.empty() && e.diskNumber == diskNumber) &&
                           e.startSector == startSector && e.sectorCount == sectorCount;
    if (!keysMatch) continue;
    // The stamp tells whether the medium changed since the save. A volume that is unmounted both
    // times has stamp 0 twice, so the keys alone decide.
    const uint64_t saved = isImage ? e.imageWriteTime : e.freeSpaceStamp;
    if (saved == stamp && IsOwnScanFolder(e.folder)) return static_cast<int>(i);
    // The folder is copied because e refers to the entry that RemoveSavedScan erases, and the text
    // is still needed afterwards to delete the files. The erase also shifts the list, so the
    // search ends here.
    RemoveSavedScan(std::string(e.folder));  // the medium has changed since
    return -1;
  }
  return -1;
}

bool CSavedScanList::Found(int index, SavedScanEntry& out) {
  // This decides which folder GetCurrentScanFolder gives from now on. A miss ends an earlier
  // resumption and leaves out unchanged.
  resumed_ = index >= 0;
  resumedFolder_ = resumed_ ? entries_[static_cast<size_t>(index)].folder : std::string();
  if (resumed_) out = entries_[static_cast<size_t>(index)];
  return resumed_;
}

bool CSavedScanList::FindSavedScanForDisk(uint32_t diskNumber, uint64_t startSector, uint64_t sectorCount,
                                          const fs::path& volumeMount, SavedScanEntry& out) {
  return Found(FindEntry(false, diskNumber, startSector, sectorCount, {}, FreeSpaceStamp(volumeMount)), out);
}

bool CSavedScanList::FindSavedScanForImage(const fs::path& imagePath, uint64_t startSector, uint64_t sectorCount,
                                           SavedScanEntry& out) {
  return Found(FindEntry(true, 0, startSector, sectorCount, imagePath.string(), FileLastWriteTime(imagePath)), out);
}

void CSavedScanList::BeginNewSavedScan() {
  ++lastScanNumber_;
  resumed_ = false;
  resumedFolder_.clear();
  // The raised number reaches the disk only with the next save. If the process ends before that, a
  // later one counts up to the same number again, so files left in that folder are cleared first.
  RemoveSavedScan(FolderOfScan(lastScanNumber_));
}

void CSavedScanList::ReleaseScanNumber() {
  // At 0 the unsigned number would wrap to its largest value.
  if (lastScanNumber_ > 0) --lastScanNumber_;
}

fs::path CSavedScanList::GetCurrentScanFolder() const {
  // A private folder comes before a resumed one, and that before the folder of the latest number.
  if (!privateFolder_.empty()) return privateFolder_;
  return resumed_ ? fs::path(resumedFolder_) : fs::path(FolderOfScan(lastScanNumber_));
}

void CSavedScanList::SaveScanProgress(const fs::path& volumeMount, uint32_t diskNumber, uint64_t startSector,
                                      uint64_t sectorCount, uint64_t regionStart, uint64_t regionLength,
                                      uint64_t position, uint64_t sectorsDone, uint64_t filesFound,
                                      const std::string& folder, const fs::path& imagePath) {
  const bool isImage = !imagePath.empty();
  const uint64_t stamp = isImage ? FileLastWriteTime(imagePath) : FreeSpaceStamp(volumeMount);
  // A stale entry for these keys is already removed by this call, so adding a new one on -1 leaves
  // no duplicate.
  const int index = FindEntry(isImage, diskNumber, startSector, sectorCount, imagePath.string(), stamp);
  SavedScanEntry* entry = nullptr;
  if (index >= 0) {
    entry = &entries_[static_cast<size_t>(index)];
  } else {
    entry = &entries_.emplace_back();
    entry->diskNumber = diskNumber;
    entry->startSector = startSector;
    entry->sectorCount = sectorCount;
    entry->freeSpaceStamp = isImage ? 0 : stamp;
    entry->imageWriteTime = isImage ? stamp : 0;
    entry->imagePath = imagePath.string();
    entry->folder = folder;
  }
  // For an existing entry only the progress changes; its keys, stamp and folder stay, and the
  // folder argument is not used.
  entry->regionStart = regionStart;
  entry->regionLength = regionLength;
  entry->position = position;
  entry->sectorsDone = sectorsDone;
  entry->filesFound = filesFound;
  SaveSavedScanList();
}

void CSavedScanList::RemoveSavedScan(const std::string& folder) {
  const auto it = std::find_if(entries_.begin(), entries_.end(),
                               [&](const SavedScanEntry& e) { return EqualsIgnoringAsciiCase(e.folder, folder); });
  if (it != entries_.end()) {
    entries_.erase(it);
    SaveSavedScanList();  // so the list never names a folder that is gone
  }
  // An entry is dropped whatever its folder, but files are deleted only in a numbered folder
  // directly below the log folder. This also runs when no entry matched, which is how
  // BeginNewSavedScan clears leftovers.
  if (!IsOwnScanFolder(folder)) return;
  std::error_code ec;
  const fs::path path(WithoutTrailingSlash(folder));
  if (fs::exists(path, ec)) fs::remove_all(path, ec);
}

int32_t CSavedScanList::SaveSavedScanList() {
  std::error_code ec;
  fs::create_directories(logFolder_, ec);
  const fs::path config = logFolder_ / "config";
  const fs::path temporary = logFolder_ / "config.tmp";
  // The old "config" stays untouched until the new list is fully on disk, so a failure here leaves
  // the previous list in force.
  const int32_t error = WriteDurably(temporary, EncodeSavedScanList(lastScanNumber_, entries_));
  if (error != kSuccess) {
    ::unlink(temporary.c_str());
    return error;
  }
  // rename replaces "config" in one step: there is always a whole list.
#ifdef _WIN32
  if (const int32_t moved = ReplaceFileDurably(temporary, config); moved != kSuccess) return moved;
#else
  if (::rename(temporary.c_str(), config.c_str()) != 0) return LastError();
#endif
  SyncFolder(logFolder_);
  return kSuccess;
}

CSavedScanList& GetSavedScanList() {
  static CSavedScanList list(ScanLogFolder());
  // Assigning in place keeps references handed out earlier valid, but they now see the new
  // folder's entries, and a resumed or private folder is forgotten.
  if (const fs::path folder = ScanLogFolder(); list.logFolder() != folder) list = CSavedScanList(folder);
  return list;
}

std::string FindLogInFolder(const std::string& prefix, const fs::path& folder) {
  std::error_code ec;
  std::vector<std::string> names;
  // An error ends the loop without an exception; names gathered before it still count.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!name.empty() && name[0] != '.' && name.find(prefix) != std::string::npos) names.push_back(std::move(name));
  }
  // Directory order is arbitrary here; the smallest name is the record file
  // itself, before its "_DirInfo" and "_Relation" companions.
  if (names.empty()) return {};
  return *std::min_element(names.begin(), names.end());
}

void MarkProgramUsed() {
  const fs::path folder = ApplicationDataFolder();
  std::error_code ec;
  fs::create_directories(folder, ec);
  // O_EXCL makes this fail when the marker exists, which is ignored: IsProgramUsed looks only at
  // its presence.
  const int fd = ::open((folder / "Used").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd >= 0) ::close(fd);
}

bool IsProgramUsed() {
  std::error_code ec;
  return fs::exists(ApplicationDataFolder() / "Used", ec);
}

}  // namespace zelvo
