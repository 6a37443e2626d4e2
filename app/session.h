// One scan of one target, as both faces drive it: open the target, create
// the engine, settle a saved deep scan, scan with progress and cancel, list
// what was found (numbered, duplicates dropped, files on an image's holes
// damaged) and recover chosen files, one outcome each, with the progress of
// the whole recovery in bytes.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/existing_copies.h"
#include "app/recover_plan.h"
#include "app/playable_check_pool.h"
#include "app/saved_scan_choice.h"
#include "app/scan_session.h"
#include "app/scan_target.h"
#include "engines/deep/progress_clock.h"
#include "storage/image_holes.h"

namespace zelvo::app {

// Why a step of a session failed, so that a face can say what to do.
enum class SessionFailure {
  kNone,
  kBadTarget,         // not a medium: missing, a folder, a pipe, an empty file, no such partition
  kAccessRefused,     // the user may not open the device (the storage service said no)
  kNoStorageService,  // no storage service to ask for a device the user may not open
  kUnreadable,        // the medium cannot be read (the device's error)
  kStateFolder,       // the program's state folder cannot be written
  kNoFileSystem,      // no file system a quick scan reads: a deep scan may still find files
};

struct SessionProblem {
  SessionFailure cause = SessionFailure::kNone;
  int32_t error = 0;    // the error code behind it; 0 when there is none
  std::string message;  // in English, as the command line prints it after the target's name
};

// The cause of an error code that opening or reading a medium gave.
SessionFailure CauseOfMediumError(int32_t error);

// A copy that ended before the file's recorded size.
// A copy that ended before the file's recorded size, or one with places
// the medium could not give (zeros in the copy, `unread` on the medium).
struct ShortCopy {
  std::filesystem::path destination;
  uint64_t bytes = 0;
  uint64_t size = 0;
  std::vector<UnreadRange> unread;
};

// What a recovery did, counted as `zelvo recover` sums it up: files (a
// folder adds every file under it), bytes written, the videos' and audio
// files' verdicts and the damaged videos offered for repair, overwritten
// files that were copied, and the files that a cancel left untouched.
struct RecoverTotals {
  uint64_t recovered = 0;
  uint64_t partial = 0;
  uint64_t failed = 0;
  uint64_t skipped = 0;
  uint64_t bytes = 0;
  uint64_t overwritten = 0;  // copies of files listed overwritten, counted here and not as recovered or partial
  uint64_t existing = 0;     // files left out because an identical copy is already there (SetSkipExisting)
  std::map<std::string, uint64_t> playable;  // "intact", "damaged", "unchecked" -> files
  // Copies found damaged whose index a repair can rebuild (RepairableVideo), in the order copied.
  std::vector<std::filesystem::path> repairable;
  std::vector<ShortCopy> shortCopies;
  bool cancelled = false;
};

// The whole recovery's progress: bytes of the planned files done, and the
// seconds left (-1 until there is an estimate).
struct RecoverProgress {
  uint64_t bytesDone = 0;
  uint64_t bytesTotal = 0;
  int32_t secondsLeft = -1;
  const ListedRecord* current = nullptr;
};

// Recovering listed files into one folder, from one session or several:
// plan every file first (for the byte total), then recover them.
class RecoverRun {
 public:
  RecoverRun(std::filesystem::path root, const std::atomic<bool>* cancel);

  // Called after each record with its outcome; may be empty.
  std::function<void(const ListedRecord&, const RecoverOutcome&)> onOutcome;
  // Called as the copies go on; may be empty.
  std::function<void(const RecoverProgress&)> onProgress;

  void Plan(const ListedRecord& record);
  // Recovers one record found by `engine`; false once the run is cancelled
  // (the planned records not begun count as skipped). With the target's
  // `guard`, copies go on past unreadable sectors (zeros for them).
  // `folder` (may be null: the category folder of its name) is where it goes.
  // The playable check of a video's or audio file's copy runs on a worker
  // beside the next copies: the record's outcome is handed on (onOutcome,
  // Totals) once its check is done, in the order of the records.
  bool Recover(IFileRecoveryParse& engine, const ListedRecord& record, CGuardedMedium* guard = nullptr,
               const std::filesystem::path* folder = nullptr);
  // Waits for the checks still under way and hands on their outcomes;
  // Totals are whole after it.
  void Finish();
  // Bytes of the files planned so far.
  uint64_t PlannedBytes() const { return bytesTotal_; }

  const RecoverTotals& Totals() const { return totals_; }
  const std::filesystem::path& Root() const { return root_; }
  // How far the playable check of each copied video or audio file goes.
  void SetVerifyDepth(VerifyDepth depth) { verify_ = depth; }
  // Leaves out a file whose copy turns out byte-identical to a file already
  // in its folder under its name (or that name's "(n)" or incomplete form):
  // the new copy is removed and the outcome is kExisting.
  void SetSkipExisting(bool skip) { skipExisting_ = skip; }

