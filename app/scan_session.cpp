/*
 * Carries a recovery from an opened target to copied files. CreateEngineForTarget builds an engine
 * or a set of them, RunEngineScan drives it, and ListFound turns its finds into numbered records
 * whose ids the filter and PlanCopies use. CopyListed then copies one record and judges the result
 * from the engine's reports, and RecoverListed adds the playable check. The engine is shared by
 * these steps and takes new callbacks at the scan and at each copy. PrivateScanFolder and the
 * folder checks look after the place where scan logs go.
 */
#include "app/scan_session.h"

#include "engines/recovery/file_categories.h"
#include "engines/recovery/playable_check.h"

#include <stdlib.h>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <map>

#include "app/partition_targets.h"
#include "app/partitioned_engine.h"
#include "app/saved_scan_choice.h"
#include "engines/api/engine_factory.h"
#include "engines/recovery/file_categories.h"
#include "engines/recovery/output_folder.h"
#include "engines/recovery/recover_naming.h"
#include "engines/deep/saved_scans.h"

namespace zelvo::app {
namespace fs = std::filesystem;
namespace {

// The volume letter the command line gives every medium it opens (the
// partitions of one target count on from it).
constexpr VolumeLetter kCommandLineLetter = 'Z';

constexpr const char* kNoQuickFileSystem =
    "no file system that a quick scan can read (FAT12, FAT16, FAT32, exFAT or NTFS)";

uint64_t FileBytes(const fs::path& path) {
#ifdef _WIN32
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  return fs::is_regular_file(status) ? fs::file_size(path, ec) : 0;
#else
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) ? static_cast<uint64_t>(info.st_size) : 0;
#endif
}

// Renames a placed copy that holds zeros for unreadable sectors to a name
// that says so; the path it has afterwards.
fs::path MarkCopyIncomplete(const fs::path& path) {
  UniqueFd folder;
  if (OpenDestinationRoot(path.parent_path(), folder) != kSuccess) return path;
  // The rename goes through the opened folder and refuses to replace, so a name taken in the
  // meantime leaves the copy where it was, and the old path is returned.
  const fs::path target = UniqueChildPath(path.parent_path(), IncompleteName(path.filename().string()));
  if (RenameWithoutReplacingIn(folder.get(), path.filename().string(), target.filename().string()) != kSuccess) {
    return path;
  }
  return target;
}

}  // namespace

