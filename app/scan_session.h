// The scan, list and recover steps of the command line as library calls, so
// the tests (and later the windows) drive the same code as `zelvo scan` and
// `zelvo recover`.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/scan_target.h"
#include "engines/api/found_listing.h"
#include "engines/recovery/playable_check.h"
#include "engines/recovery/recover_naming.h"
#include "engines/api/recovery_engine.h"

namespace zelvo::app {

// A scan folder of this process alone for a quick scan, which leaves
// nothing to resume: its logs cannot mix with another run's (log names
// only go down to the minute) and are deleted with the folder when the
// object goes. Create it before the engine and let it outlive the engine.
class PrivateScanFolder {
 public:
  PrivateScanFolder();
  ~PrivateScanFolder();
  PrivateScanFolder(const PrivateScanFolder&) = delete;
  PrivateScanFolder& operator=(const PrivateScanFolder&) = delete;

 private:
  std::filesystem::path folder_;
};

// Whether this user may create files in `folder` (never on the kernel's own
// file systems: /proc, /sys, ...).
bool CanWriteFolder(const std::filesystem::path& folder);

// Why scans cannot keep their logs here (the program's state folder under
// $XDG_DATA_HOME cannot be created or written), naming the folder and what to
// do; "" when it can.
std::string StateFolderProblem();

// The engine for an opened target, created by the engine factory. Null when
// no engine fits (the message says why).
std::unique_ptr<IFileRecoveryParse> CreateEngineForTarget(const OpenedTarget& target, ScanKind kind,
                                                          std::string& message);

// Runs the scan; `cancel` (may be null) turns the next progress report into
// kScanCancelled. `onProgress` sees every report.
int32_t RunEngineScan(IFileRecoveryParse& engine, const std::atomic<bool>* cancel,
                const std::function<void(const ScanProgress&)>& onProgress);

// A found record with the number the command line shows for it (1-based, in
// listing order: stable for the same scan of the same medium).
// A deep scan's ids carry a "d" ("d12") so that an id shown by one kind of
// scan can never pick a different file in the other.
struct ListedRecord {
  uint64_t id = 0;
  FoundEntry entry;
  uint32_t partition = 0;  // the partition of the target's table it was found in; 0 when none
  ScanKind scan = ScanKind::kQuick;
  uint64_t parentId = 0;   // the listed folder that holds it; 0 in the root (or when that folder is not listed)
  bool onHole = false;     // its data touches a hole of the image's map: damaged whatever its copy looks like
};

// Whether a listed record was lost: every file a scan lists, and the
// folders that are deleted (a live folder may be listed as the way to one).
bool IsDeletedRecord(const FoundFileRecord& record);

// The id as the faces show it: "12" for a quick scan, "d12" for a deep one.
std::string ListedIdText(uint64_t id, ScanKind scan);

// Reads an id the user typed for a scan of kind `scan`. False with `why`
// set when it is malformed or belongs to the other kind of scan.
bool ParseListedId(std::string_view text, ScanKind scan, uint64_t& id, std::string& why);
int32_t ListFound(IFileRecoveryParse& engine, std::vector<ListedRecord>& out);

// Which records `zelvo recover` takes. Empty sets match everything; files
// match by category and extension, and --id picks files and folders (a
// folder stands for every file under it). The size, time, name, state and
// deleted criteria narrow every pick, --id's too.
struct RecoverFilter {
  std::set<std::string> categories;  // "photo", "audio", "video", "document", "archive", "others"
  std::set<std::string> extensions;  // lowercased, no dot
  std::set<uint64_t> ids;
  bool skipOverwritten = false;  // leave out files listed `overwritten`
  uint64_t minSize = 0;                     // bytes, inclusive
  uint64_t maxSize = UINT64_MAX;            // bytes, inclusive
  FileTime modifiedFrom = 0;                // modified at or after it; 0: no bound
  FileTime modifiedBefore = 0;              // modified before it; 0: no bound (a file without a time fails a bound)
  std::vector<std::string> names;           // globs (*, ?, [...]) on the file's name, ASCII case ignored; any may match
  std::set<uint32_t> states;                // kStateGood, kStateDamaged, kStateOverwritten; empty: any
  bool deletedOnly = false;                 // leave out what IsDeletedRecord does not hold
  // Whether a file (never a folder) passes the criteria other than ids, categories and extensions.
  bool Narrows(const FoundFileRecord& record) const;
  bool Matches(const ListedRecord& record) const;
};

// Whether `name` matches the glob `pattern`: '*' any run, '?' one
// character (a UTF-8 sequence), "[abc]", "[a-z]", "[!x]" one of a set;
// ASCII letters match either case.
bool GlobMatches(std::string_view pattern, std::string_view name);

// kExisting: left out, an identical copy is already in the destination.
enum class RecoverStatus { kRecovered, kPartial, kFailed, kCancelled, kExisting };
std::string_view RecoverStatusName(RecoverStatus status);

struct RecoverOutcome {
  std::filesystem::path destination;
  RecoverStatus status = RecoverStatus::kFailed;
  int32_t error = 0;
  uint64_t bytes = 0;  // bytes written (all files of a folder)
  // Files whose copies are whole, kept short ("name (incomplete).ext") or
  // left nothing; a file record counts once, a folder each file under it.
  uint64_t filesRecovered = 0;
  uint64_t filesPartial = 0;
  uint64_t filesFailed = 0;
  // Videos and audio files: whether the copy plays whole ("intact",
  // "damaged", "unchecked"); empty for other files and folders.
  std::string playable;
  // Places of the medium that could not be read and are zeros in the copies
  // (with a guard that gives zeros): such a copy counts as partial.
  std::vector<UnreadRange> unread;
  // Where the copy was sent before a clash numbered it: the folder and the
  // cleaned name.
  std::filesystem::path folder;
  std::string cleanName;
};

// Recovers one listed record into `root` by the naming rule (category
// folder, "(n)" on clashes); a folder with everything filed under it. The
// destination of a file is where its copy landed (an incomplete copy's name
// says so).
// `onPercent` (may be empty) sees how far the record's copy is, 0 to 100.
// With `guard` (the target's, see GuardTargetReads) a copy goes on past
// sectors that cannot be read, with zeros for them; it is then kept as
// "name (incomplete).ext" and counted partial, the places in `unread`.
// `names` (may be null) numbers name clashes for a run of copies into `root`;
// `verify` is how far a video's or audio file's playable check goes;
// `folder` (may be null: the category folder of the name below `root`) is
// the folder below `root` that the file goes to.
// The copy alone, as RecoverListed makes it, without the playable check:
// `playable` is "damaged" for a short copy of a video or audio file (or one
// on an image's hole) and empty otherwise.
RecoverOutcome CopyListed(IFileRecoveryParse& engine, const ListedRecord& record, const std::filesystem::path& root,
                          const std::atomic<bool>* cancel, const std::function<void(int32_t percent)>& onPercent = {},
                          CGuardedMedium* guard = nullptr, DestinationNames* names = nullptr,
                          const std::filesystem::path* folder = nullptr);
// Whether CopyListed's outcome awaits a playable check of its copy (a
// video's or audio file's whole copy).
bool PlayableCheckDue(const ListedRecord& record, const RecoverOutcome& outcome);

RecoverOutcome RecoverListed(IFileRecoveryParse& engine, const ListedRecord& record,
                             const std::filesystem::path& root, const std::atomic<bool>* cancel,
                             const std::function<void(int32_t percent)>& onPercent = {},
                             CGuardedMedium* guard = nullptr, DestinationNames* names = nullptr,
                             VerifyDepth verify = VerifyDepth::kSampled, const std::filesystem::path* folder = nullptr);

}  // namespace zelvo::app