 private:
  void Report(const ListedRecord& record, uint64_t doneInFile);
  // Hands on the outcomes at the front whose checks are done (all, when `wait`).
  void Deliver(bool wait);
  void Count(const ListedRecord& listed, const RecoverOutcome& outcome);

  struct Pending {
    ListedRecord listed;
    RecoverOutcome outcome;
    std::future<PlayableVerdict> verdict;  // not valid: no check
  };

  std::filesystem::path root_;
  const std::atomic<bool>* cancel_;
  RecoverTotals totals_;
  uint64_t plannedFiles_ = 0;
  uint64_t handledFiles_ = 0;
  uint64_t bytesTotal_ = 0;
  uint64_t bytesDone_ = 0;
  CProgressClock clock_;
  bool started_ = false;
  DestinationNames names_;  // "(n)" numbers of this run's copies
  VerifyDepth verify_ = VerifyDepth::kSampled;
  bool skipExisting_ = false;
  ExistingCopies existing_;  // what the destination holds, for skipExisting_
  std::deque<Pending> pending_;
  std::unique_ptr<PlayableCheckPool> checks_;  // made for the first check
};

class ScanSession {
 public:
  ScanSession();
  ~ScanSession();
  ScanSession(const ScanSession&) = delete;
  ScanSession& operator=(const ScanSession&) = delete;

  // Opens `target` read-only: an image, a disk or partition node, an entry
  // number or diskN, "IMAGE@N"; `partition` (0: none) narrows it to that
  // partition of its table. False with Problem() set.
  bool Open(const std::string& target, uint32_t partition = 0);
  // Narrows the opened target to a window of its sectors (a stretch of a disk).
  void SetWindow(uint64_t firstSector, uint64_t sectorCount);
  const OpenedTarget& Target() const { return target_; }
  // Reads of the opened target from now on go through a guard with these
  // options (GuardTargetReads); CreateEngine puts one with the defaults
  // there when none was asked for. Scan and Recover hand it their cancel.
  void GuardReads(const ReadGuardOptions& options);

  // The program's state folder the user chose (--state DIR, the desktop
  // program's setting); empty: the usual one, or a fallback off the target.
  void SetStateFolder(std::filesystem::path folder) { stateFolder_ = std::move(folder); }
  // The engine for a quick or a deep scan of the opened target, once a state
  // folder off the target is chosen and known to be writable (nothing of the
  // program's is written before); a quick scan logs in a folder of its own
  // that goes with the session. False with Problem() set.
  bool CreateEngine(ScanKind kind);
  // One line when the scan keeps its files elsewhere than usual; "" otherwise.
  const std::string& StateNote() const { return stateNote_; }
  IFileRecoveryParse* Engine() const { return engine_.get(); }
  ScanKind Kind() const { return kind_; }

  // The saved deep scan the next Scan would go on with (an interrupted one
  // resumes, a complete one loads its results); false when there is none.
  bool SavedScan(SavedScanFacts& facts) const;
  // Drops the saved scan: the next Scan starts afresh.
  void StartAfresh();

  // Scans; `cancel` (may be null) stops it at the next report. A failure
  // other than a cancel sets Problem().
  int32_t Scan(const std::atomic<bool>* cancel, const std::function<void(const ScanProgress&)>& onProgress);

  // Lists what the scan found into Listed(); returns the listing's error.
  int32_t List();
  const std::vector<ListedRecord>& Listed() const { return listed_; }
  std::vector<ListedRecord>& Listed() { return listed_; }
  // The unread areas of the image, when its map names any.
  const ImageHoles& Holes() const { return holes_; }

  // How Plan lays the copies out (PlanCopies); by category unless set.
  void SetCopyLayout(CopyLayout layout, bool mergeFolders = false) {
    layout_ = layout;
    mergeFolders_ = mergeFolders;
  }
  // Plans the listed files that `filter` picks (PlanCopies) into `run`;
  // returns how many.
  size_t Plan(const RecoverFilter& filter, RecoverRun& run);
  // The files the last Plan chose, with their folders.
  const std::vector<PlannedCopy>& Planned() const { return planned_; }
  // Recovers them, in listing order, and waits for their checks
  // (RecoverRun::Finish); false once the run is cancelled.
  bool Recover(const RecoverFilter& filter, RecoverRun& run);

  const SessionProblem& Problem() const { return problem_; }

 private:
  void Fail(SessionFailure cause, int32_t error, std::string message);

  OpenedTarget target_;
  ScanKind kind_ = ScanKind::kQuick;
  std::filesystem::path stateFolder_;
  std::string stateNote_;
  // Made before the engine and kept while the engine lives (declared first, so it goes last).
  std::optional<PrivateScanFolder> privateFolder_;
  std::unique_ptr<IFileRecoveryParse> engine_;
  std::vector<ListedRecord> listed_;
  ImageHoles holes_;
  std::vector<PlannedCopy> planned_;
  bool plannedValid_ = false;
  CopyLayout layout_ = CopyLayout::kByCategory;
  bool mergeFolders_ = false;
  SessionProblem problem_;
};

}  // namespace zelvo::app