PrivateScanFolder::PrivateScanFolder() {
  std::error_code ec;
  std::filesystem::create_directories(ScanLogFolder(), ec);
#ifdef _WIN32
  // A folder of our own: creating it fails when the name is taken.
  for (uint32_t attempt = 0; attempt < 100 && folder_.empty(); ++attempt) {
    const fs::path candidate =
        ScanLogFolder() / ("quick-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(attempt));
    if (fs::create_directory(candidate, ec)) folder_ = candidate;
  }
  if (folder_.empty()) return;  // logs then go to the usual folder
#else
  std::string pattern = (ScanLogFolder() / "quick-XXXXXX").string();
  // mkdtemp replaces the six X characters in place and creates the folder, so pattern holds the
  // real name afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) return;  // logs then go to the usual folder
  folder_ = pattern;
#endif
  GetSavedScanList().SetPrivateScanFolder(folder_ / "");
}

PrivateScanFolder::~PrivateScanFolder() {
  // An empty folder_ means the constructor registered nothing, so there is nothing to undo. The
  // registration is cleared before the folder is removed, so the list does not point to a folder
  // that is gone.
  if (folder_.empty()) return;
  GetSavedScanList().ClearPrivateScanFolder();
  std::error_code ec;
  std::filesystem::remove_all(folder_, ec);
}

#ifndef _WIN32
// The kernel's own file systems (/proc, /sys, cgroups, ...) take no files,
// yet root passes access() on them.
static bool OnKernelFileSystem(const fs::path& folder) {
  struct statfs info {};
  if (::statfs(folder.c_str(), &info) != 0) return false;
  switch (static_cast<uint32_t>(info.f_type)) {
    case PROC_SUPER_MAGIC: case SYSFS_MAGIC: case CGROUP_SUPER_MAGIC: case CGROUP2_SUPER_MAGIC:
    case DEBUGFS_MAGIC: case TRACEFS_MAGIC: case SECURITYFS_MAGIC: case PSTOREFS_MAGIC: case BPF_FS_MAGIC:
    case EFIVARFS_MAGIC: case DEVPTS_SUPER_MAGIC: case BINFMTFS_MAGIC: case NSFS_MAGIC:
      return true;
    default:
      return false;
  }
}
#endif

bool CanWriteFolder(const fs::path& folder) {
#ifdef _WIN32
  return ::_waccess(folder.c_str(), 2) == 0;
#else
  return ::access(folder.c_str(), W_OK | X_OK) == 0 && !OnKernelFileSystem(folder);
#endif
}

// Creates the folder when it is missing and returns an empty text when scans can write there;
// otherwise the text is the message to show.
std::string StateFolderProblem() {
  const fs::path folder = ScanLogFolder();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (!ec && fs::is_directory(folder, ec) && CanWriteFolder(folder)) return "";
  return "cannot write the program's state folder " + folder.string() +
         " (scans keep their logs there): make it writable, or point XDG_DATA_HOME at a folder you may write to";
}

std::unique_ptr<IFileRecoveryParse> CreateEngineForTarget(const OpenedTarget& target, ScanKind kind,
                                                          std::string& message) {
  // The table first: a whole disk or image with partitions is scanned
  // partition by partition, each volume recognised in its own window, so
  // that every find is read relative to its own volume.
  PartitionTable table;
  ReadTargetPartitions(target, table);
  std::vector<CPartitionSetRecovery::Member> members;
  const auto add = [&](const OpenedTarget& window, uint32_t partition) {
    // Letters follow the members actually added: the first gets Z, the next the code after it, and
    // a window that yields no engine uses up none. Records are told apart by this letter, so two
    // members must not share one.
    const auto letter = static_cast<VolumeLetter>(kCommandLineLetter + members.size());
    auto engine = CreateEngineForMedium(window.medium, window.origin, window.firstSector, window.sectorCount, letter,
                                        kind);
    if (engine) members.push_back({partition, letter, std::move(engine), window.sectorCount});
  };
  if (table.entries.empty()) {
    add(target, target.partition);
    if (members.empty()) {
      message = kind == ScanKind::kDeep ? "the medium is too small to scan (under 16 KiB)" : kNoQuickFileSystem;
      // No engine was made, and the head is read here just to explain why. Unread sectors are
      // named first, for a quick scan, then a read error; kErrorInvalidParameter keeps the message
      // set above.
      std::vector<uint8_t> head;
      uint32_t unreadHead = 0;
      const int32_t headError =
          ReadVolumeHead(*target.medium, target.origin, target.firstSector, target.sectorCount, head, &unreadHead);
      if (unreadHead != 0 && kind == ScanKind::kQuick) {
        message = "the start of the medium cannot be read (" + std::to_string(unreadHead) +
                  " bad sectors in its first 16 KiB), so its file system is not known; a deep scan (--deep) "
                  "reads the rest of it";
      } else if (headError != kSuccess && headError != kErrorInvalidParameter) {
        message = "the medium cannot be read: " + DescribeError(headError);
      }
      return nullptr;
    }
    // Only a window of a table is shown with its partition.
    if (target.partition == 0) return std::move(members.front().engine);
    // Here the target is one partition of a table, so its single engine is wrapped in a set that
    // carries the partition number.
    return std::make_unique<CPartitionSetRecovery>(std::move(members));
  }
  for (const PartitionTableEntry& entry : table.entries) add(PartitionTarget(target, entry), entry.number);
  if (kind == ScanKind::kDeep) {
    // Then what lies outside the partitions: gaps, the space after the last
    // one, the area of a partition the table no longer names.
    for (const OpenedTarget& stretch : OutsideTargets(target, table, kVolumeHeadBytes)) add(stretch, 0);
  }
  if (members.empty()) {
    message = kind == ScanKind::kDeep ? "no partition of its table can be read"
                                      : std::string(kNoQuickFileSystem) + ", and neither does any partition of its table";
    return nullptr;
  }
  return std::make_unique<CPartitionSetRecovery>(std::move(members));
}

int32_t RunEngineScan(IFileRecoveryParse& engine, const std::atomic<bool>* cancel,
                const std::function<void(const ScanProgress&)>& onProgress) {
  // The callback refers to this call's parameters, so it serves for this one Scan; cancelling is
  // looked at whenever the engine reports progress.
  engine.SetCallbacks(
      [&](const ScanProgress& progress) -> int32_t {
        if (onProgress) onProgress(progress);
        return cancel != nullptr && cancel->load() ? kScanCancelled : 0;
      },
      nullptr, kWeightWhole);
  return engine.Scan(std::nullopt);
}

int32_t ListFound(IFileRecoveryParse& engine, std::vector<ListedRecord>& out) {
  // Each entry goes straight into its listed record: a listing of a million
  // files is held once.
  out.clear();
  out.reserve(static_cast<size_t>(engine.GetFoundCount()));
  const int32_t result =
      CollectFoundFiles(engine, [&out](FoundEntry&& entry) { out.emplace_back().entry = std::move(entry); });
  // Duplicates go before the ids are given and the files counted: ids then run without gaps, which
  // PlanCopies needs to find id 12 at position 11, and the kept count is that of the final
  // listing.
  DropCarvedCopies(engine, out);
  DropSamePlaceCopies(out);
  RememberListedFiles(engine, out);
  const auto* partitions = dynamic_cast<const CPartitionSetRecovery*>(&engine);
  const ScanKind scan = IsDeepScan(engine) ? ScanKind::kDeep : ScanKind::kQuick;
  std::map<FoundRecordKey, uint64_t> folderIds;
  for (size_t i = 0; i < out.size(); ++i) {
    ListedRecord& listed = out[i];
    const FoundEntry& entry = listed.entry;
    listed.id = i + 1;
    if (entry.parent.id != 0) {
      // A parent is found only if its folder came earlier in the listing and was not dropped;
      // otherwise parentId is 0, as for an entry without a parent.
      const auto parent = folderIds.find(entry.parent);
      listed.parentId = parent != folderIds.end() ? parent->second : 0;
    }
    if (entry.record.folder()) folderIds[KeyOf(entry.record)] = listed.id;
    listed.partition = partitions != nullptr ? partitions->PartitionOf(entry.record) : 0;
    listed.scan = scan;
  }
  return result;
}

std::string ListedIdText(uint64_t id, ScanKind scan) {
  return (scan == ScanKind::kDeep ? "d" : "") + std::to_string(id);
}

bool ParseListedId(std::string_view text, ScanKind scan, uint64_t& id, std::string& why) {
  const bool deepId = !text.empty() && (text[0] == 'd' || text[0] == 'D');
  const std::string_view digits = deepId ? text.substr(1) : text;
  // At most 18 digits keeps the number below the 64-bit limit, so stoull cannot overflow and
  // throw; the checks before it ensure that it sees digits only. Id 0 is refused because ids start
  // at 1.
  if (digits.empty() || digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string_view::npos ||
      std::stoull(std::string(digits)) == 0) {
    why = "bad id '" + std::string(text) + "': ids are the numbers `zelvo scan` shows (d12 for a deep scan)";
    return false;
  }
  // The prefix must agree with the scan: d12 or D12 passes for a deep scan as 12, while plain 12
  // is refused there, since the same number can stand for different files in the two listings.
  if (deepId != (scan == ScanKind::kDeep)) {
    why = deepId ? "id " + std::string(text) + " is from a deep scan; add --deep to use it"
                 : "id " + std::string(text) + " is from a quick scan; a deep scan's ids start with d, as "
                   "`zelvo scan --deep` shows them";
    return false;
  }
  id = std::stoull(std::string(digits));
  return true;
}

// A file counts as deleted whatever its record says; a folder counts only when its flag is set.
bool IsDeletedRecord(const FoundFileRecord& record) { return !record.folder() || record.folderDeleted != 0; }

namespace {

// The ']' that ends the set opened by the '[' at `open` ("[]x]" and "[!]x]"
// hold a ']'), or npos when none does: the '[' is then a plain character.
size_t SetEnd(std::string_view pattern, size_t open) {
  // A ']' right after the opening, or after its negation sign, is a member, so the search starts
  // one character later: "[]x]" ends at 3 and "[!]x]" at 4, while "[]" has no end.
  size_t first = open + 1;
  if (first < pattern.size() && (pattern[first] == '!' || pattern[first] == '^')) ++first;
  return first + 1 < pattern.size() ? pattern.find(']', first + 1) : std::string_view::npos;
}

}  // namespace

// Matches the whole name, ASCII letters without regard to case. The walk remembers the last '*'
// alone; on a mismatch that star takes one more character and matching starts again behind it, so
// no recursion is needed. For "*.jpg" and "a.b.jpg" the first dot matches, then j fails against b,
// and the star grows until it holds "a.b" and the rest fits.
bool GlobMatches(std::string_view pattern, std::string_view name) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  // One character of `name` at `n`: a whole UTF-8 sequence.
  const auto step = [&](size_t n) {
    const size_t length = Utf8SequenceLength(name, n);
    return length == 0 ? size_t{1} : length;
  };
  size_t p = 0, n = 0;
  size_t starP = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    bool matched = false;
    size_t nextP = p;
    if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
      continue;
    }
    if (p < pattern.size() && pattern[p] == '?') {
      matched = true;
      nextP = p + 1;
    } else if (p < pattern.size() && pattern[p] == '[' && SetEnd(pattern, p) != std::string_view::npos) {
      size_t q = p + 1;
      const bool negate = pattern[q] == '!' || pattern[q] == '^';
      if (negate) ++q;
      const size_t close = SetEnd(pattern, p);
      bool inSet = false;
      for (size_t k = q; k < close; ++k) {
        // A '-' is a range sign only with a character on both sides inside the set: "[a-c]" takes
        // B, while in "[a-]" the dash is plain.
        if (k + 2 < close && pattern[k + 1] == '-') {
          inSet = inSet || (lower(name[n]) >= lower(pattern[k]) && lower(name[n]) <= lower(pattern[k + 2]));
          k += 2;
        } else {
          inSet = inSet || lower(pattern[k]) == lower(name[n]);
        }
      }
      matched = inSet != negate;
      nextP = close + 1;
    } else if (p < pattern.size()) {
      matched = lower(pattern[p]) == lower(name[n]);
      nextP = p + 1;
    }
    if (matched) {
      // '?' and a set consume a whole UTF-8 character, but a plain pattern character is compared
      // byte by byte, so it moves on by one byte.
      n += pattern[p] == '?' || pattern[p] == '[' ? step(n) : 1;
      p = nextP;
    } else if (starP != std::string_view::npos) {
      p = starP + 1;
      starN += step(starN);
      n = starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// The criteria that PlanCopies applies to files picked by id as well; categories and extensions
// are left to Matches. Folders fail outright.
bool RecoverFilter::Narrows(const FoundFileRecord& record) const {
  if (record.folder()) return false;
  if (skipOverwritten && record.state == kStateOverwritten) return false;
  if (record.size < minSize || record.size > maxSize) return false;
  // A record with no modification time fails as soon as either bound is set. The span takes in its
  // start and leaves out its end: from 100 before 200 passes 100 and 199 but not 200.
  if (modifiedFrom != 0 && (record.modified == 0 || record.modified < modifiedFrom)) return false;
  if (modifiedBefore != 0 && (record.modified == 0 || record.modified >= modifiedBefore)) return false;
  if (!states.empty() && states.count(record.state) == 0) return false;
  if (deletedOnly && !IsDeletedRecord(record)) return false;
  if (!names.empty() && std::none_of(names.begin(), names.end(), [&](const std::string& pattern) {
        return GlobMatches(pattern, record.Name());
      })) {
    return false;
  }
  return true;
}

bool RecoverFilter::Matches(const ListedRecord& listed) const {
  const FoundFileRecord& record = listed.entry.record;
  if (skipOverwritten && !record.folder() && record.state == kStateOverwritten) return false;
  // Picks by id decide alone here, apart from skipOverwritten, so a picked record is not held to
  // the size, date or name criteria; PlanCopies applies Narrows to picked files itself.
  if (!ids.empty()) return ids.count(listed.id) != 0;
  if (!Narrows(record)) return false;
  if (!categories.empty() && categories.count(std::string(CategoryOfFileName(record.Name()))) == 0) return false;
  if (!extensions.empty() && extensions.count(LowercaseExtension(record.Name())) == 0) return false;
  return true;
}

std::string_view RecoverStatusName(RecoverStatus status) {
  switch (status) {
    case RecoverStatus::kRecovered: return "recovered";
    case RecoverStatus::kPartial: return "partial";
    case RecoverStatus::kFailed: return "failed";
    case RecoverStatus::kCancelled: return "cancelled";
    case RecoverStatus::kExisting: return "existing";
  }
  return "failed";
}

namespace {

// A video or audio file (not a folder): its copy gets a playable verdict.
bool PlaysOrNot(const ListedRecord& listed) {
  const FoundFileRecord& record = listed.entry.record;
  const std::string_view category = CategoryOfFileName(record.Name());
  return !record.folder() && (category == "video" || category == "audio");
}

}  // namespace

// Copies one record and builds its outcome from two sources: the counts gathered in the report
// callback while RecoverFile runs, and that call's own result. For a folder the callback can see
// many files, so the counts tell partial from failed; for a file they show whether a copy arrived.
// guard, names, folder and cancel may be null, and onPercent may be empty.
RecoverOutcome CopyListed(IFileRecoveryParse& engine, const ListedRecord& listed, const fs::path& root,
                          const std::atomic<bool>* cancel, const std::function<void(int32_t percent)>& onPercent,
                          CGuardedMedium* guard, DestinationNames* names, const fs::path* folder) {
  const FoundFileRecord& record = listed.entry.record;
  RecoverOutcome outcome;
  // A copy of an overwritten file holds other files' bytes: its name says so.
  const std::string name =
      !record.folder() && record.state == kStateOverwritten ? OverwrittenName(record.Name()) : std::string(record.Name());
  outcome.folder = folder != nullptr ? *folder : CategoryFolder(root, name);
  outcome.cleanName = CleanNameIn(outcome.folder, name);
  outcome.destination = names != nullptr ? names->UniqueChildPath(outcome.folder, outcome.cleanName)
                                         : UniqueChildPath(outcome.folder, outcome.cleanName);
  if (guard != nullptr) {
    // Empties what earlier reads left in the guard, so that old zero ranges are not charged to
    // this copy.
    guard->TakeZeroFilled();
    guard->SetZeroFill(true);
  }
  // Every file's copy ends with one report at 100 that names what it left:
  // a file's whole copy lands where it was sent, a short one elsewhere (its
  // name says so), whatever the found name itself holds.
  const fs::path planned = outcome.destination;
  int32_t fileError = 0;
  engine.SetCallbacks(nullptr,
                      [&](int32_t percent, int32_t weight, int32_t error, const fs::path& reported) -> int32_t {
                        // Weight scales the percentage: 50 percent at weight 40 reports 20, and
                        // the clamp keeps the result within 0 to 100.
                        if (onPercent) onPercent(std::clamp(percent * weight / 100, 0, 100));
                        fs::path path = reported;
                        if (percent >= 100 && !path.empty() && guard != nullptr) {
                          // The reading of this file has ended: what it got as zeros is its own.
                          const std::vector<UnreadRange> zeros = guard->TakeZeroFilled();
                          outcome.unread.insert(outcome.unread.end(), zeros.begin(), zeros.end());
                          // Renamed only when something is there and its name does not say so
                          // already. The new path then differs from the planned one, which is how
                          // the copy of a single file gets counted as short below.
                          if (!zeros.empty() && !IsIncompleteName(path.filename().string()) &&
                              PathIsTaken(path)) {
                            path = MarkCopyIncomplete(path);
                          }
                        }
                        if (percent >= 100 && !path.empty()) {
                          // Files inside a folder have paths other than the planned one by nature,
                          // so there the name alone tells a short copy.
                          const bool shortCopy =
                              record.folder() ? IsIncompleteName(path.filename().string()) : path != planned;
                          if (shortCopy) {
                            ++outcome.filesPartial;
                            outcome.bytes += FileBytes(path);
                            if (!record.folder()) outcome.destination = path;
                          } else if (error == 0) {
                            ++outcome.filesRecovered;
                            outcome.bytes += FileBytes(path);
                            if (!record.folder()) outcome.destination = path;
                          } else {
                            ++outcome.filesFailed;
                          }
                          if (error != 0 && fileError == 0) fileError = error;
                        }
                        return cancel != nullptr && cancel->load() ? kScanCancelled : 0;
                      },
                      kWeightWhole);
  const int32_t result = engine.RecoverFile(record, outcome.destination, CountSeparators(root));
  if (guard != nullptr) guard->SetZeroFill(false);
  // RecoverFile's own error comes first, then the first one reported for a file, then that of the
  // first zeroed range.
  outcome.error = result != 0 ? result : fileError;
  if (outcome.error == 0 && !outcome.unread.empty()) outcome.error = outcome.unread.front().error;
  // Cancelling wins over the counts. Otherwise a folder with 3 files recovered and 1 failed is
  // partial, and one with 2 failed and none copied is failed.
  if (result == kScanCancelled) {
    outcome.status = RecoverStatus::kCancelled;
  } else if (outcome.filesFailed == 0 && outcome.filesPartial == 0 && result == 0) {
    outcome.status = RecoverStatus::kRecovered;
  } else if (outcome.filesRecovered + outcome.filesPartial > 0) {
    outcome.status = RecoverStatus::kPartial;
  } else {
    outcome.status = RecoverStatus::kFailed;
  }
  if (!record.folder() && outcome.status == RecoverStatus::kRecovered && outcome.filesRecovered == 0) {
    outcome.status = RecoverStatus::kFailed;  // no report came back: nothing is known to be there
  }
  // A short copy of a video or audio file cannot play whole, nor one with
  // zeros where the image's map has a hole.
  if (PlaysOrNot(listed) && (outcome.status == RecoverStatus::kPartial ||
                             (outcome.status == RecoverStatus::kRecovered && listed.onHole))) {
    outcome.playable = std::string(PlayableVerdictName(PlayableVerdict::kDamaged));
  }
  return outcome;
}

// Holds for a complete copy of a video or audio file that is not judged yet: CopyListed fills
// playable itself for copies it knows are damaged. A caller that runs the checks elsewhere can ask
// this after CopyListed.
bool PlayableCheckDue(const ListedRecord& listed, const RecoverOutcome& outcome) {
  return PlaysOrNot(listed) && outcome.status == RecoverStatus::kRecovered && outcome.playable.empty();
}

// Copies and checks one after the other on the calling thread, so it returns once the verdict is
// known.
RecoverOutcome RecoverListed(IFileRecoveryParse& engine, const ListedRecord& listed, const fs::path& root,
                             const std::atomic<bool>* cancel, const std::function<void(int32_t percent)>& onPercent,
                             CGuardedMedium* guard, DestinationNames* names, VerifyDepth verify,
                             const fs::path* folder) {
  RecoverOutcome outcome = CopyListed(engine, listed, root, cancel, onPercent, guard, names, folder);
  if (PlayableCheckDue(listed, outcome)) {
    outcome.playable = std::string(PlayableVerdictName(CheckPlayable(outcome.destination, verify)));
  }
  return outcome;
}

}  // namespace zelvo::app
