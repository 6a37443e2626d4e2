/*
 * Takes a target from opening to copied files. ScanSession holds the opened target, its engine and
 * the listing; Open comes first, then CreateEngine, Scan, List, Plan and Recover, since a later
 * step works on what an earlier one left in the members. RecoverRun does the copying and can be
 * shared by several sessions, adding their plans and counts together. It copies one record at a
 * time and queues the outcome, while playable checks run on workers. Outcomes leave the queue in
 * copying order, and only then reach the totals and the caller.
 */
#include "app/session.h"

#include "app/clip_repair.h"
#include "app/destination_check.h"
#include "app/state_folder.h"
#include "engines/deep/saved_scans.h"
#ifndef _WIN32
#include "shell/crash_report.h"
#endif

#include <algorithm>

#include "app/existing_copies.h"
#include "app/hole_damage.h"
#include "app/partition_targets.h"
#include "app/saved_scan_choice.h"
#include "storage/error_codes.h"

namespace zelvo::app {
namespace fs = std::filesystem;

// Any code not named here counts as an unreadable medium; Open narrows that down when the target
// turns out to be no medium at all.
SessionFailure CauseOfMediumError(int32_t error) {
  switch (error) {
    case kSuccess: return SessionFailure::kNone;
    case kErrorPrivilegeNotHeld:
    case kErrorAccessDenied: return SessionFailure::kAccessRefused;
    case kErrorServiceNotActive: return SessionFailure::kNoStorageService;
    case kErrorFileNotFound:
    case kErrorInvalidParameter: return SessionFailure::kBadTarget;
    default: return SessionFailure::kUnreadable;
  }
}

RecoverRun::RecoverRun(fs::path root, const std::atomic<bool>* cancel)
    : root_(std::move(root)), cancel_(cancel), clock_(std::chrono::milliseconds(0), std::chrono::milliseconds(1000)) {}

// A folder counts as one planned record of zero bytes, so it moves the skipped count but not the
// byte total.
void RecoverRun::Plan(const ListedRecord& record) {
  ++plannedFiles_;
  bytesTotal_ += record.entry.record.folder() ? 0 : record.entry.record.size;
}

void RecoverRun::Report(const ListedRecord& record, uint64_t doneInFile) {
  if (!onProgress) return;
  RecoverProgress progress;
  // The cap keeps progress within the total when records were not all planned: with 900 of 1000
  // bytes done, 300 more still report 1000.
  progress.bytesDone = std::min(bytesTotal_, bytesDone_ + doneInFile);
  progress.bytesTotal = bytesTotal_;
  // Without planned bytes there is no fraction to estimate from, and the division by zero is
  // avoided.
  progress.secondsLeft =
      bytesTotal_ == 0 ? -1 : clock_.SecondsLeft(static_cast<double>(progress.bytesDone) / static_cast<double>(bytesTotal_));
  progress.current = &record;
  onProgress(progress);
}

bool RecoverRun::Recover(IFileRecoveryParse& engine, const ListedRecord& listed, CGuardedMedium* guard,
                         const fs::path* folder) {
  if (!started_) {
    clock_.Start();
    started_ = true;
  }
  const FoundFileRecord& record = listed.entry.record;
  const uint64_t size = record.folder() ? 0 : record.size;
  if (totals_.cancelled) {
    // The inner minimum stops the unsigned subtraction from wrapping when more records were
    // handled than planned.
    totals_.skipped = plannedFiles_ - std::min(plannedFiles_, handledFiles_);
    return false;
  }
  Report(listed, 0);
  // The guard holds the cancel flag for this one copy only, so that no pointer to it stays behind
  // in the target.
  if (guard != nullptr) guard->SetCancel(cancel_);
  RecoverOutcome outcome = CopyListed(
      engine, listed, root_, cancel_,
      [&](int32_t percent) { Report(listed, size * static_cast<uint64_t>(percent) / 100); }, guard, &names_, folder);
  if (guard != nullptr) guard->SetCancel(nullptr);
  // The comparison needs the finished copy, so duplicates are found after copying and then
  // removed. The fresh outcome has zero bytes and zero file counts, so Count adds it to `existing`
  // alone. A copy that is kept joins the known ones, so a later record of this run can match it.
  if (skipExisting_ && !record.folder() &&
      (outcome.status == RecoverStatus::kRecovered || outcome.status == RecoverStatus::kPartial)) {
    if (const fs::path same = existing_.IdenticalTo(outcome.destination, outcome.folder, outcome.cleanName);
        !same.empty()) {
      std::error_code ec;
      fs::remove(outcome.destination, ec);
      outcome = RecoverOutcome{.destination = same, .status = RecoverStatus::kExisting};
    } else {
      existing_.Add(outcome.destination);
    }
  }
  // A cancelled record counts as handled: with 10 planned and the cancel during the 4th, 6 are
  // skipped. The full size is added even for a short or failed copy, so that progress still
  // reaches the total.
  ++handledFiles_;
  bytesDone_ += size;
  if (outcome.status == RecoverStatus::kCancelled) {
    totals_.cancelled = true;
    totals_.skipped = plannedFiles_ - std::min(plannedFiles_, handledFiles_);
  }
  // The record is copied, because its outcome may be delivered after this call has returned.
  Pending pending{listed, std::move(outcome), {}};
  if (PlayableCheckDue(listed, pending.outcome)) {
    if (!checks_) checks_ = std::make_unique<PlayableCheckPool>(PlayableCheckPool::DefaultThreads());
    pending.verdict = checks_->Check(pending.outcome.destination, verify_);
  }
  pending_.push_back(std::move(pending));
  Report(listed, 0);
  // A few checks wait per worker; beyond that the copies wait for them.
  while (pending_.size() > 2 * size_t{checks_ ? checks_->Threads() : 1}) {
    // Waiting on a future that is not valid is undefined, hence the test. Once the front is ready,
    // Deliver removes at least that entry, so the loop ends. With 4 workers, at most 8 outcomes
    // stay queued.
    if (pending_.front().verdict.valid()) pending_.front().verdict.wait();
    Deliver(false);
  }
  Deliver(totals_.cancelled);
  return !totals_.cancelled;
}

void RecoverRun::Finish() { Deliver(true); }

// Stops at the first unfinished check, even if later ones are done, which keeps the order of the
// records. Without a check, the outcome keeps the `playable` text CopyListed gave it.
void RecoverRun::Deliver(bool wait) {
  while (!pending_.empty()) {
    Pending& front = pending_.front();
    if (front.verdict.valid()) {
      if (!wait && front.verdict.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
      front.outcome.playable = std::string(PlayableVerdictName(front.verdict.get()));
    }
    // get() has used up the future, so the entry is taken off the queue before the callback runs.
    Pending done = std::move(front);
    pending_.pop_front();
    Count(done.listed, done.outcome);
    if (onOutcome) onOutcome(done.listed, done.outcome);
  }
}

// Runs once per delivered outcome. Failed files count as failed whatever the record's state.
void RecoverRun::Count(const ListedRecord& listed, const RecoverOutcome& outcome) {
  const FoundFileRecord& record = listed.entry.record;
  // An overwritten file's whole copy is counted apart from the recovered ones.
  const bool overwritten = !record.folder() && record.state == kStateOverwritten;
  totals_.bytes += outcome.bytes;
  if (overwritten) {
    totals_.overwritten += outcome.filesRecovered + outcome.filesPartial;
  } else {
    totals_.recovered += outcome.filesRecovered;
    totals_.partial += outcome.filesPartial;
  }
  totals_.failed += outcome.filesFailed;
  if (outcome.status == RecoverStatus::kExisting) ++totals_.existing;
  std::error_code missing;
  // A 1000-byte file copied to 600 bytes is listed here, and so is one of full length with unread
  // places. Existing files are excluded because their outcome has zero bytes and would look short.
  if (!record.folder() && outcome.status != RecoverStatus::kExisting &&
      (outcome.bytes < record.size || !outcome.unread.empty()) && fs::is_regular_file(outcome.destination, missing)) {
    totals_.shortCopies.push_back({outcome.destination, outcome.bytes, record.size, outcome.unread});
  }
  if (!outcome.playable.empty()) ++totals_.playable[outcome.playable];
  // An overwritten file's copy holds other files' bytes: nothing to repair.
  if (!overwritten && outcome.playable == PlayableVerdictName(PlayableVerdict::kDamaged) &&
      RepairableVideo(outcome.destination)) {
    totals_.repairable.push_back(outcome.destination);
  }
}

ScanSession::ScanSession() = default;

ScanSession::~ScanSession() {
  // The engine goes first, as the private folder must outlive it.
  engine_.reset();
  privateFolder_.reset();
}

void ScanSession::Fail(SessionFailure cause, int32_t error, std::string message) {
  problem_ = {cause, error, std::move(message)};
}

bool ScanSession::Open(const std::string& target, uint32_t partition) {
  problem_ = {};
  engine_.reset();
  listed_.clear();
  int32_t error = OpenTarget(target, target_);
  if (error == kSuccess && partition != 0) {
    // "IMAGE@N --partition M" names the partition twice.
    error = target_.partition != 0 ? kErrorInvalidParameter : SelectPartition(target_, partition);
  }
  if (error == kSuccess) return true;
  // A medium that is present means the target itself opened, so these two codes come from choosing
  // the partition.
  if (target_.medium && error == kErrorFileNotFound) {
    Fail(SessionFailure::kBadTarget, error, "no such partition in its partition table (zelvo info lists them)");
  } else if (target_.medium && error == kErrorInvalidParameter) {
    Fail(SessionFailure::kBadTarget, error, "name the partition once, with @N or --partition");
  } else {
    // Only a medium that is there can be unreadable: anything else is no medium.
    SessionFailure cause = CauseOfMediumError(error);
    std::error_code ec;
    const fs::file_status status = fs::status(target, ec);
    // Unreadable stands only for a block device or a regular file that is not empty; the size is
    // asked of regular files alone.
    if (cause == SessionFailure::kUnreadable && !fs::is_block_file(status) &&
        !(fs::is_regular_file(status) && fs::file_size(target, ec) != 0)) {
      cause = SessionFailure::kBadTarget;
    }
    Fail(cause, error, DescribeTargetError(target, error));
  }
  return false;
}

void ScanSession::GuardReads(const ReadGuardOptions& options) { GuardTargetReads(target_, options); }

// The numbers are taken as given, without a range check. Set the window before CreateEngine, which
// passes the target to the factory.
void ScanSession::SetWindow(uint64_t firstSector, uint64_t sectorCount) {
  target_.firstSector = firstSector;
  target_.sectorCount = sectorCount;
}

// The order matters: the old engine goes before its folder, the state folder is settled before
// anything is written, and the guard and the private folder are in place before the new engine
// exists.
bool ScanSession::CreateEngine(ScanKind kind) {
  problem_ = {};
  engine_.reset();
  privateFolder_.reset();
  listed_.clear();
  kind_ = kind;
  // Nothing of the program's is written before its place is known to lie off the target.
  const StateFolderChoice state = ChooseStateFolder(target_, kind, stateFolder_);
  stateNote_ = state.note;
  if (!state.problem.empty()) {
    Fail(SessionFailure::kStateFolder, 0, state.problem);
    return false;
  }
  UseApplicationDataFolder(state.folder);
  if (!target_.guard) GuardTargetReads(target_, ReadGuardOptions());
#ifndef _WIN32
  // A crash while this target is scanned dumps off it too.
  std::error_code ec;
  const fs::path here = fs::current_path(ec);
  // A current folder that cannot be determined gives false here, as does one for which
  // DestinationOnMedium returns a text.
  SetCrashDumpFolders(state.folder, !ec && DestinationOnMedium(here / "D-Error", target_).empty());
#endif
  // Quick scans keep nothing for later: they log in a folder of their own.
  if (kind == ScanKind::kQuick) privateFolder_.emplace();
  std::string message;
  engine_ = CreateEngineForTarget(target_, kind, message);
  if (engine_) return true;
  Fail(kind == ScanKind::kQuick ? SessionFailure::kNoFileSystem : SessionFailure::kUnreadable, 0, message);
  return false;
}

bool ScanSession::SavedScan(SavedScanFacts& facts) const {
  return engine_ != nullptr && DescribeSavedScan(*engine_, facts);
}

void ScanSession::StartAfresh() {
  if (engine_) DeclineResume(*engine_);
}

// A cancel is returned as its own code and leaves Problem() empty, so callers must look at the
// result to tell it from success.
int32_t ScanSession::Scan(const std::atomic<bool>* cancel, const std::function<void(const ScanProgress&)>& onProgress) {
  if (!engine_) return kErrorInvalidParameter;
  problem_ = {};
  listed_.clear();
  if (target_.guard) target_.guard->SetCancel(cancel);
  // A count kept by an earlier listing no longer holds once the scan goes on.
  ForgetListedFiles(*engine_);
  const int32_t result = RunEngineScan(*engine_, cancel, onProgress);
  // `cancel` may not outlive the scan: the guard forgets it.
  if (target_.guard) target_.guard->SetCancel(nullptr);
  if (result != kSuccess && result != kScanCancelled) Fail(CauseOfMediumError(result), result, DescribeError(result));
  return result;
}

int32_t ScanSession::List() {
  listed_.clear();
  holes_ = {};
  if (!engine_) return kErrorInvalidParameter;
  const int32_t result = ListFound(*engine_, listed_);
  // Runs even after a listing error, so whatever was listed until then is marked too.
  holes_ = MarkDamagedOnHoles(target_, listed_);
  return result;
}

// Adds to the run's totals on each call, so planning the same files twice into one run counts them
// twice. The listing must stay unchanged until Recover, which reuses this plan.
size_t ScanSession::Plan(const RecoverFilter& filter, RecoverRun& run) {
  planned_ = PlanCopies(listed_, filter, layout_, run.Root(), mergeFolders_);
  plannedValid_ = true;
  for (const PlannedCopy& copy : planned_) run.Plan(*copy.record);
  return planned_.size();
}

bool ScanSession::Recover(const RecoverFilter& filter, RecoverRun& run) {
  if (!engine_) return false;
  // A plan from Plan is used once, and `filter` is then ignored. A plan made here is not added to
  // the run's totals, so call Plan first when progress or the skipped count matters.
  if (!plannedValid_) planned_ = PlanCopies(listed_, filter, layout_, run.Root(), mergeFolders_);
  plannedValid_ = false;
  for (const PlannedCopy& copy : planned_) {
    const fs::path folder = CopyFolder(run.Root(), copy);
    if (!run.Recover(*engine_, *copy.record, target_.guard.get(), &folder)) {
      // Outcomes still waiting for checks are delivered on a cancel too, so the totals are whole
      // on either return.
      run.Finish();
      return false;
    }
  }
  run.Finish();
  return true;
}

}  // namespace zelvo::app
